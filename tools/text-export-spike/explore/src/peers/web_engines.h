#pragma once

// How Firefox and WebKitGTK are started for a page that posts its results, as their peers and
// their export receivers both start them.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "browser_process.h"
#include "loopback_listener.h"
#include "temp_dir.h"

#ifndef TAMSEL_MINIBROWSER
#define TAMSEL_MINIBROWSER "MiniBrowser"
#endif

namespace text_export_spike::explore::detail {

// Runs headless Chromium on `url` in `dir` (its profile and temporary folder inside) at
// `pixel_ratio`, `extra_args` before the URL, and returns the DOM it dumps once the page has had
// `virtual_time_budget_ms` of virtual time (which stands still while a fetch is pending); an
// OutputError naming it when it cannot (no answer within `timeout`, an exit status).
std::string run_chromium(const std::string& program, const TempDir& dir, float pixel_ratio,
                         int virtual_time_budget_ms, const std::vector<std::string>& extra_args,
                         const std::string& url, std::chrono::seconds timeout);

// Headless Firefox in a profile of its own in `dir`, at `pixel_ratio`, with nothing that reaches
// the network; `extra` preferences as user.js lines take ("name\", value").
PostingBrowser firefox_browser(const std::string& program, const TempDir& dir, float pixel_ratio,
                               std::span<const std::string_view> extra = {});

// Why WebKitGTK cannot lay out at `pixel_ratio` (GDK_SCALE takes whole numbers only).
std::optional<std::string> webkit_refuses_pixel_ratio(float pixel_ratio);

// The virtual display WebKitGTK's MiniBrowser needs, ended (after the browser, declared first)
// when this goes.
class WebKitDisplay {
 public:
  // The display has a bound of its own, `timeout` or 30 s, whichever is longer: on a loaded
  // machine it may be slow to come up, and a short --peer-timeout is meant for the browser.
  WebKitDisplay(const std::string& display_server, const TempDir& dir,
                std::chrono::seconds timeout);
  // MiniBrowser (`program`) on this display at a whole `pixel_ratio`, `extra_args` before the URL.
  PostingBrowser browser(const std::string& program, const TempDir& dir, float pixel_ratio,
                         const std::vector<std::string>& extra_args = {}) const;

 private:
  BrowserProcess xvfb_;
  std::string display_;
};

}  // namespace text_export_spike::explore::detail
