#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text_export_explore/variants.h"
#include "text_export_spike/label.h"
#include "text_export_spike/layouter.h"
#include "text_export_spike/report.h"
#include "text_export_spike/sweep.h"

namespace text_export_spike::explore {

// How far a row of `width` points reaches beyond `limit`: positive when it reaches past it.
inline double overflow_beyond(float width, double limit) { return width - limit; }

// A row overflows when it reaches this far past its limit or further, in physical pixels: less is
// the float arithmetic of the limit and widths (1e-7 px), never a pixel anyone sees. Every table,
// sentence, file and the recommendation count overflows by it.
inline constexpr double kOverflowThresholdPx = 1.0 / 64;
inline bool overflows_px(double overflow_px) { return overflow_px >= kOverflowThresholdPx; }

// Where the rows of a zoomed layout first part from the reference rows, and which way.
struct RowChange {
  enum class Kind : uint8_t {
    WordsDown,      // the zoomed row ends earlier: `moved` went to the next row
    WordsUp,        // the zoomed row ends later: `moved` came up from the next row
    TrailingSpace,  // the same words; only the white space at the row's end differs
    Other,          // the rows differ in another way (different starts, a row more or less)
  };
  size_t row = 0;  // index of the first row whose text differs
  Kind kind = Kind::Other;
  std::string moved;  // the words that changed rows, without surrounding white space
};

// nullopt when both have the same rows, compared untrimmed as the sweep compares them.
std::optional<RowChange> first_change(const std::vector<Row>& reference,
                                      const std::vector<Row>& zoomed);

// A reference row's two margins at the reference scale, in points.
struct Margins {
  // The wrap limit minus the row's right edge (trailing white space included, as the engine
  // breaks on it): how far the row may grow before its last word moves down.
  double room = 0.0;
  // How much more room the next row's first word would need to move up; infinite when the row
  // ends its paragraph (or the label).
  double shortfall = 0.0;
};

// The start of `next_row` up to its first break after white space: the word that would move up.
std::string_view first_word(std::string_view next_row);

// The margins of reference row `row` of `label`, measured with the reference layouter.
Margins reference_margins(const Label& label, const std::vector<Row>& reference_rows, size_t row,
                          Layouter& reference);

// The smaller of a row's room and shortfall, either sign: how far it lies from a break.
double tightest(const Margins& margins);

// The row of a wrapped label's layout at a pass that lies closest to a break, with its margins
// there: in points of that layout, the pass's wrap limit against the pass's own rows. How near a
// label that kept its breaks came to moving.
struct ClosestRow {
  size_t row = 0;
  Margins margins;
};
ClosestRow closest_row(const Label& label, const std::vector<Row>& rows, Layouter& layouter,
                       float zoom, float pixel_ratio);

// A label-pass is a near miss when its closest row lies this close to a break or closer, in
// physical pixels at the pass: glyphs are placed on quarter pixels, so one glyph's placement can
// take such a row across. Only near misses keep their margins: every wrapped label-pass's would
// be about 30 bytes each, 4 GB for a million labels in a default run (2 % are near misses).
inline constexpr double kNearMissPx = 0.25;

// Why a break moved, as the report states it.
struct BreakReason {
  RowChange change;
  Margins margins;           // at the reference scale
  double drift = 0.0;        // the row's width at the pass minus its scaled reference width, points
  double limit_shift = 0.0;  // the pass's wrap limit minus the scaled reference limit, points
  bool slack = true;         // whether the variant wraps with the 0.5-point slack
  // Where the engine decided, at the pass, in points: how far the row reaches inside its paragraph
  // (Layouter::row_reach; the reference row for words moving down, with the next row's first word
  // for words moving up) and the wrap limit it was held to. NaN where nothing was decided on
  // margins (the other kinds, a row that ended its paragraph).
  double reach = std::numeric_limits<double>::quiet_NaN();
  double limit = std::numeric_limits<double>::quiet_NaN();
};

// Row drift is binned on a doubling scale: [0], (0, 1/64], (1/64, 1/32], ... (1, 2], above 2.
inline constexpr std::array<double, 9> kDriftBinTops{0.0,  1.0 / 64, 1.0 / 32, 1.0 / 16, 0.125,
                                                     0.25, 0.5,      1.0,      2.0};
inline constexpr size_t kDriftBins = kDriftBinTops.size() + 1;
size_t drift_bin(float drift);

// One label in one pass.
struct LabelOutcome {
  size_t label = 0;  // index into the corpus
  bool differs = false;
  size_t reference_rows = 0;
  size_t zoomed_rows = 0;  // 0 for a label without wrap width (not laid out whole)
  float max_drift = 0.0f;  // over its rows, points
  // Reused breaks: the largest overflow of one of its reference rows laid out alone, in points;
  // absent for a label without wrap width. Rows already too wide at the reference scale are left
  // out: reusing the breaks did not make them overflow.
  std::optional<double> overflow;
  bool too_wide_at_reference = false;  // a row of it overflows its wrap width at 100 % already
  // How far a row's top lies from its reference top × zoom, at most, in physical pixels: rows are
  // placed on each layout's own pixel grid. Absent for a label without wrap width.
  std::optional<double> vertical_drift_px;
  std::optional<BreakReason> reason;    // when differs
  std::optional<ClosestRow> near_miss;  // wrapped labels whose closest row is within kNearMissPx
  std::vector<Row> zoomed;              // kept only when differs
};

// One pass's numbers, as the summary, every writer and the database read them.
struct PassTotals {
  Pass pass;
  PassStats stats;          // the experiment's three numbers, exactly as the sweep computes them
  int32_t overflowing = 0;  // wrapped labels overflowing with reused breaks
  int32_t too_wide_at_reference = 0;  // wrapped labels with a row too wide at 100 % already
  double overflow_max_px = 0.0;       // the largest overflow, in physical pixels
  // Row tops against their scaled reference tops, over the rows of every wrapped label that both
  // layouts have, in physical pixels.
  double vertical_drift_max_px = 0.0;
  double vertical_drift_sum_px = 0.0;
  int64_t vertical_drift_rows = 0;
  double vertical_drift_mean_px() const {
    return vertical_drift_rows ? vertical_drift_sum_px / static_cast<double>(vertical_drift_rows)
                               : 0.0;
  }
  std::array<int32_t, kDriftBins> drift_histogram{};
  size_t moved = 0;  // labels whose rows differ, each with a reason
};

// What one pass measured: its totals and the labels it kept.
struct PassOutcome : PassTotals {
  std::vector<LabelOutcome> labels;  // the moved labels a picture may show, once measured
};

// A margin to sort moved labels by: the smaller of room and shortfall, scaled to the pass.
double tightest_margin(const BreakReason& reason, float zoom);

// The reference side of one variant and hinting mode for a range of labels, shared by all its
// passes: the reference layouts and the margins of rows asked for so far. A run over a million
// labels takes them a range at a time, so only one range's rows are held.
class ReferenceSide {
 public:
  // Labels [first, end) of `corpus`; the whole corpus by default. `laid`, when given, is called
  // with each label right after its reference layout, while `reference` still holds it.
  ReferenceSide(const std::vector<Label>& corpus, Layouter& reference, size_t first = 0,
                size_t end = SIZE_MAX, const std::function<void(size_t label)>& laid = {});

