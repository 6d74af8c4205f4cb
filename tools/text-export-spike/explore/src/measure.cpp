#include "text_export_explore/measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace text_export_spike::explore {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::string_view trim_leading_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// Whether row `row` of `text` ends its paragraph: the rows' texts are the label's text without
// its newlines, so walking their lengths finds the row's end in the text.
bool ends_paragraph(std::string_view text, const std::vector<Row>& rows, size_t row) {
  size_t offset = 0;
  for (size_t r = 0; r <= row; ++r) {
    offset += rows[r].text.size();
    if (offset >= text.size()) return true;
    if (r < row && text[offset] == '\n') ++offset;
  }
  return text[offset] == '\n';
}

// The first byte of row `row` in `text`, walked as ends_paragraph walks it.
size_t row_begin(std::string_view text, const std::vector<Row>& rows, size_t row) {
  size_t offset = 0;
  for (size_t r = 0; r < row; ++r) {
    offset += rows[r].text.size();
    if (offset < text.size() && text[offset] == '\n') ++offset;
  }
  return offset;
}

// The margins of `rows[row]` against `limit`, the label laid out at `zoom` and `pixel_ratio`.
Margins margins_at(const Label& label, const std::vector<Row>& rows, size_t row,
                   bool ends_its_paragraph, double limit, Layouter& layouter, float zoom,
                   float pixel_ratio) {
  Margins margins;
  margins.room = limit - rows[row].width;
  margins.shortfall = kInf;
  if (row + 1 < rows.size() && !ends_its_paragraph) {
    Label probe;
    probe.text = rows[row].text;
    probe.text.append(first_word(rows[row + 1].text));
    probe.font_size = label.font_size;
    margins.shortfall = layouter.first_row_width(probe, zoom, pixel_ratio) - limit;
  }
  return margins;
}

}  // namespace

double tightest(const Margins& margins) {
  return std::min(std::fabs(margins.room), std::fabs(margins.shortfall));
}

std::optional<RowChange> first_change(const std::vector<Row>& reference,
                                      const std::vector<Row>& zoomed) {
  if (breaks_like(zoomed, reference)) return std::nullopt;
  RowChange change;
  const size_t common = std::min(reference.size(), zoomed.size());
  while (change.row < common && reference[change.row].text == zoomed[change.row].text) {
    ++change.row;
  }
  if (change.row == common) return change;  // a row more or less at the end
  const std::string_view ref = reference[change.row].text;
  const std::string_view zoom = zoomed[change.row].text;
  if (trim_trailing_white_space(ref) == trim_trailing_white_space(zoom)) {
    change.kind = RowChange::Kind::TrailingSpace;
  } else if (ref.starts_with(zoom)) {
    change.kind = RowChange::Kind::WordsDown;
    change.moved = trim_trailing_white_space(trim_leading_space(ref.substr(zoom.size())));
  } else if (zoom.starts_with(ref)) {
    change.kind = RowChange::Kind::WordsUp;
    change.moved = trim_trailing_white_space(trim_leading_space(zoom.substr(ref.size())));
  }
  return change;
}

std::string_view first_word(std::string_view next_row) {
  size_t end = 0;
  while (end < next_row.size() && next_row[end] != ' ' && next_row[end] != '\t') ++end;
  while (end < next_row.size() && (next_row[end] == ' ' || next_row[end] == '\t')) ++end;
  return next_row.substr(0, end);
}

Margins reference_margins(const Label& label, const std::vector<Row>& reference_rows, size_t row,
                          Layouter& reference) {
  return margins_at(label, reference_rows, row, ends_paragraph(label.text, reference_rows, row),
                    reference.wrap_limit(label, 1.0f), reference, 1.0f, 1.0f);
}

ClosestRow closest_row(const Label& label, const std::vector<Row>& rows, Layouter& layouter,
                       float zoom, float pixel_ratio) {
  const double limit = layouter.wrap_limit(label, zoom);
  ClosestRow closest{0, {kInf, kInf}};
  // One walk over the text finds every row's paragraph end: a huge label has thousands of rows.
  size_t offset = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    offset += rows[r].text.size();
    const bool ends = offset >= label.text.size() || label.text[offset] == '\n';
    if (offset < label.text.size() && label.text[offset] == '\n') ++offset;
    const Margins margins = margins_at(label, rows, r, ends, limit, layouter, zoom, pixel_ratio);
    if (r == 0 || tightest(margins) < tightest(closest.margins)) closest = {r, margins};
  }
  return closest;
}

