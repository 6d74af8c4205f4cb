#pragma once

// What the peers' layouts say about an export: each peer's own naive re-wrap, its agreement with
// our rows at the reference scale, and our rows laid out on its side.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text_export_explore/measure.h"
#include "text_export_explore/peer.h"
#include "text_export_spike/label.h"
#include "text_export_spike/layouter.h"

namespace text_export_spike::explore {

// Our reference rows (zoom 1, ratio 1) of one variant and hinting mode, per wrapped label in
// corpus order.
struct OurReference {
  const Variant* variant = &kMeasured;
  Hinting hinting = Hinting::Off;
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
struct PeerAgreement {
  const Variant* variant = &kMeasured;
  Hinting hinting = Hinting::Off;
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
  bool overflows = false;  // by more than 1/1024 px: the limit is a product of floats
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

// What the peer's numbers mean for an export, in sentences that state only those numbers.
std::string peer_sentence(const PeerSummary& peer);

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
// The first screen's sentence on it, stating only its numbers; `ours` as given to measure_peer.
std::string web_engine_sentence(const WebEngineAgreement& agreement,
                                const std::vector<OurReference>& ours);

}  // namespace text_export_spike::explore
