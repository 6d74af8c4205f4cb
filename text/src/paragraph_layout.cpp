#include "paragraph_layout.h"

#include "break_finder.h"
#include "shaped_paragraph.h"
#include "units.h"

namespace tamsel::text {

bool whole_pixel_char(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x2B740 && c <= 0x2B81F);
}

void place_paragraph(const ShapedParagraph& p, const PenRule& rule, PlacedParagraph& out) {
  const size_t n = p.size();
  out.pen.resize(n + 1);
  out.x.resize(n);
  out.quarter.assign(n, 0);
  if (rule.subpixel) {
    for (size_t i = 0; i <= n; ++i) {
      out.pen[i] = rule.start + static_cast<double>(p.pen_units[i]) * rule.px_per_unit;
    }
  } else {
    out.pen[0] = rule.start;
    for (size_t i = 0; i < n; ++i) out.pen[i + 1] = out.pen[i] + (*rule.whole_advances)[i];
  }
  for (size_t i = 0; i < n; ++i) {
    // Further characters of a cluster sit at the pen after the cluster, on a whole pixel.
    if (!p.cluster_start(i) || !rule.subpixel || whole_pixel_char(p.chars[i])) {
      out.x[i] = units::place_whole(out.pen[i]);
    } else {
      const units::Placement placement = units::place_quarter(out.pen[i]);
      out.x[i] = placement.pixel;
      out.quarter[i] = static_cast<uint8_t>(placement.quarter);
    }
  }
}

void wrap_paragraph(ShapedParagraph& p, const PlacedParagraph& placed, double pixel_ratio,
                    const WrapRule& rule, BreakFinder& breaks,
                    std::vector<std::pair<size_t, size_t>>& rows) {
  const size_t n = p.size();
  rows.clear();
  // The one-row rule looks at the whole advance, not at single glyphs. (Written so that a NaN
  // whole advance also keeps one row.)
  if (!rule.wraps || n == 0 || !(placed.pen[n] / pixel_ratio > rule.limit)) {
    rows.emplace_back(0, n);
    return;
  }
  if (rule.break_anywhere) find_grapheme_starts(p, breaks);
  size_t start = 0;
  size_t opportunity = 0;  // 0: none in the current row yet
  for (size_t i = 0; i < n; ++i) {
    if (i > start && (p.break_before[i] || (rule.break_anywhere && p.grapheme_start[i]))) {
      opportunity = i;
    }
    // The right edge is the pen after the glyph, so that the last glyph's edge is the whole
    // advance the one-row rule looked at. The first row starts at 0, before any leading space.
    const double right = (placed.pen[i + 1] - (start == 0 ? 0.0 : placed.x[start])) / pixel_ratio;
    if (!(right > rule.limit)) continue;
    size_t end = opportunity;
    if (end == 0) {
      find_grapheme_starts(p, breaks);
      end = i;
      while (end > start && !p.grapheme_start[end]) --end;
      if (end == start) {  // inside the row's first cluster: the row holds that cluster
        end = start + 1;
        while (end < n && !p.grapheme_start[end]) ++end;
      }
    }
    rows.emplace_back(start, end);
    start = end;
    opportunity = 0;
    if (start == n) break;
    i = start - 1;  // the loop's ++i resumes at the new row's first character
  }
  if (start < n) rows.emplace_back(start, n);
}

}  // namespace tamsel::text
