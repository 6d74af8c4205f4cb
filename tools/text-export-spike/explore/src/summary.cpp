#include "text_export_explore/summary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "writing.h"

namespace text_export_spike::explore {

namespace {

// The page's order of moved labels: tightest margin first, ties in corpus order.
bool shown_before(const LabelOutcome& a, const LabelOutcome& b, float zoom) {
  // NaN (a label of degenerate numbers) sorts last, so the order stays a strict weak one.
  const auto key = [zoom](const LabelOutcome& l) {
    const double margin = tightest_margin(*l.reason, zoom);
    return std::isnan(margin) ? std::numeric_limits<double>::infinity() : margin;
  };
  const double margin_a = key(a);
  const double margin_b = key(b);
  return margin_a != margin_b ? margin_a < margin_b : a.label < b.label;
}

}  // namespace

std::vector<const LabelOutcome*> labels_to_show(const PassOutcome& outcome, size_t count) {
  std::vector<const LabelOutcome*> moved;
  for (const LabelOutcome& label : outcome.labels) {
    if (label.reason) moved.push_back(&label);
  }
  const float zoom = outcome.pass.zoom;
  std::sort(moved.begin(), moved.end(), [zoom](const LabelOutcome* a, const LabelOutcome* b) {
    return shown_before(*a, *b, zoom);
  });
  if (moved.size() > count) moved.resize(count);
  return moved;
}

void TightestMoved::offer(LabelOutcome&& label) {
  if (!label.reason) return;
  ++moved_;
  if (count_ == 0) return;
  kept_.push_back(std::move(label));
  // Cut back to the tightest `count_` now and then: at most twice that many are ever held.
  if (kept_.size() == 2 * count_) keep_tightest();
}

std::vector<LabelOutcome> TightestMoved::take() {
  keep_tightest();
  return std::move(kept_);
}

void TightestMoved::keep_tightest() {
  if (kept_.size() <= count_) return;
  const float zoom = zoom_;
  std::nth_element(
      kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(count_), kept_.end(),
      [zoom](const LabelOutcome& a, const LabelOutcome& b) { return shown_before(a, b, zoom); });
  kept_.resize(count_);
}

Recommendation recommend(const ExploreSummary& summary) {
  struct Totals {
    int64_t moved = 0, overflowing = 0, label_passes = 0;
    double overflow_max_px = 0.0;
  };
  std::map<const Variant*, Totals> totals;
  for (const ModeSummary& mode : summary.modes) {
    Totals& t = totals[mode.variant];
    for (const PassSummary& pass : mode.passes) {
      t.moved += pass.stats.wraps_differ;
      t.overflowing += pass.overflowing;
      t.label_passes += static_cast<int64_t>(summary.wrapped);
      t.overflow_max_px = std::max(t.overflow_max_px, pass.overflow_max_px);
    }
  }
  Recommendation r;
  for (const Variant& variant : kVariants) {
    const auto found = totals.find(&variant);
    if (found == totals.end() || found->second.label_passes == 0) continue;
    const Totals& t = found->second;
    if (is_measured(variant)) {
      r.measured_moved = t.moved;
      r.measured_overflowing = t.overflowing;
      r.measured_overflow_max_px = t.overflow_max_px;
    }
    if (r.variant == nullptr || t.moved < r.moved ||
        (t.moved == r.moved && t.overflowing < r.overflowing)) {
      r.variant = &variant;
      r.moved = t.moved;
      r.overflowing = t.overflowing;
      r.label_passes = t.label_passes;
    }
  }
  return r;
}

std::string recommendation_text(const Recommendation& r) {
  if (r.variant == nullptr) return "No wrapped label was laid out: there is nothing to recommend.";
  const std::string name(r.variant->name);
  std::string text;
  if (r.moved == 0) {
    text = "Re-wrap with " + name + ": it keeps every break at every pass (0 of " +
           std::to_string(r.label_passes) + " wrapped label-passes moved)";
  } else {
    text = name + " keeps the most breaks, yet " + std::to_string(r.moved) + " of " +
           std::to_string(r.label_passes) +
           " wrapped label-passes still move: no variant makes a naive re-wrap safe here";
  }
  text += r.overflowing == 0 ? ", and its reused breaks never overflow."
                             : "; its reused breaks overflow in " + std::to_string(r.overflowing) +
                                   " label-passes.";
  if (!is_measured(*r.variant)) {
    text +=
        " With the experiment's options as they are (measured), a naive re-wrap moves " +
        std::to_string(r.measured_moved) + " breaks, and keeping the reference breaks " +
        (r.measured_overflowing == 0 ? std::string("never overflows.")
                                     : "overflows in " + std::to_string(r.measured_overflowing) +
                                           " label-passes, by at most " +
                                           detail::fixed(r.measured_overflow_max_px, 2) + " px.");
  }
  return text;
}

}  // namespace text_export_spike::explore
