#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "text/font_collection.h"

namespace tamsel::text {

struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

// Lengths in points. Everything not listed takes the engine defaults: no extra letter spacing,
// the font's line height, transparent background, no decoration, glyphs at the row's bottom.
struct TextFormat {
  FontFamily family = FontFamily::Proportional;
  float size = 14.0f;
  Color color{255, 255, 255, 255};
};

// The byte range [begin, end) of the text that is laid out (clamped to the text), with one format.
struct Section {
  std::size_t begin = 0;
  std::size_t end = std::numeric_limits<std::size_t>::max();
  float leading_space = 0.0f;  // points before the first glyph of the first row
  TextFormat format;
};

enum class HAlign : uint8_t { Left, Center, Right };

struct Wrapping {
  float max_width = std::numeric_limits<float>::infinity();  // points; not finite: no wrapping
  std::size_t max_rows = std::numeric_limits<std::size_t>::max();
  bool break_anywhere = false;  // every grapheme boundary is a break opportunity
  // Appended to the last row when max_rows cuts text off.
  std::optional<char32_t> overflow_character = U'\u2026';
  // Points a row may reach beyond max_width: with Options::exact_wrap_limit always, otherwise
  // only with round_output_to_gui. The engine knows no zoom: a caller laying out at one passes
  // the slack scaled by it. Not finite: 0.
  float slack = 0.5f;
};

struct LayoutRequest {
  std::string text;
  Section section;
  Wrapping wrap;
  float first_row_min_height = 0.0f;
  bool break_on_newline = true;
  HAlign halign = HAlign::Left;
  bool justify = false;
  // Widths to multiples of 1/32 point, and Wrapping::slack when wrapping at whole points.
  bool round_output_to_gui = true;
};

}  // namespace tamsel::text
