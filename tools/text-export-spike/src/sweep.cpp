#include "text_export_spike/sweep.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/utf8.h"

namespace text_export_spike {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool breaks_like(const std::vector<Row>& rows, const std::vector<Row>& reference) {
  return std::equal(rows.begin(), rows.end(), reference.begin(), reference.end(),
                    [](const Row& a, const Row& b) { return a.text == b.text; });
}

}  // namespace

std::string_view trim_trailing_white_space(std::string_view text) {
  while (!text.empty()) {
    const tamsel::base::LastChar last = tamsel::base::last_utf8_char(text);
    if (!is_white_space(last.c)) break;
    text.remove_suffix(last.length);
  }
  return text;
}

size_t wrapped_count(const std::vector<Label>& corpus) {
  return static_cast<size_t>(std::count_if(
      corpus.begin(), corpus.end(), [](const Label& l) { return l.wrap_width.has_value(); }));
}

ReferenceLayouts reference_layouts(const std::vector<Label>& corpus, Layouter& reference) {
  ReferenceLayouts layouts;
  layouts.reserve(corpus.size());
  for (const Label& label : corpus) layouts.push_back(reference.lay(label, 1.0f, 1.0f));
  return layouts;
}

PassStats run_pass(const std::vector<Label>& corpus, const ReferenceLayouts& references,
                   Layouter& sweep, Layouter& reference, float zoom, float pixel_ratio) {
  PassStats stats;
  const size_t steps = std::min(corpus.size(), references.size());
  Label probe;  // one for every row: assigning its text reuses the storage
  for (size_t i = 0; i < steps; ++i) {
    const Label& label = corpus[i];
    const std::vector<Row>& reference_rows = references[i];

    if (label.wrap_width && !breaks_like(sweep.lay(label, zoom, pixel_ratio), reference_rows)) {
      ++stats.wraps_differ;
    }

    for (const Row& row : reference_rows) {
      probe.text.assign(trim_trailing_white_space(row.text));
      probe.font_size = label.font_size;
      const std::vector<Row> zoomed = sweep.lay(probe, zoom, pixel_ratio);
      if (zoomed.empty()) continue;
      const std::vector<Row> unzoomed = reference.lay(probe, 1.0f, 1.0f);
      const float width_zoomed = zoomed.front().width;
      const float width_reference = unzoomed.empty() ? 0.0f : unzoomed.front().width;
      // The product is rounded to a float before the difference; the pixel ratio plays no part.
      const float scaled = width_reference * zoom;
      const float drift = std::fabs(width_zoomed - scaled);
      if (drift > stats.drift_max) stats.drift_max = drift;  // NaN leaves the maximum alone
      stats.drift_sum += drift;
      ++stats.drift_count;
    }
  }
  return stats;
}

void run_sweep(const std::vector<Label>& corpus,
               const std::function<void(std::string_view line)>& write_line) {
  const size_t wrapped = wrapped_count(corpus);
  write_line(summary_line(corpus.size(), wrapped));
  write_line("");
  for (Hinting hinting : kHintingModes) {
    Layouter reference(hinting);
    Layouter sweep(hinting);
    const ReferenceLayouts references = reference_layouts(corpus, reference);
    write_line(heading_line(hinting));
    write_line("");
    write_line(kHeaderLine);
    write_line(kSeparatorLine);
    for (float pixel_ratio : kPixelRatios) {
      for (float zoom : kZooms) {
        const PassStats stats = run_pass(corpus, references, sweep, reference, zoom, pixel_ratio);
        write_line(table_line(zoom, pixel_ratio, stats, wrapped));
      }
    }
    write_line("");
    // Leaving the scope releases the reference layouts, the sweep layouter, then the reference
    // layouter: declaration order matters here.
  }
}

}  // namespace text_export_spike
