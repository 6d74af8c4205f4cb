#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::text {

class ShapingFont;
class BreakFinder;

// One paragraph (text between newlines) shaped once in font units, with its line-break
// opportunities: everything about it that does not depend on size or pixel ratio. Per character:
// the first character of a HarfBuzz cluster carries all the cluster's glyphs and their summed
// advance (x offsets of marks are not used); each further character has no glyph and no advance.
struct ShapedParagraph {
  std::string text;
  std::vector<char32_t> chars;
  std::vector<size_t> offsets;        // byte offset of each character, then text.size()
  std::vector<int64_t> pen_units;     // pen before each character, then after the last
  std::vector<uint32_t> glyph_begin;  // the character's glyphs: glyphs[glyph_begin[i]..[i+1])
  std::vector<uint32_t> glyphs;
  std::vector<uint8_t> break_before;  // 1: a row may start at this character (UAX #14)
  // 1: a grapheme cluster starts here. Filled on first need (a row without break opportunity).
  std::vector<uint8_t> grapheme_start;

  size_t size() const { return chars.size(); }
  bool cluster_start(size_t i) const { return glyph_begin[i] != glyph_begin[i + 1]; }
  // Approximate heap bytes, for the cache budget.
  size_t cost() const;
};

// Characters are shaped and broken in runs of at most this many: HarfBuzz and ICU count in 32-bit
// integers. A longer paragraph loses kerning and break opportunities across run boundaries only.
inline constexpr size_t kMaxRunChars = size_t{1} << 24;

ShapedParagraph shape_paragraph(std::string_view text, ShapingFont& font, BreakFinder& breaks);

// Fills paragraph.grapheme_start if it is still empty.
void find_grapheme_starts(ShapedParagraph& paragraph, BreakFinder& breaks);

}  // namespace tamsel::text
