#include "text_export_spike/sweep.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace text_export_spike {
namespace detail {

bool breaks_like(const std::vector<Row>& rows, const std::vector<Row>& reference) {
  return std::equal(rows.begin(), rows.end(), reference.begin(), reference.end(),
                    [](const Row& a, const Row& b) { return a.text == b.text; });
}

void add_drift(PassStats& stats, const std::vector<Row>& zoomed, const std::vector<Row>& unzoomed,
               float zoom) {
  const float width_zoomed = zoomed.front().width;
  const float width_reference = unzoomed.empty() ? 0.0f : unzoomed.front().width;
  // The product is rounded to a float before the difference; the pixel ratio plays no part.
  const float scaled = width_reference * zoom;
  const float drift = std::fabs(width_zoomed - scaled);
  if (drift > stats.drift_max) stats.drift_max = drift;  // NaN leaves the maximum alone
  stats.drift_sum += drift;
  ++stats.drift_count;
}

}  // namespace detail

size_t wrapped_count(const std::vector<Label>& corpus) {
  return static_cast<size_t>(std::count_if(
      corpus.begin(), corpus.end(), [](const Label& l) { return l.wrap_width.has_value(); }));
}

void run_sweep(const std::vector<Label>& corpus,
               const std::function<void(std::string_view line)>& write_line) {
  run_sweep_with<Layouter>(corpus, write_line);
}

}  // namespace text_export_spike
