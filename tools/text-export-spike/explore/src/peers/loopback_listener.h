#pragma once

// How a page in Firefox or WebKit gives its results back: a listener of the run's own on
// 127.0.0.1 (a port the system picks) serves the page and its fonts, and takes the results the
// page posts to /result. It lives for one browser start; nothing but this machine can reach it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text_export_explore/peers.h"

namespace text_export_spike::explore::detail {

class LoopbackListener {
 public:
  struct Resource {
    std::string path;  // "/page.html"
    std::string_view content_type;
    std::span<const std::byte> body;  // borrowed for the listener's life
  };
  // The results a page may post at most, as much as a browser may print.
  static constexpr size_t kMaxResultBytes = size_t{1} << 30;

  explicit LoopbackListener(std::vector<Resource> resources);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // http://127.0.0.1:PORT followed by `path`.
  std::string url(std::string_view path) const;
  // Serves whatever is asked for up to `wait`; the body of the first POST to /result once it has
  // come in whole.
  std::optional<std::string> serve(std::chrono::milliseconds wait);

 private:
  struct Connection;
  void step(Connection& connection);
  std::vector<Resource> resources_;
  int socket_ = -1;
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::optional<std::string> result_;
};

// A browser that loads the page from a LoopbackListener and posts its results: what differs
// between the engines that do so.
struct PostingBrowser {
  std::string engine;             // "firefox", as messages begin
  std::string package;            // where the program comes from, for "cannot start"
  std::vector<std::string> args;  // the program and its options; the page's URL is appended
  std::vector<std::string> env;
};

// Starts `browser` on `url` and serves `listener` until the page posts its results, the browser
// exits or `deadline` passes; the browser is ended on every way out. What it posted; otherwise an
// OutputError naming the engine, `where` ("at pixel ratio 2") and `timeout`.
std::string await_posted_results(const PostingBrowser& browser, LoopbackListener& listener,
                                 const std::string& url, const std::string& stderr_path,
                                 std::string_view where,
                                 std::chrono::steady_clock::time_point deadline,
                                 std::chrono::seconds timeout);

// Serves `work`'s page to the browser `start` gives, until it posts its results, exits or
// `timeout` passes; the browser is ended on every way out. Widths come back in device pixels.
std::vector<PeerLayout> lay_in_posting_browser(const PostingBrowser& browser,
                                               const std::string& dir, const PeerWork& work,
                                               const std::vector<LayouterFont>& chain,
                                               float pixel_ratio, std::chrono::seconds timeout);

}  // namespace text_export_spike::explore::detail
