#pragma once

#include <cstdint>

namespace tamsel::text {

// How a rendered pixel's coverage c (0..1) becomes the alpha of a glyph-image pixel.
enum class CoverageToAlpha : uint8_t {
  Linear,             // 255 × c + 0.5
  TwoCMinusCSquared,  // 255 × (2c − c²) + 0.5; brightens thin stems of light-on-dark text
};

// Engine options, handed to the engine at its creation and again at the start of every pass.
struct Options {
  // Grid-fit outlines with the font's own TrueType instructions when rendering glyph images.
  // With sub-pixel placement on, this changes glyph images only, never positions.
  bool hinting = false;
  // Place glyphs at quarter pixels (advances linear in the size). Off: whole pixels, with the
  // hinted advances FreeType reports.
  bool subpixel_placement = true;
  CoverageToAlpha coverage_to_alpha = CoverageToAlpha::TwoCMinusCSquared;
  int max_texture_side = 2048;  // width of the glyph atlas, in pixels

  friend bool operator==(const Options&, const Options&) = default;
};

}  // namespace tamsel::text
