#pragma once

// Peers: other engines that receive exported text and lay it out again (Pango, a browser). They
// are compared with ours, never trusted: each harness checks that it really measured with our
// fonts and throws OutputError (status 101) when it cannot measure. What their layouts say about
// an export: each peer's own naive re-wrap, its agreement with our rows at the reference scale,
// and our rows laid out on its side.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text_export_explore/measure.h"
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

// The font every peer is given unless the run has fonts of its own: the engine's own.
std::span<const std::byte> peer_font();

struct PangoSettings {
  // The run's fallback chain, first font first, as RunFonts holds it (borrowed for the peer's
  // life); empty: peer_font() alone.
  std::span<const LayouterFont> fonts = {};
  // Off, as a receiving toolkit should lay text out to be scaled; on for the test that shows it
  // matters.
  bool round_glyph_positions = false;
  // For each pixel ratio's layouts, as a browser's start has it; 0: no limit.
  std::chrono::seconds timeout{0};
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

// What the command line gives a peer.
struct PeerOptions {
  std::span<const LayouterFont> fonts;  // the run's fallback chain; empty: peer_font() alone
  std::string chromium = "chromium";
  std::string firefox = "firefox-esr";
  std::string webkit;                 // empty: Debian's MiniBrowser
  std::chrono::seconds timeout{120};  // per browser start
};
// A peer a command line may name: one row of peer_kinds().
struct PeerKind {
  std::string_view name;  // as --peers, summary.json and the page name it
  std::unique_ptr<Peer> (*make)(const PeerOptions& options);
};
// Every peer, in the order the report shows them.
std::span<const PeerKind> peer_kinds();
// "pango, chromium, firefox and webkit": the names, as a usage message lists them.
std::string peer_names();

// Our reference rows (zoom 1, ratio 1) of one variant and hinting mode, per wrapped label in
// corpus order.
struct OurReference : RunKey {
  std::vector<std::vector<std::string>> rows;
};

// Rows are compared without the white space at their ends: where a break's spaces go is each
// engine's own convention (they paint nothing), the words on each row are what the reader sees.
bool same_row(std::string_view a, std::string_view b);
// The first row in which `a` and `b` differ (a row more or less counts at the shorter's end);
// nullopt when every row is the same.
std::optional<size_t> first_differing_row(const std::vector<std::string>& a,
                                          const std::vector<std::string>& b);

// One of our variants and hinting modes against the peer at the reference scale.
struct PeerAgreement : RunKey {
  int32_t identical = 0;                                // wrapped labels with the same rows
  int32_t same_row_count = 0;                           // with as many rows
  int32_t same_first_row = 0;                           // whose first rows are the same
  std::vector<std::optional<size_t>> first_difference;  // per wrapped label
};

// One wrapped label in one pass of the peer.
struct PeerLabelPass {
  std::vector<std::string> rows;  // the peer's own re-wrap at the pass
  bool differs = false;           // from the peer's own reference rows
  // Our rows (measured, hinting Off) laid out by the peer without wrapping: how far the widest
  // reaches past the scaled wrap width, in device pixels (negative: it fits).
  double overflow_px = 0.0;
  bool overflows = false;  // by kOverflowThresholdPx or more
};

struct PeerPass {
  Pass pass;
  int32_t wraps_differ = 0;           // its naive re-wrap against its own reference rows
  int32_t overflowing = 0;            // labels whose rows of ours overflow in the peer
  double overflow_max_px = 0.0;       // the largest of those overflows
  size_t overflow_max_label = 0;      // whose, as an index into PeerSummary::labels
  std::vector<PeerLabelPass> labels;  // per wrapped label
};

// A pixel ratio of the run the peer cannot lay out at: it has no passes there.
struct SkippedRatio {
  float pixel_ratio = 1.0f;
  std::string why;
};

struct PeerSummary {
  std::string name;
  std::vector<SkippedRatio> skipped;                // in the run's order
  std::vector<size_t> labels;                       // the wrapped labels, as corpus indices
  std::vector<std::vector<std::string>> reference;  // its rows at 100 % and ratio 1, per label
  std::vector<PeerPass> passes;
  std::vector<PeerAgreement> agreement;  // in the order of `ours`
};

// Lays every wrapped label of `corpus` out with `peer` at the reference scale and at every pass
// (zooms × ratios, ratios outer), one call per pixel ratio, and measures it against `ours`
// (which must hold measured with hinting Off, whose rows are the ones laid out on its side).
// A ratio the peer refuses is skipped (PeerSummary::skipped). `done` is told each ratio the peer
// finished.
PeerSummary measure_peer(Peer& peer, const std::vector<Label>& corpus,
                         const std::vector<OurReference>& ours, const std::vector<float>& zooms,
                         const std::vector<float>& pixel_ratios,
                         const std::function<void(float pixel_ratio)>& done = {});

// The web engines among the peers (chromium, firefox, webkit) against each other at 100 %.
struct WebEngineAgreement {
  std::vector<const PeerSummary*> engines;  // in the run's order
  int32_t wrapped = 0;
  int32_t alike = 0;          // wrapped labels every engine breaks into the same rows
  std::vector<size_t> split;  // the others, as corpus indices
  // Per OurReference of the run (variant and hinting mode): label-engine pairs with our rows.
  std::vector<int32_t> agreeing;
  size_t most_agreeing = 0;  // the first with the most
};
// nullopt with fewer than two web engines among `peers`.
std::optional<WebEngineAgreement> web_engine_agreement(const std::vector<PeerSummary>& peers);

}  // namespace text_export_spike::explore
