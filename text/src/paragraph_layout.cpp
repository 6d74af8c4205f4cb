#include "paragraph_layout.h"

#include <algorithm>

#include "base/utf8.h"

namespace tamsel::text {

bool whole_pixel_char(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x2B740 && c <= 0x2B81F);
}

bool hanging_white_space(char32_t c) {
  // Mandatory breaks end their row by themselves; they never hang.
  const bool mandatory_break = (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
  return tamsel::base::is_white_space(c) && !mandatory_break;
}

void place_paragraph(const ParagraphBlock& p, const PenRule& rule, PlacedParagraph& out) {
  const size_t n = p.size();
  out.advances = p.advances();
  out.flags = p.flags();
  out.chars = n;
  out.subpixel = rule.subpixel;
  out.start = rule.start;
  out.px_per_unit = rule.px_per_unit;
  const int32_t* const advances = p.advances();
  if (rule.subpixel) {
    out.whole_pen.clear();
    out.units_at.resize(n / PlacedParagraph::kStride + 1);
    int64_t units = 0;  // exact: the pen is the prefix sum times the scale, not a running sum
    for (size_t k = 0; k < out.units_at.size(); ++k) {
      out.units_at[k] = units;
      const size_t end = std::min(n, (k + 1) * PlacedParagraph::kStride);
      for (size_t i = k * PlacedParagraph::kStride; i < end; ++i) units += advances[i];
    }
  } else {
    out.units_at.clear();
    out.whole_pen.resize(n + 1);
    double* const pen = out.whole_pen.data();
    pen[0] = rule.start;
    for (size_t i = 0; i < n; ++i) pen[i + 1] = pen[i] + rule.whole_advances[i];
  }
}

bool needs_wrapping(const PlacedParagraph& placed, double pixel_ratio, const WrapRule& rule) {
  // The one-row rule looks at the whole advance, not at single glyphs. (Written so that a NaN
  // whole advance also keeps one row.)
  const size_t n = placed.size();
  return rule.wraps && n != 0 && placed.pen(n) / pixel_ratio > rule.limit;
}

void wrap_paragraph(const ParagraphBlock& p, const PlacedParagraph& placed, double pixel_ratio,
                    const WrapRule& rule, std::vector<std::pair<size_t, size_t>>& rows) {
  const size_t n = p.size();
  rows.clear();
  if (!needs_wrapping(placed, pixel_ratio, rule)) {
    rows.emplace_back(0, n);
    return;
  }
  const uint8_t* const flags = p.flags();
  const auto grapheme_start = [&](size_t i) { return (flags[i] & kGraphemeStart) != 0; };
  const uint8_t opportunity_flags =
      rule.break_anywhere ? kBreakBefore | kGraphemeStart : kBreakBefore;
  size_t start = 0;
  double start_x = 0.0;     // where the current row starts
  size_t opportunity = 0;   // 0: none in the current row yet
  PenWalk walk(placed, 0);  // started afresh at each row's first character
  for (size_t i = 0; i < n; ++i) {
    if (i > start && (flags[i] & opportunity_flags)) opportunity = i;
    walk.next();
    // The right edge is the pen after the glyph, so that the last glyph's edge is the whole
    // advance the one-row rule looked at. The first row starts at 0, before any leading space.
    const double right = (walk.pen() - start_x) / pixel_ratio;
    if (!(right > rule.limit)) continue;
    const bool hang = rule.hang_white_space;
    if (hang && (flags[i] & kWhiteSpace)) continue;  // the next glyph with ink decides
    size_t end = opportunity;
    if (end == 0) {
      end = i;
      while (end > start && !grapheme_start(end)) --end;
      if (end == start) {  // inside the row's first cluster: the row holds that cluster
        end = start + 1;
        while (end < n && !grapheme_start(end)) ++end;
      }
    }
    if (hang) {
      while (end < n && (flags[end] & kWhiteSpace)) ++end;
      while (end < n && !grapheme_start(end)) ++end;
    }
    rows.emplace_back(start, end);
    start = end;
    opportunity = 0;
    if (start == n) break;
    start_x = row_origin(placed, start, rule.from_pen);
    i = start - 1;  // the loop's ++i resumes at the new row's first character
    walk = PenWalk(placed, start);
  }
  if (start < n) rows.emplace_back(start, n);
}

double row_reach(const PlacedParagraph& placed, double pixel_ratio, const WrapRule& rule,
                 size_t start, size_t end) {
  const double origin = row_origin(placed, start, rule.from_pen);
  double reach = 0.0;
  PenWalk walk(placed, start);
  for (size_t i = start; i < end && i < placed.size(); ++i) {
    walk.next();
    if (rule.hang_white_space && (placed.flags[i] & kWhiteSpace)) continue;
    reach = std::max(reach, (walk.pen() - origin) / pixel_ratio);
  }
  return reach;
}

}  // namespace tamsel::text