size_t drift_bin(float drift) {
  const double magnitude = std::fabs(static_cast<double>(drift));
  for (size_t bin = 0; bin < kDriftBinTops.size(); ++bin) {
    if (magnitude <= kDriftBinTops[bin]) return bin;
  }
  return kDriftBinTops.size();  // above the last top, and NaN
}

double tightest_margin(const BreakReason& reason, float zoom) {
  return tightest(reason.margins) * zoom;
}

ReferenceSide::ReferenceSide(const std::vector<Label>& corpus, Layouter& reference, size_t first,
                             size_t end, const std::function<void(size_t label)>& laid)
    : reference_(reference), first_(std::min(first, corpus.size())) {
  end = std::clamp(end, first_, corpus.size());
  layouts_.reserve(end - first_);
  for (size_t i = first_; i < end; ++i) {
    std::vector<Row>& rows = layouts_.emplace_back(reference.lay(corpus[i], 1.0f, 1.0f));
    if (laid) laid(i);
    // Kept for every pass, at four bytes a glyph: the measures read texts, widths and tops
    // alone, and pictures lay the label out again.
    for (Row& row : rows) std::vector<float>().swap(row.glyph_x);
  }
}

const Margins& ReferenceSide::margins(const std::vector<Label>& corpus, size_t label, size_t row) {
  std::vector<std::optional<Margins>>& margins_of = margins_[label];
  margins_of.resize(rows(label).size());
  std::optional<Margins>& margins = margins_of[row];
  if (!margins) margins = reference_margins(corpus[label], rows(label), row, reference_);
  return *margins;
}

namespace {

// Builds a pass's outcome from what the sweep's own pass reports of each label: its numbers are
// the experiment's by construction.
class OutcomeObserver {
 public:
  OutcomeObserver(const std::vector<Label>& corpus, ReferenceSide& reference, Layouter& layouter,
                  bool slack, PassOutcome& outcome, const LabelSink& sink)
      : corpus_(corpus),
        reference_(reference),
        layouter_(layouter),
        slack_(slack),
        outcome_(outcome),
        sink_(sink) {}

  void row(size_t i, size_t r, float zoomed_width, float unzoomed_width) {
    if (i != current_) begin(i);
    LabelOutcome& out = out_;
    // The same float operations as the sweep's drift, kept with their sign.
    const float signed_drift = zoomed_width - unzoomed_width * outcome_.pass.zoom;
    const float drift = std::fabs(signed_drift);
    row_drift_[r] = signed_drift;
    if (drift > out.max_drift) out.max_drift = drift;
    ++outcome_.drift_histogram[drift_bin(drift)];
    if (!corpus_[i].wrap_width) return;
    // Reused breaks: the row keeps its reference break; white space at its end paints nothing,
    // so the trimmed row is what could stick out. A row that sticks out at 100 % already (a word
    // wider than the wrap width) is not the reuse's doing.
    if (overflow_beyond(unzoomed_width, reference_limit_) > 0) {
      out.too_wide_at_reference = true;
      return;
    }
    const double over = overflow_beyond(zoomed_width, limit_);
    if (!out.overflow || over > *out.overflow) out.overflow = over;
  }

  void label(size_t i, std::vector<Row>&& zoomed, bool differs) {
    if (i != current_) begin(i);
    measure_label(i, std::move(zoomed), differs);
    // Done with the label: to the sink.
    sink_(std::move(out_));
    out_ = LabelOutcome{};
  }

 private:
  void measure_label(size_t i, std::vector<Row>&& zoomed, bool differs) {
    const std::vector<Row>& reference_rows = reference_.rows(i);
    LabelOutcome& out = out_;
    out.differs = differs;
    out.zoomed_rows = zoomed.size();
    if (corpus_[i].wrap_width && !out.overflow) out.overflow = -kInf;
    if (corpus_[i].wrap_width) {
      measure_tops(out, reference_rows, zoomed);
      const ClosestRow closest =
          closest_row(corpus_[i], zoomed, layouter_, outcome_.pass.zoom, outcome_.pass.pixel_ratio);
      if (tightest(closest.margins) * outcome_.pass.pixel_ratio <= kNearMissPx) {
        out.near_miss = closest;
      }
    }
    outcome_.too_wide_at_reference += out.too_wide_at_reference ? 1 : 0;
    if (out.overflow && overflows_px(*out.overflow * outcome_.pass.pixel_ratio)) {
      ++outcome_.overflowing;
      outcome_.overflow_max_px = std::max(
          outcome_.overflow_max_px, *out.overflow * static_cast<double>(outcome_.pass.pixel_ratio));
    }
    if (!differs || reference_rows.empty()) return;
    BreakReason reason;
    reason.change = *first_change(reference_rows, zoomed);
    const size_t row = std::min(reason.change.row, reference_rows.size() - 1);
    reason.margins = reference_.margins(corpus_, i, row);
    reason.drift = std::isnan(row_drift_[row]) ? 0.0 : row_drift_[row];
    reason.limit_shift = limit_ - reference_limit_ * outcome_.pass.zoom;
    reason.slack = slack_;
    decided_reach(reason, i, reference_rows, zoomed);
    out.reason = std::move(reason);
    out.zoomed = std::move(zoomed);
    ++outcome_.moved;
  }

