#include "text_export_explore/summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace text_export_spike::explore {

std::vector<const LabelOutcome*> labels_to_show(const PassOutcome& outcome, size_t count) {
  std::vector<const LabelOutcome*> moved;
  for (const LabelOutcome& label : outcome.labels) {
    if (label.reason) moved.push_back(&label);
  }
  const float zoom = outcome.pass.zoom;
  std::sort(moved.begin(), moved.end(), [zoom](const LabelOutcome* a, const LabelOutcome* b) {
    // NaN (a label of degenerate numbers) sorts last, so the order stays a strict weak one.
    const auto key = [zoom](const LabelOutcome* l) {
      const double margin = tightest_margin(*l->reason, zoom);
      return std::isnan(margin) ? std::numeric_limits<double>::infinity() : margin;
    };
    const double margin_a = key(a);
    const double margin_b = key(b);
    return margin_a != margin_b ? margin_a < margin_b : a->label < b->label;
  });
  if (moved.size() > count) moved.resize(count);
  return moved;
}

}  // namespace text_export_spike::explore
