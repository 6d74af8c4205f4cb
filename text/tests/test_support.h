#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ft_face.h"
#include "paint/font.h"
#include "text/font_collection.h"
#include "text/glyph_image.h"
#include "text/layout.h"
#include "text/request.h"

namespace tamsel::text {

// The font's glyph for `c`; fails the test when the font has none.
inline uint32_t glyph_of(const FtFace& face, char32_t c) {
  const uint32_t glyph = FT_Get_Char_Index(face.get(), c);
  EXPECT_NE(glyph, 0u) << "no glyph for U+" << std::hex << static_cast<uint32_t>(c);
  return glyph;
}

// The image's pixels in the atlas, row-major.
inline std::vector<uint8_t> image_pixels(const AtlasView& atlas, const GlyphImage& image) {
  std::vector<uint8_t> values;
  for (int row = 0; row < image.height; ++row) {
    for (int column = 0; column < image.width; ++column) {
      values.push_back(
          atlas.pixels[static_cast<std::size_t>((image.y + row) * atlas.width + image.x + column)]);
    }
  }
  return values;
}

// Roboto as the proportional family, with `settings`.
inline FontCollection roboto_collection(FontSettings settings = {}) {
  FontCollection fonts;
  fonts.add_font("roboto", FontData{paint::ROBOTO, 0, std::move(settings)});
  fonts.set_family(FontFamily::Proportional, {"roboto"});
  return fonts;
}

// A request for `text` at `size` points wrapped at `wrap` points; engine defaults otherwise.
inline LayoutRequest request(std::string text, float size, float wrap = INFINITY) {
  LayoutRequest r;
  r.text = std::move(text);
  r.section.format.size = size;
  r.wrap.max_width = wrap;
  return r;
}

// The characters of each row.
inline std::vector<std::u32string> row_texts(const Layout& layout) {
  std::vector<std::u32string> rows;
  for (const LayoutRow& row : layout.rows) {
    rows.emplace_back();
    for (const Glyph& g : row.glyphs) rows.back() += g.chr;
  }
  return rows;
}

}  // namespace tamsel::text