  // The engine decided the break on the paragraph's pixel grid, where the row may measure otherwise
  // than alone: ask it how far the row reaches there. Words moving down did not fit with the
  // reference row's characters; words moving up fit with the next row's first word (or what of it
  // the zoomed row took).
  void decided_reach(BreakReason& reason, size_t i, const std::vector<Row>& reference_rows,
                     const std::vector<Row>& zoomed) {
    const RowChange& change = reason.change;
    const bool down = change.kind == RowChange::Kind::WordsDown;
    const bool up = change.kind == RowChange::Kind::WordsUp &&
                    std::isfinite(reason.margins.shortfall) &&
                    change.row + 1 < reference_rows.size() && change.row < zoomed.size();
    if (!down && !up) return;
    const Label& label = corpus_[i];
    const size_t begin = row_begin(label.text, reference_rows, change.row);
    size_t end = begin + reference_rows[change.row].text.size();
    if (up) {
      end = std::min(end + first_word(reference_rows[change.row + 1].text).size(),
                     begin + zoomed[change.row].text.size());
    }
    const Pass& pass = outcome_.pass;
    reason.reach = layouter_.row_reach(label, pass.zoom, pass.pixel_ratio, begin, end);
    reason.limit = limit_;
  }

  // Each row both layouts have, its top against the reference top scaled by the zoom.
  void measure_tops(LabelOutcome& out, const std::vector<Row>& reference_rows,
                    const std::vector<Row>& zoomed) {
    const double zoom = outcome_.pass.zoom;
    const double ratio = outcome_.pass.pixel_ratio;
    double largest = 0.0;
    for (size_t r = 0; r < std::min(reference_rows.size(), zoomed.size()); ++r) {
      const double off = std::fabs(zoomed[r].top - reference_rows[r].top * zoom) * ratio;
      largest = std::max(largest, off);
      outcome_.vertical_drift_sum_px += off;
      ++outcome_.vertical_drift_rows;
    }
    out.vertical_drift_px = largest;
    outcome_.vertical_drift_max_px = std::max(outcome_.vertical_drift_max_px, largest);
  }

  void begin(size_t i) {
    current_ = i;
    out_ = LabelOutcome{};
    LabelOutcome& out = out_;
    out.label = i;
    out.reference_rows = reference_.rows(i).size();
    limit_ = layouter_.wrap_limit(corpus_[i], outcome_.pass.zoom);
    reference_limit_ = layouter_.wrap_limit(corpus_[i], 1.0f);
    row_drift_.assign(out.reference_rows, std::numeric_limits<float>::quiet_NaN());
  }

  const std::vector<Label>& corpus_;
  ReferenceSide& reference_;
  Layouter& layouter_;  // the sweep's
  bool slack_;
  PassOutcome& outcome_;
  const LabelSink& sink_;
  LabelOutcome out_;  // the label being measured
  size_t current_ = std::numeric_limits<size_t>::max();
  double limit_ = 0.0;
  double reference_limit_ = 0.0;
  std::vector<float> row_drift_;  // signed, per reference row; NaN where nothing was measured
};

void explore_pass(PassOutcome& outcome, const std::vector<Label>& corpus, ReferenceSide& reference,
                  Layouter& sweep, bool slack, const LabelSink& sink) {
  run_pass_over(corpus, reference.first(), reference.layouts(), sweep, reference.layouter(),
                outcome.pass.zoom, outcome.pass.pixel_ratio, outcome.stats,
                OutcomeObserver(corpus, reference, sweep, slack, outcome, sink));
}

}  // namespace

void continue_explore_pass(PassOutcome& outcome, const std::vector<Label>& corpus,
                           ReferenceSide& reference, Layouter& sweep, bool slack,
                           const LabelSink& sink) {
  explore_pass(outcome, corpus, reference, sweep, slack, sink);
}

}  // namespace text_export_spike::explore
