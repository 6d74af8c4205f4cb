// WebKit as a receiving page lays text out: WebKitGTK's MiniBrowser (Debian's
// libwebkit2gtk-4.1-0), one start per pixel ratio on a virtual display of its own (Xvfb: the
// MiniBrowser has no headless mode without a display). GTK takes the ratio from GDK_SCALE, whole
// numbers only; any other ratio is refused rather than measured as another. The page comes from
// a LoopbackListener and posts its results back to it.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "browser_page.h"
#include "browser_process.h"
#include "common.h"
#include "loopback_listener.h"
#include "text_export_explore/output.h"
#include "text_export_explore/peers.h"
#include "web_engines.h"

namespace text_export_spike::explore {
namespace {

// The largest GDK_SCALE accepted; ratios above it are refused.
constexpr int kLargestScale = 8;
// A lower bound on the display's start time: the constructor waits max(timeout, 30 s), so a 5 s
// timeout still gives Xvfb 30 s.
constexpr std::chrono::seconds kDisplayTimeout{30};

// The display number Xvfb writes to -displayfd once it accepts clients.
std::string display_number(detail::BrowserProcess& xvfb, const std::string& stderr_path,
                           std::chrono::seconds bound) {
  // Each turn checks first that Xvfb is still running, so an early exit is reported with its
  // status and last stderr line. Then it checks the deadline, and only then polls, for at most 50
  // ms, so both checks come round often.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::string text;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    int status = 0;
    if (xvfb.exited(status)) {
      const std::string said = detail::last_line(stderr_path);
      throw OutputError("webkit: the virtual display (Xvfb) " + detail::exit_description(status) +
                        (said.empty() ? "" : ": " + said));
    }
    if (left.count() <= 0) {
      throw OutputError("webkit: the virtual display (Xvfb) did not start within " +
                        std::to_string(bound.count()) + " s");
    }
    pollfd fd{xvfb.output(), POLLIN, 0};
    // A poll that times out or fails goes back round for the exit and deadline checks.
    if (::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50))) <= 0) continue;
    char buffer[64];
    const ssize_t n = ::read(xvfb.output(), buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
    // End of output before a newline, or more than 32 bytes without one, means no number came. A
    // failed read appends nothing and the loop tries again.
    if (n == 0 || text.size() > 32)
      throw OutputError("webkit: the virtual display (Xvfb) gave no display number");
  }
  // The text before the newline: "99\n" gives "99", used as DISPLAY=:99.
  return text.substr(0, text.find('\n'));
}

}  // namespace

namespace detail {

std::optional<std::string> webkit_refuses_pixel_ratio(float pixel_ratio) {
  // Whole numbers from 1 to kLargestScale pass: 2.0 is accepted, while 1.5, 0.5 and 9 are refused.
  // NaN fails every comparison, so it is refused too.
  if (pixel_ratio >= 1.0f && pixel_ratio <= kLargestScale &&
      std::floor(pixel_ratio) == pixel_ratio) {
    return std::nullopt;
  }
  return "WebKitGTK takes whole pixel ratios only, 1 to " + std::to_string(kLargestScale) +
         " (GDK_SCALE)";
}

// -displayfd 1 makes Xvfb write its display number to its standard output, which display_number
// reads. xvfb_ is declared before display_, so it is running before that read starts. Its stderr
// goes to xvfb.txt in `dir`.
WebKitDisplay::WebKitDisplay(const std::string& display_server, const TempDir& dir,
                             std::chrono::seconds timeout)
    : xvfb_("webkit",
            {display_server, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
            browser_environment(dir.path()), dir.path() + "/xvfb.txt",
            "Debian's xvfb package provides it"),
      display_(
          display_number(xvfb_, dir.path() + "/xvfb.txt", std::max(timeout, kDisplayTimeout))) {}

PostingBrowser WebKitDisplay::browser(const std::string& program, const TempDir& dir,
                                      float pixel_ratio,
                                      const std::vector<std::string>& extra_args) const {
  std::vector<std::string> args = {program, "--private"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // GDK_SCALE takes the ratio truncated to an int, which is exact because the callers refuse
  // fractional ratios first. The empty WAYLAND_DISPLAY and GDK_BACKEND=x11 keep GTK on the Xvfb
  // display. The session bus address points inside the run's own directory.
  return {.engine = "webkit",
          .package = "Debian's libwebkit2gtk-4.1-0 package provides it",
          .args = std::move(args),
          .env = browser_environment(
              dir.path(), {"DISPLAY=:" + display_, "GDK_BACKEND=x11",
                           "GDK_SCALE=" + std::to_string(static_cast<int>(pixel_ratio)),
                           "GDK_DPI_SCALE=1", "NO_AT_BRIDGE=1", "WAYLAND_DISPLAY=",
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.path() + "/no-bus"})};
}

}  // namespace detail

namespace {

class WebKitPeer final : public Peer {
 public:
  explicit WebKitPeer(const WebKitSettings& settings)
      : settings_(settings), chain_(detail::browser_chain(settings.fonts, "webkit")) {
    // An empty program falls back to TAMSEL_MINIBROWSER, which is "MiniBrowser" unless the build
    // defines it.
    if (settings_.program.empty()) settings_.program = TAMSEL_MINIBROWSER;
  }

  std::string_view name() const override { return "webkit"; }

  std::optional<std::string> refuses_pixel_ratio(float pixel_ratio) const override {
    return detail::webkit_refuses_pixel_ratio(pixel_ratio);
  }

  // Every call makes its own directory, display and browser settings. The objects are destroyed in
  // reverse order of declaration, so Xvfb is ended before the directory is removed.
  std::vector<PeerLayout> lay(const PeerWork& work, float pixel_ratio) override {
    if (const std::optional<std::string> why = refuses_pixel_ratio(pixel_ratio)) {
      // A refused ratio throws before any process starts.
      throw OutputError("webkit: pixel ratio " + detail::number(pixel_ratio) + ": " + *why);
    }
    const TempDir dir("t1_zoom_explore-webkit-");
    const detail::WebKitDisplay display(settings_.display_server, dir, settings_.timeout);
    const detail::PostingBrowser browser = display.browser(settings_.program, dir, pixel_ratio);
    return detail::lay_in_posting_browser(browser, dir.path(), work, chain_, pixel_ratio,
                                          settings_.timeout);
  }

 private:
  WebKitSettings settings_;
  std::vector<LayouterFont> chain_;
};

}  // namespace

std::unique_ptr<Peer> make_webkit_peer(const WebKitSettings& settings) {
  return std::make_unique<WebKitPeer>(settings);
}

}  // namespace text_export_spike::explore
