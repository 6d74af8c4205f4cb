#pragma once

// Peers: other engines that receive exported text and lay it out again (Pango, a browser). They
// are compared with ours, never trusted: each harness checks that it really measured with our
// fonts and throws OutputError (status 101) when it cannot measure.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text_export_spike/label.h"
#include "text_export_spike/layouter.h"

namespace text_export_spike::explore {

// What a peer lays out at one pixel ratio, for each zoom: every label in `wrapped` in a box of
// its wrap width × zoom (font size × zoom), and every label in `lines` without a width limit.
// Lengths are points, as in a Label; a peer works in device pixels: points × zoom × ratio.
struct PeerWork {
  std::vector<Label> wrapped;
  std::vector<Label> lines;  // their wrap widths are ignored
  std::vector<float> zooms;
};

// What it gave for one zoom.
struct PeerLayout {
  std::vector<std::vector<std::string>> rows;  // per wrapped label, in text order
  std::vector<double> widths_px;               // per line, in device pixels
};

class Peer {
 public:
  virtual ~Peer() = default;
  // "pango", "chromium", "firefox" or "webkit", as the command line, summary.json and the page
  // name it.
  virtual std::string_view name() const = 0;
  // Why the peer cannot lay out at this pixel ratio (it is skipped there, never measured at
  // another); nullopt when it can.
  virtual std::optional<std::string> refuses_pixel_ratio(float) const { return std::nullopt; }
  // One PeerLayout per zoom of `work`, in its order.
  virtual std::vector<PeerLayout> lay(const PeerWork& work, float pixel_ratio) = 0;
};

// The peers a command line may name, in the order the report shows them.
inline constexpr std::string_view kPeerNames[] = {"pango", "chromium", "firefox", "webkit"};

// The font every peer is given unless the run has fonts of its own: the engine's own.
std::span<const std::byte> peer_font();

struct PangoSettings {
  // The run's fallback chain, first font first, as RunFonts holds it (borrowed for the peer's
  // life); empty: peer_font() alone.
  std::span<const LayouterFont> fonts = {};
  // Off, as a receiving toolkit should lay text out to be scaled; on for the test that shows it
  // matters.
  bool round_glyph_positions = false;
};
std::unique_ptr<Peer> make_pango_peer(const PangoSettings& settings = {});

struct ChromiumSettings {
  std::string program = "chromium";   // a path, or a name looked up in PATH
  std::chrono::seconds timeout{120};  // per browser start
  // As PangoSettings::fonts. A collection is refused: @font-face takes no face index.
  std::span<const LayouterFont> fonts = {};
};
std::unique_ptr<Peer> make_chromium_peer(const ChromiumSettings& settings = {});

// Headless Firefox, at any ratio (its profile's device pixels per CSS pixel).
struct FirefoxSettings {
  std::string program = "firefox-esr";
  std::chrono::seconds timeout{120};  // per browser start
  std::span<const LayouterFont> fonts = {};
};
std::unique_ptr<Peer> make_firefox_peer(const FirefoxSettings& settings = {});

// WebKitGTK's MiniBrowser on a virtual display, at whole ratios only (GDK_SCALE).
struct WebKitSettings {
  std::string program = {};  // empty: Debian's MiniBrowser, in WebKitGTK's library directory
  std::string display_server = "Xvfb";
  // Per browser start; the display before it has this or 30 s, whichever is longer.
  std::chrono::seconds timeout{120};
  std::span<const LayouterFont> fonts = {};
};
std::unique_ptr<Peer> make_webkit_peer(const WebKitSettings& settings = {});

// A directory of the run's own under $TMPDIR (or /tmp), removed with everything in it when this
// goes, on every path out.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `bytes` to `name` inside it; the path written.
  std::string write(std::string_view name, std::span<const std::byte> bytes) const;

 private:
  std::string path_;
};

}  // namespace text_export_spike::explore
