#pragma once

#include <optional>
#include <string>

namespace text_export_spike {

// One corpus entry. Lengths are in points.
struct Label {
  std::string text;
  // Absent: laid out without a width limit. Present: the label is "wrapped".
  std::optional<float> wrap_width;
  float font_size = 0.0f;
};

}  // namespace text_export_spike
