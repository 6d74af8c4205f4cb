#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tamsel::text {

struct ShapedParagraph;
class BreakFinder;

// A shaped paragraph at one size and pixel ratio, in physical pixels. The pen is kept in double:
// with sub-pixel placement it is the exact font-unit prefix sum times the scale, so rows cut
// anywhere see the same positions as the whole paragraph.
struct PlacedParagraph {
  std::vector<double> pen;       // pen before each character, then after the last
  std::vector<double> x;         // whole-pixel position each character's glyph is drawn at
  std::vector<uint8_t> quarter;  // sub-pixel quarter of each glyph image
  double advance(size_t i) const { return pen[i + 1] - pen[i]; }
};

// How the pen advances. With sub-pixel placement the pen is the font-unit prefix sum times the
// scale; without, it adds each cluster's whole-pixel advance from `whole_advances` (one entry per
// character, 0 for the further characters of a cluster).
struct PenRule {
  bool subpixel = true;
  double px_per_unit = 0.0;
  const std::vector<double>* whole_advances = nullptr;
  double start = 0.0;  // pen before the first character (leading space), pixels
};

void place_paragraph(const ShapedParagraph& paragraph, const PenRule& rule, PlacedParagraph& out);

struct WrapRule {
  bool wraps = false;  // false: one row per paragraph
  double limit = 0.0;  // points a glyph's right edge may reach from the row's start
  bool break_anywhere = false;
};

// Splits a paragraph into rows [begin, end) of characters, replacing the contents of `rows`. An
// empty paragraph gives one empty row. Rows end at a UAX #14 opportunity before the first glyph
// reaching beyond the limit; without one, at the last grapheme boundary before that glyph; every
// row holds at least one grapheme cluster.
void wrap_paragraph(ShapedParagraph& paragraph, const PlacedParagraph& placed, double pixel_ratio,
                    const WrapRule& rule, BreakFinder& breaks,
                    std::vector<std::pair<size_t, size_t>>& rows);

// CJK characters that are placed at the nearest whole pixel even with sub-pixel placement.
bool whole_pixel_char(char32_t c);

}  // namespace tamsel::text
