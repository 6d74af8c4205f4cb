#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "text_export_spike/label.h"
#include "text_export_spike/layouter.h"
#include "text_export_spike/report.h"

namespace text_export_spike {

inline constexpr std::array<Hinting, 2> kHintingModes{Hinting::Off, Hinting::On};
inline constexpr std::array<float, 2> kPixelRatios{1.0f, 2.0f};
inline constexpr std::array<float, 6> kZooms{0.1f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f};

// `text` without its trailing Unicode White_Space characters; leading and inner white space stay.
// A malformed byte at the end counts as U+FFFD, which is no white space.
std::string_view trim_trailing_white_space(std::string_view text);

// The rows of each label at zoom 1 and pixel ratio 1, in corpus order.
using ReferenceLayouts = std::vector<std::vector<Row>>;

size_t wrapped_count(const std::vector<Label>& corpus);

// The sweep runs on anything that lays labels out as Layouter does: `lay(label, zoom, ratio)`
// giving rows (at least one) and `first_row_width(label, zoom, ratio)` the first one's width,
// made from a Hinting.
template <typename L>
ReferenceLayouts reference_layouts(const std::vector<Label>& corpus, L& reference) {
  ReferenceLayouts layouts;
  layouts.reserve(corpus.size());
  for (const Label& label : corpus) layouts.push_back(reference.lay(label, 1.0f, 1.0f));
  return layouts;
}

// Whether `rows` break like `reference`: as many rows, each with the same text byte for byte
// (untrimmed).
bool breaks_like(const std::vector<Row>& rows, const std::vector<Row>& reference);

namespace detail {
// The drift of one reference row laid out again at the pass's scale (`zoomed`, its first row's
// width) and at zoom 1 (`unzoomed`).
void add_drift(PassStats& stats, float zoomed, float unzoomed, float zoom);
}  // namespace detail

// One pass at (zoom, pixel_ratio): wrap agreement of the wrapped labels against their reference
// rows, and the drift of every reference row (trimmed) laid out again on its own.
template <typename L>
PassStats run_pass(const std::vector<Label>& corpus, const ReferenceLayouts& references, L& sweep,
                   L& reference, float zoom, float pixel_ratio) {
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
      // Only the first rows' widths are measured: no row is copied out (a huge label's row
      // would be).
      const float zoomed = sweep.first_row_width(probe, zoom, pixel_ratio);
      detail::add_drift(stats, zoomed, reference.first_row_width(probe, 1.0f, 1.0f), zoom);
    }
  }
  return stats;
}

// The whole report, one line at a time (without the newline) as soon as it is known, from
// layouters of type L.
template <typename L>
void run_sweep_with(const std::vector<Label>& corpus,
                    const std::function<void(std::string_view line)>& write_line) {
  const size_t wrapped = wrapped_count(corpus);
  write_line(summary_line(corpus.size(), wrapped));
  write_line("");
  for (Hinting hinting : kHintingModes) {
    L reference(hinting);
    L sweep(hinting);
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

// The report from Layouters.
void run_sweep(const std::vector<Label>& corpus,
               const std::function<void(std::string_view line)>& write_line);

}  // namespace text_export_spike
