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
// Whether the timeout can end Pango inside one layout: it lays out in a child process, except in a
// build under AddressSanitizer, where it lays out in process and is ended between layouts only.
bool pango_timeout_ends_a_layout();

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

// Rows are compared without the white space at their ends: where a break's spaces go is each
// engine's own convention (they paint nothing), the words on each row are what the reader sees.
bool same_row(std::string_view a, std::string_view b);
// The first row in which `a` and `b` differ (a row more or less counts at the shorter's end);
// nullopt when every row is the same.
std::optional<size_t> first_differing_row(const std::vector<std::string>& a,
                                          const std::vector<std::string>& b);

// One of our variants and hinting modes against the peer at the reference scale.
struct PeerAgreement : RunKey {
  int32_t identical = 0;       // wrapped labels with the same rows
  int32_t same_row_count = 0;  // with as many rows
  int32_t same_first_row = 0;  // whose first rows are the same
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
  int32_t wraps_differ = 0;       // its naive re-wrap against its own reference rows
  int32_t overflowing = 0;        // labels whose rows of ours overflow in the peer
  double overflow_max_px = 0.0;   // the largest of those overflows
  size_t overflow_max_label = 0;  // whose, as a corpus index
};

// A pixel ratio of the run the peer cannot lay out at: it has no passes there.
struct SkippedRatio {
  float pixel_ratio = 1.0f;
  std::string why;
};

// A wrapped label whose rows at 100 % differ between measured (hinting Off) and the peer.
struct PeerDifference {
  size_t label = 0;  // corpus index
  size_t first_row = 0;
  std::vector<std::string> ours, theirs;
};

// The peer's rows of a label the page shows at one of its passes.
struct PeerShownRows {
  size_t label = 0;
  Pass pass;
  std::vector<std::string> rows;
};

// What a run keeps of a peer: its totals and the few labels the page shows. Every label's
// results go to PeerRecords as they are measured.
struct PeerSummary {
  std::string name;
  std::vector<SkippedRatio> skipped;  // in the run's order
  size_t wrapped = 0;                 // wrapped labels laid out
  std::vector<PeerPass> passes;
  std::vector<PeerAgreement> agreement;   // in the order of the run's variants and modes
  size_t labels_overflowing = 0;          // wrapped labels whose rows of ours overflow at some pass
  size_t labels_overflowing_missing = 0;  // of those, holding characters no font has
  std::vector<PeerDifference> differing;  // the first kPeerDifferencesKept, in corpus order
  std::vector<PeerShownRows> shown;  // for each shown label and pass the peer laid out, by label
};
inline constexpr size_t kPeerDifferencesKept = 12;

// Where each wrapped label's results go as the peers measure them, a chunk of labels at a time:
// the chunks come in corpus order, a peer's passes and agreements in any order between them.
class PeerRecords {
 public:
  virtual ~PeerRecords() = default;
  // Corpus label `label` in `peer`'s pass `pass` (an index into peer.passes); `p` is the peer's
  // place in the run.
  virtual void pass_label(size_t p, const PeerSummary& peer, size_t pass, size_t label,
                          const PeerLabelPass& result) = 0;
  // Its rows at 100 % against ours in peer.agreement[a]; `first`: the first row that differs.
  virtual void agreement_label(size_t p, const PeerSummary& peer, size_t a, size_t label,
                               const std::vector<std::string>& ours,
                               const std::vector<std::string>& theirs,
                               std::optional<size_t> first) = 0;
};

// The web engines among the peers (chromium, firefox, webkit) against each other at 100 %.
struct WebEngineAgreement {
  std::vector<std::string> engines;  // in the run's order
  int32_t wrapped = 0;
  int32_t alike = 0;          // wrapped labels every engine breaks into the same rows
  std::vector<size_t> split;  // the others, as corpus indices
  // Per variant and hinting mode of the run: label-engine pairs with our rows.
  std::vector<int32_t> agreeing;
  size_t most_agreeing = 0;  // the first with the most
};

// Wrapped labels a peer is given at once: a browser start takes a chunk at every zoom of a pixel
// ratio, and the run holds one chunk's layouts, whatever the corpus's size.
inline constexpr size_t kPeerChunkLabels = 32768;

// What the peers are given to measure against.
struct PeerRun {
  const std::vector<Label>& corpus;
  // Our variants and hinting modes, as the report shows them; measured with hinting Off must be
  // among them: its rows are the ones laid out on the peers' side.
  std::vector<RunKey> ours;
  // Our reference rows (zoom 1, ratio 1) of a label in one of them.
  std::function<std::vector<std::string>(const RunKey&, const Label&)> our_rows;
  std::vector<float> zooms, pixel_ratios;
  std::vector<PeerShownRows> shown;  // the labels and passes the page shows, rows empty
  std::function<bool(size_t label)> holds_missing = {};  // characters no font has
  PeerRecords* records = nullptr;
  // Told each chunk and pixel ratio a peer finished.
  std::function<void(std::string_view peer, float pixel_ratio)> done = {};
  // Told when a chunk is measured: our_rows is not asked for its labels again.
  std::function<void()> chunk_done = {};
  size_t chunk_labels = kPeerChunkLabels;
};

struct PeersMeasured {
  std::vector<PeerSummary> peers;         // in the order given
  std::optional<WebEngineAgreement> web;  // with two web engines or more
};

// Lays every wrapped label of the corpus out with each peer at the reference scale and at every
// pass (zooms × ratios, ratios outer), a chunk at a time (one call of the peer per chunk and pixel
// ratio), and measures it against ours. A ratio a peer refuses is skipped (PeerSummary::skipped).
PeersMeasured measure_peers(std::span<Peer* const> peers, const PeerRun& run);

}  // namespace text_export_spike::explore
