#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "shaped_paragraph.h"
#include "units.h"

namespace tamsel::text {

// A shaped paragraph at one size and pixel ratio, in physical pixels. The pen is kept in double:
// with sub-pixel placement it is the exact font-unit prefix sum times the scale, so rows cut
// anywhere see the same positions as the whole paragraph. Where a glyph is drawn follows from the
// pen before it, so only the pen is stored.
struct PlacedParagraph {
  std::vector<double> pen;         // pen before each character, then after the last
  const uint8_t* flags = nullptr;  // the paragraph's CharFlags
  bool subpixel = true;

  size_t size() const { return pen.size() - 1; }
  // Further characters of a cluster, CJK characters and every character without sub-pixel
  // placement sit on the nearest whole pixel.
  bool whole_pixel(size_t i) const {
    return !subpixel || (flags[i] & (kClusterStart | kWholePixel)) != kClusterStart;
  }
  // The whole pixel the glyph of character i is drawn at, and its image's sub-pixel quarter.
  units::Placement placement(size_t i) const {
    if (whole_pixel(i)) return {units::place_whole(pen[i]), 0};
    return units::place_quarter(pen[i]);
  }
  double x(size_t i) const {
    return whole_pixel(i) ? units::place_whole(pen[i]) : units::place_quarter(pen[i]).pixel;
  }
};

// How the pen advances. With sub-pixel placement the pen is the font-unit prefix sum times the
// scale; without, it adds each character's whole-pixel advance from `whole_advances` (0 for the
// further characters of a cluster).
struct PenRule {
  bool subpixel = true;
  double px_per_unit = 0.0;
  std::span<const double> whole_advances;  // one per character; read without sub-pixel placement
  double start = 0.0;                      // pen before the first character (leading space), px
};

void place_paragraph(const ParagraphBlock& paragraph, const PenRule& rule, PlacedParagraph& out);

struct WrapRule {
  bool wraps = false;  // false: one row per paragraph
  double limit = 0.0;  // points a glyph's right edge may reach from the row's start
  bool break_anywhere = false;
};

// Whether `wrap_paragraph` may look at grapheme boundaries: the caller finds them first then.
bool needs_wrapping(const PlacedParagraph& placed, double pixel_ratio, const WrapRule& rule);

// Splits a paragraph into rows [begin, end) of characters, replacing the contents of `rows`. An
// empty paragraph gives one empty row. Rows end at a UAX #14 opportunity before the first glyph
// reaching beyond the limit; without one, at the last grapheme boundary before that glyph; every
// row holds at least one grapheme cluster. Grapheme boundaries must be known when
// needs_wrapping holds.
void wrap_paragraph(const ParagraphBlock& paragraph, const PlacedParagraph& placed,
                    double pixel_ratio, const WrapRule& rule,
                    std::vector<std::pair<size_t, size_t>>& rows);

// CJK characters that are placed at the nearest whole pixel even with sub-pixel placement.
bool whole_pixel_char(char32_t c);

}  // namespace tamsel::text
