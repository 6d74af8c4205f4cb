#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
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

// Sees what a pass measured of each label beyond its three numbers; the sweep's own passes use
// this one, which sees nothing.
struct NoObserver {
  // Reference row `row` of label `label`, trimmed, laid out alone at the pass's scale
  // (`zoomed_width`) and at zoom 1 (`unzoomed_width`); called after its drift was counted.
  void row(size_t /*label*/, size_t /*row*/, float /*zoomed_width*/, float /*unzoomed_width*/) {}
  // After the label's rows: its layout at the pass's scale (empty without a wrap width, which is
  // never laid out whole) and whether it breaks unlike its reference rows.
  void label(size_t /*label*/, std::vector<Row>&& /*zoomed*/, bool /*differs*/) {}
};

// One pass at (zoom, pixel_ratio) over the labels of `corpus` from `first` on, one for each entry
// of `references` (their reference rows), counted into `stats`: wrap agreement of the wrapped
// labels against their reference rows, and the drift of every reference row (trimmed) laid out
// again on its own. A pass taken a range at a time, in order, counts exactly what one run over
// every label counts: the drift sum is a float sum, so the order is part of the result.
template <typename L, typename Observer = NoObserver>
void run_pass_over(const std::vector<Label>& corpus, size_t first,
                   const ReferenceLayouts& references, L& sweep, L& reference, float zoom,
                   float pixel_ratio, PassStats& stats, Observer&& observer = {}) {
  const size_t end =
      first + std::min(corpus.size() - std::min(first, corpus.size()), references.size());
  Label probe;  // one for every row: assigning its text reuses the storage
  for (size_t i = first; i < end; ++i) {
    const Label& label = corpus[i];
    const std::vector<Row>& reference_rows = references[i - first];

    std::vector<Row> zoomed;
    bool differs = false;
    if (label.wrap_width) {
      zoomed = sweep.lay(label, zoom, pixel_ratio);
      differs = !breaks_like(zoomed, reference_rows);
      if (differs) ++stats.wraps_differ;
    }

    for (size_t r = 0; r < reference_rows.size(); ++r) {
      probe.text.assign(trim_trailing_white_space(reference_rows[r].text));
      probe.font_size = label.font_size;
      // Only the first rows' widths are measured: no row is copied out (a huge label's row
      // would be).
      const float zoomed_width = sweep.first_row_width(probe, zoom, pixel_ratio);
      const float unzoomed_width = reference.first_row_width(probe, 1.0f, 1.0f);
      detail::add_drift(stats, zoomed_width, unzoomed_width, zoom);
      observer.row(i, r, zoomed_width, unzoomed_width);
    }
    observer.label(i, std::move(zoomed), differs);
  }
}

// One pass over every label: `references` holds the rows of each label, in corpus order.
template <typename L, typename Observer = NoObserver>
PassStats run_pass(const std::vector<Label>& corpus, const ReferenceLayouts& references, L& sweep,
                   L& reference, float zoom, float pixel_ratio, Observer&& observer = {}) {
  PassStats stats;
  run_pass_over(corpus, 0, references, sweep, reference, zoom, pixel_ratio, stats,
                std::forward<Observer>(observer));
  return stats;
}

// The whole report, one line at a time (without the newline) as soon as it is known, from
// layouters of type L.
template <typename L>
void run_sweep_with(const std::vector<Label>& corpus,
                    const std::function<void(std::string_view line)>& write_line) {
  ReportWriter report(write_line, corpus.size(), wrapped_count(corpus));
  for (Hinting hinting : kHintingModes) {
    L reference(hinting);
    L sweep(hinting);
    const ReferenceLayouts references = reference_layouts(corpus, reference);
    report.begin_table(hinting);
    for (float pixel_ratio : kPixelRatios) {
      for (float zoom : kZooms) {
        report.pass(zoom, pixel_ratio,
                    run_pass(corpus, references, sweep, reference, zoom, pixel_ratio));
      }
    }
    report.end_table();
    // Leaving the scope releases the reference layouts, the sweep layouter, then the reference
    // layouter: declaration order matters here.
  }
}

// The report from Layouters.
void run_sweep(const std::vector<Label>& corpus,
               const std::function<void(std::string_view line)>& write_line);

}  // namespace text_export_spike
