#pragma once

#include <cstdint>
#include <span>

namespace tamsel::text {

// Where one rendered glyph lies in the atlas and how it sits on the pen position.
struct GlyphImage {
  int x = 0;      // left column in the atlas
  int y = 0;      // top row in the atlas
  int width = 0;  // 0 (with height 0) for a glyph without ink, such as a space
  int height = 0;
  int left = 0;  // from the pen's whole-pixel x to the image's left column, pixels rightwards
  int top = 0;   // from the baseline to the image's top row, pixels upwards
};

// The atlas pixels the glyph images lie in: row-major alpha, `width` bytes per row, `height` rows
// (the rows in use so far). Borrowed from the engine: valid until its next glyph_image or
// begin_pass.
struct AtlasView {
  std::span<const uint8_t> pixels;
  int width = 0;
  int height = 0;
};

}  // namespace tamsel::text
