#pragma once

#include <cstddef>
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
  // The layout cache's first budget and the most it grows to, in approximate bytes; read when the
  // engine is made. It grows when layouts that left it are asked for again. The first budget holds
  // 10^5 one-line labels, and what blocks never asked for again may cost (the experiment's sweep
  // asks for about 12 MiB of layouts once each); a million one-line labels need about 360 MiB.
  size_t layout_cache_bytes = size_t{48} << 20;
  size_t layout_cache_ceiling = size_t{512} << 20;
  // White space at the end of a row hangs past the wrap limit instead of deciding the break (as
  // UAX #14 and CSS white-space: normal treat it), a row cut where there is no opportunity leaves
  // the white space after the cut hanging on it rather than starting the next row, and a row's
  // width leaves its trailing white space out. White space: Unicode White_Space less the
  // characters UAX #14 makes mandatory breaks (U+000A to U+000D, U+0085, U+2028, U+2029), which
  // stay characters of their row as without this option.
  bool hang_trailing_spaces = false;
  // Wrap at the request's max width as it is plus Wrapping::slack, whether or not widths are
  // rounded to the UI grid, and measure each row from the pen where it starts rather than from
  // the pixel its first glyph is drawn at. Off: at the max width taken to whole points, plus the
  // slack only with round_output_to_gui. With sub-pixel placement, no rounding to the UI grid
  // and max width and slack scaled with a zoom, rows then do not move with the zoom.
  bool exact_wrap_limit = false;

  friend bool operator==(const Options&, const Options&) = default;
};

}  // namespace tamsel::text
