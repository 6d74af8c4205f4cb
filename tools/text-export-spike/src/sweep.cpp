/*
 * Helpers for the zoom sweep: comparing row breaks, recording width drift, trimming trailing white
 * space by whole UTF-8 characters and counting wrapped labels. run_sweep instantiates the
 * templated sweep with the real Layouter.
 */
#include "text_export_spike/sweep.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/utf8.h"

namespace text_export_spike {

bool breaks_like(const std::vector<Row>& rows, const std::vector<Row>& reference) {
  // Only row texts are compared, and the four-iterator std::equal also requires both layouts to
  // have the same number of rows.
  return std::equal(rows.begin(), rows.end(), reference.begin(), reference.end(),
                    [](const Row& a, const Row& b) { return a.text == b.text; });
}

namespace detail {

void add_drift(PassStats& stats, float zoomed, float unzoomed, float zoom) {
  // The product is rounded to a float before the difference; the pixel ratio plays no part.
  const float scaled = unzoomed * zoom;
  stats.add_drift(std::fabs(zoomed - scaled));
}

}  // namespace detail

std::string_view trim_trailing_white_space(std::string_view text) {
  while (!text.empty()) {
    // Steps back one whole UTF-8 character at a time, so a multi-byte space is removed as a unit
    // and the first character that is not white space ends the loop.
    const tamsel::base::LastChar last = tamsel::base::last_utf8_char(text);
    if (!tamsel::base::is_white_space(last.c)) break;
    text.remove_suffix(last.length);
  }
  return text;
}

size_t wrapped_count(const std::vector<Label>& corpus) {
  return static_cast<size_t>(std::count_if(
      corpus.begin(), corpus.end(), [](const Label& l) { return l.wrap_width.has_value(); }));
}

void run_sweep(const std::vector<Label>& corpus,
               const std::function<void(std::string_view line)>& write_line) {
  run_sweep_with<Layouter>(corpus, write_line);
}

}  // namespace text_export_spike