  size_t first() const { return first_; }
  // The rows of labels [first(), end()), in corpus order.
  const ReferenceLayouts& layouts() const { return layouts_; }
  // The reference rows of corpus label `label`, which lies in [first(), end()).
  const std::vector<Row>& rows(size_t label) const { return layouts_[label - first_]; }
  Layouter& layouter() { return reference_; }
  const Margins& margins(const std::vector<Label>& corpus, size_t label, size_t row);

 private:
  Layouter& reference_;
  size_t first_;
  ReferenceLayouts layouts_;
  // Only labels whose breaks moved are asked for margins: a few of a million.
  std::unordered_map<size_t, std::vector<std::optional<Margins>>> margins_;
};

// Takes each label's outcome as soon as the pass has measured it, in corpus order.
using LabelSink = std::function<void(LabelOutcome&&)>;

// The sweep's own pass, observed, over the labels of `reference`'s range: its three numbers,
// reused breaks and the drift histogram added to `outcome` (its pass set, the labels before the
// range already in it), and each label's outcome, with why its rows differ when they do, handed
// to `sink`. Ranges taken in corpus order give the outcome of one pass over them all; a pass over
// a million labels holds one label's outcome at a time.
void continue_explore_pass(PassOutcome& outcome, const std::vector<Label>& corpus,
                           ReferenceSide& reference, Layouter& sweep, bool slack,
                           const LabelSink& sink);

}  // namespace text_export_spike::explore
