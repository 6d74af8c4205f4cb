/*
 * Defines equality for laid-out text: glyph lists and runs compare element by element, a row
 * compares its geometry, newline flag, text, glyphs and run, and a layout compares its scale,
 * elision, missing-character report and rows in order.
 */
#include "text/layout.h"

#include <algorithm>

namespace tamsel::text {

bool operator==(const RowGlyphs& a, const RowGlyphs& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const RowRun& a, const RowRun& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const LayoutRow& a, const LayoutRow& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
         a.ends_with_newline == b.ends_with_newline && a.text == b.text && a.glyphs == b.glyphs &&
         a.run() == b.run();
}

bool operator==(const Layout& a, const Layout& b) {
  return a.pixels_per_em == b.pixels_per_em && a.elided == b.elided &&
         a.missing_characters() == b.missing_characters() &&
         std::equal(a.rows.begin(), a.rows.end(), b.rows.begin(), b.rows.end());
}

}  // namespace tamsel::text
