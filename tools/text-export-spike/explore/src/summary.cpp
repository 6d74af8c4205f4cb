#include "text_export_explore/summary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "format.h"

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
  if (!label.reason || count_ == 0) return;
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

}  // namespace text_export_spike::explore
