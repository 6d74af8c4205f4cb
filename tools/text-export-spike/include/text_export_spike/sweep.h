#pragma once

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

ReferenceLayouts reference_layouts(const std::vector<Label>& corpus, Layouter& reference);

// One pass at (zoom, pixel_ratio): wrap agreement of the wrapped labels against their reference
// rows, and the drift of every reference row (trimmed) laid out again on its own.
PassStats run_pass(const std::vector<Label>& corpus, const ReferenceLayouts& references,
                   Layouter& sweep, Layouter& reference, float zoom, float pixel_ratio);

// The whole report, one line at a time (without the newline) as soon as it is known.
void run_sweep(const std::vector<Label>& corpus,
               const std::function<void(std::string_view line)>& write_line);

}  // namespace text_export_spike
