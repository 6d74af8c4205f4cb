// A browser engine as a receiving page lays text out: Debian's chromium, headless, as a child
// process. One start per pixel ratio: the browser page (browser_page.h) loads our fonts by
// @font-face from files of the run, lays every label out, reads its rows from character
// rectangles and writes the results into the DOM, which --dump-dom prints.
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "browser_page.h"
#include "browser_process.h"
#include "common.h"
#include "text_export_explore/interruption.h"
#include "text_export_explore/output.h"
#include "text_export_explore/peers.h"
#include "web_engines.h"

namespace text_export_spike::explore {
namespace {

[[noreturn]] void cannot_measure(const std::string& why) { throw OutputError("chromium: " + why); }

}  // namespace

namespace detail {

std::string run_chromium(const std::string& program, const TempDir& dir, float pixel_ratio,
                         int virtual_time_budget_ms, const std::vector<std::string>& extra_args,
                         const std::string& url, std::chrono::seconds timeout) {
  const std::string ratio = number(pixel_ratio);
  std::vector<std::string> args = {
      program,
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--allow-file-access-from-files",
      "--user-data-dir=" + dir.path() + "/profile",
      "--force-device-scale-factor=" + ratio,
      "--virtual-time-budget=" + std::to_string(virtual_time_budget_ms),
      "--dump-dom"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  args.push_back(url);
  const std::string stderr_path = dir.path() + "/stderr.txt";
  int status = 0;
  std::optional<std::string> dump;
  // The browser's own temporary folder (its socket's among them) inside ours, so that it goes
  // when ours does, even after the browser was ended or aborted. Relative to the browser's
  // working directory: a socket's path takes 107 bytes, which a long TMPDIR would exceed.
  dir.make_directory("t");
  {
    BrowserProcess browser("chromium", args, browser_environment(dir.path(), {"TMPDIR=t"}),
                           stderr_path, "Debian's chromium package provides it", dir.path());
    dump = browser.run(std::chrono::steady_clock::now() + timeout, status);
  }
  if (!dump) {
    cannot_measure("no answer within " + std::to_string(timeout.count()) + " s at pixel ratio " +
                   ratio + "; the browser was ended (--peer-timeout gives it longer)");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string said = last_line(stderr_path);
    cannot_measure(exit_description(status) + " at pixel ratio " + ratio +
                   (said.empty() ? "" : ": " + said));
  }
  return *dump;
}

}  // namespace detail

namespace {

class ChromiumPeer final : public Peer {
 public:
  explicit ChromiumPeer(ChromiumSettings settings)
      : settings_(std::move(settings)),
        chain_(detail::browser_chain(settings_.fonts, "chromium")) {}

  std::string_view name() const override { return "chromium"; }

  std::vector<PeerLayout> lay(const PeerWork& work, float pixel_ratio) override {
    // Profile, page, font and the browser's own caches: all inside one directory of the run's,
    // removed on every way out, after the browser has ended.
    const TempDir dir("t1_zoom_explore-chromium-");
    for (size_t i = 0; i < chain_.size(); ++i)
      dir.write("font" + std::to_string(i), chain_[i].bytes);
    const std::string html = detail::browser_page(work, chain_);
    const std::string page_path =
        dir.write("page.html", std::as_bytes(std::span(html.data(), html.size())));
    const std::string dump = detail::run_chromium(settings_.program, dir, pixel_ratio, 600000, {},
                                                  "file://" + page_path, settings_.timeout);
    std::vector<PeerLayout> layouts = detail::parse_browser_results(dump, work, chain_, "chromium");
    // The page measures in CSS pixels; a device pixel is 1 / ratio of one.
    for (PeerLayout& layout : layouts) {
      for (double& width : layout.widths_px) width *= pixel_ratio;
    }
    return layouts;
  }

 private:
  ChromiumSettings settings_;
  std::vector<LayouterFont> chain_;
};

}  // namespace

std::unique_ptr<Peer> make_chromium_peer(const ChromiumSettings& settings) {
  return std::make_unique<ChromiumPeer>(settings);
}

}  // namespace text_export_spike::explore
