#pragma once

#include <cstdint>
#include <vector>

namespace tamsel::text {

// Glyph id of the zero-advance glyphs that the further characters of a shaped cluster get:
// they draw nothing.
inline constexpr uint32_t kNoGlyph = 0xFFFFFFFF;

// All lengths in points of the laid-out block; y grows downwards.
struct Glyph {
  char32_t chr = 0;
  float x = 0.0f;        // left pen position within the row: a whole physical pixel / pixel ratio
  float y = 0.0f;        // baseline below the row's top
  float advance = 0.0f;  // 0 for the further characters of a cluster
  uint32_t id = kNoGlyph;
  uint8_t quarter = 0;  // sub-pixel quarter (0..3) selecting the glyph image

  friend bool operator==(const Glyph&, const Glyph&) = default;
};

struct LayoutRow {
  float x = 0.0f;  // offset of the row within the block
  float y = 0.0f;  // the row's top, on the pixel grid
  float width = 0.0f;
  float height = 0.0f;
  std::vector<Glyph> glyphs;
  bool ends_with_newline = false;

  friend bool operator==(const LayoutRow&, const LayoutRow&) = default;
};

// An engine result, shared and immutable once made.
struct Layout {
  std::vector<LayoutRow> rows;  // at least one
  float pixels_per_em = 0.0f;   // glyph-image size of every glyph (physical pixels)
  bool elided = false;          // max_rows cut text off

  friend bool operator==(const Layout&, const Layout&) = default;
};

}  // namespace tamsel::text
