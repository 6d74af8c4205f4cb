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
// anywhere see the same positions as the whole paragraph. That pen is computed where it is read,
// from the paragraph's advances and a prefix sum kept every kStride characters: a huge paragraph
// laid out at a new scale needs no array as large as itself. Without sub-pixel placement the pen
// is a running sum of whole-pixel advances, which is kept per character.
struct PlacedParagraph {
  static constexpr size_t kStride = 64;

  const int32_t* advances = nullptr;  // the paragraph's, font units
  const uint8_t* flags = nullptr;     // the paragraph's CharFlags
  size_t chars = 0;
  bool subpixel = true;
  double start = 0.0;             // pen before the first character, px
  double px_per_unit = 0.0;       // with sub-pixel placement
  std::vector<int64_t> units_at;  // units before character k × kStride (sub-pixel placement)
  std::vector<double> whole_pen;  // pen before each character, then after the last (without)

  size_t size() const { return chars; }
  // Font units before character i (sub-pixel placement).
  int64_t units_before(size_t i) const {
    int64_t units = units_at[i / kStride];
    for (size_t j = i / kStride * kStride; j < i; ++j) units += advances[j];
    return units;
  }
  double pen_of_units(int64_t units) const {
    return start + static_cast<double>(units) * px_per_unit;
  }
  // The pen before character i (after the last for i == size()).
  double pen(size_t i) const { return subpixel ? pen_of_units(units_before(i)) : whole_pen[i]; }

  // Further characters of a cluster, CJK characters and every character without sub-pixel
  // placement sit on the nearest whole pixel.
  bool whole_pixel(size_t i) const {
    return !subpixel || (flags[i] & (kClusterStart | kWholePixel)) != kClusterStart;
  }
  // The whole pixel the glyph of character i, whose pen is `pen`, is drawn at, and its image's
  // sub-pixel quarter.
  units::Placement placement(size_t i, double pen) const {
    return place_glyph(pen, !whole_pixel(i));
  }
  double x(size_t i) const { return placement(i, pen(i)).pixel; }
};

// Walks the pen forward one character at a time from `i`, in constant time per step.
class PenWalk {
 public:
  PenWalk(const PlacedParagraph& placed, size_t i)
      : p_(&placed), i_(i), units_(placed.subpixel ? placed.units_before(i) : 0) {}
  // The pen before the current character.
  double pen() const { return p_->subpixel ? p_->pen_of_units(units_) : p_->whole_pen[i_]; }
  void next() {
    if (p_->subpixel) units_ += p_->advances[i_];
    ++i_;
  }

 private:
  const PlacedParagraph* p_;
  size_t i_;
  int64_t units_;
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
  bool hang_white_space = false;  // Options::hang_trailing_spaces
  // Rows are measured from the pen they start at (Options::exact_wrap_limit), not from the pixel
  // their first glyph is drawn at.
  bool from_pen = false;
};

// Where a row starting at character `start` is measured from, px: a paragraph's first row from 0,
// before any leading space; a later one from the pixel its first glyph is drawn at, or with
// `from_pen` from the pen it starts at.
inline double row_origin(const PlacedParagraph& placed, size_t start, bool from_pen) {
  if (start == 0) return 0.0;
  return from_pen ? placed.pen(start) : placed.x(start);
}

// How far characters [start, end) reach on a row starting at `start`, in points, as
// wrap_paragraph measures them: the farthest pen after a glyph, from the row's origin. White space
// does not count with hang_white_space. 0 when nothing counts.
double row_reach(const PlacedParagraph& placed, double pixel_ratio, const WrapRule& rule,
                 size_t start, size_t end);

// Whether `wrap_paragraph` may look at grapheme boundaries: the caller finds them first then.
bool needs_wrapping(const PlacedParagraph& placed, double pixel_ratio, const WrapRule& rule);

// Splits a paragraph into rows [begin, end) of characters, replacing the contents of `rows`. An
// empty paragraph gives one empty row. Rows end at a UAX #14 opportunity before the first glyph
// reaching beyond the limit; without one, at the last grapheme boundary before that glyph; every
// row holds at least one grapheme cluster. With hang_white_space, white space never reaches beyond
// and no row starts with white space (or the rest of a cluster it starts). Grapheme boundaries
// must be known when needs_wrapping holds.
void wrap_paragraph(const ParagraphBlock& paragraph, const PlacedParagraph& placed,
                    double pixel_ratio, const WrapRule& rule,
                    std::vector<std::pair<size_t, size_t>>& rows);

// CJK characters that are placed at the nearest whole pixel even with sub-pixel placement.
bool whole_pixel_char(char32_t c);

// White space that hangs at a row's end under Options::hang_trailing_spaces: Unicode White_Space
// less the mandatory breaks of UAX #14.
bool hanging_white_space(char32_t c);

}  // namespace tamsel::text
