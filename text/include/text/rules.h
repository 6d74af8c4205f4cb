#pragma once

#include <cmath>

#include "text/options.h"
#include "text/request.h"

// The engine's wrapping and placement rules, for callers that must predict its rows and pixels
// (and for the engine itself, which applies exactly these).
namespace tamsel::text {

// Points a glyph's right edge may reach from its row's start, slack included: the max width
// (whole points unless Options::exact_wrap_limit) plus Wrapping::slack where it applies.
// +infinity when rows never wrap (max width +infinity or NaN); -infinity for a max width of
// -infinity, where every glyph reaches beyond. The first row starts at 0, before any leading
// space; a later one at the pen before its first character with Options::exact_wrap_limit, else
// at the pixel that character is drawn at.
double wrap_limit(const LayoutRequest& request, const Options& options);

// Where a glyph whose pen is at `x_px` physical pixels is drawn.
struct GlyphPlacement {
  double pixel;  // the whole physical pixel the pen is taken to
  int quarter;   // sub-pixel quarter (0..3) selecting the glyph image; 0 on whole pixels
};

// `subpixel_placement`: the glyph goes to a quarter pixel, floor(x + 1/8) and the quarter of the
// rest; otherwise to the nearest whole pixel, halves up, with quarter 0. The engine places the
// further characters of a cluster and CJK characters on whole pixels even with
// Options::subpixel_placement. A pen that is not finite stays so, with quarter 0. Inline: every
// glyph of every layout is placed by it.
inline GlyphPlacement place_glyph(double x_px, bool subpixel_placement) {
  if (!subpixel_placement) return {std::floor(x_px + 0.5), 0};
  const double n = std::floor(x_px + 0.125);
  const double q = std::floor((x_px + 0.125 - n) * 4.0);
  return {n, q >= 0.0 && q <= 3.0 ? static_cast<int>(q) : 0};
}

}  // namespace tamsel::text
