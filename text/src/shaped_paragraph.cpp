#include "shaped_paragraph.h"

#include <algorithm>
#include <span>

#include "base/utf8.h"
#include "break_finder.h"
#include "shaping_font.h"
#include "stream_safe.h"

namespace tamsel::text {
namespace {

// Calls fn(begin, end) for runs of at most kMaxRunChars characters.
template <typename Fn>
void for_each_run(size_t chars, Fn fn) {
  for (size_t begin = 0; begin < chars; begin += kMaxRunChars) {
    fn(begin, std::min(chars, begin + kMaxRunChars));
  }
}

}  // namespace

size_t ShapedParagraph::cost() const {
  return sizeof(ShapedParagraph) + text.size() + chars.size() * sizeof(char32_t) +
         offsets.size() * sizeof(size_t) + pen_units.size() * sizeof(int64_t) +
         glyph_begin.size() * sizeof(uint32_t) + glyphs.size() * sizeof(uint32_t) +
         break_before.size() + chars.size();
}

ShapedParagraph shape_paragraph(std::string_view text, ShapingFont& font, BreakFinder& breaks) {
  ShapedParagraph p;
  p.text = text;
  base::decode_utf8(text, p.chars, p.offsets);
  const size_t n = p.chars.size();
  std::vector<uint32_t> glyph_count(n, 0);
  std::vector<int64_t> advance(n, 0);
  std::vector<uint32_t> clusters, ids;
  std::vector<int32_t> advances;
  std::vector<uint32_t> glyph_cluster;  // absolute character index of each glyph
  std::vector<uint32_t> all_ids;
  for_each_shaping_piece(p.chars, kMaxRunChars, [&](size_t begin, size_t end) {
    font.shape(std::span(p.chars).subspan(begin, end - begin), clusters, ids, advances);
    for (size_t g = 0; g < clusters.size(); ++g) {
      const size_t c = begin + std::min<size_t>(clusters[g], end - begin - 1);
      ++glyph_count[c];
      advance[c] += advances[g];
      glyph_cluster.push_back(static_cast<uint32_t>(c));
      all_ids.push_back(ids[g]);
    }
  });
  // Group the glyphs by character (a stable counting sort: left-to-right clusters ascend anyway).
  p.glyph_begin.assign(n + 1, 0);
  for (size_t i = 0; i < n; ++i) p.glyph_begin[i + 1] = p.glyph_begin[i] + glyph_count[i];
  p.glyphs.resize(all_ids.size());
  std::vector<uint32_t> next(p.glyph_begin.begin(), p.glyph_begin.end() - 1);
  for (size_t g = 0; g < all_ids.size(); ++g) p.glyphs[next[glyph_cluster[g]]++] = all_ids[g];
  p.pen_units.assign(n + 1, 0);
  for (size_t i = 0; i < n; ++i) p.pen_units[i + 1] = p.pen_units[i] + advance[i];

  p.break_before.assign(n, 0);
  std::vector<uint8_t> run_breaks;
  for_each_run(n, [&](size_t begin, size_t end) {
    const std::string_view bytes = text.substr(p.offsets[begin], p.offsets[end] - p.offsets[begin]);
    breaks.line_breaks(bytes, std::span(p.offsets).subspan(begin, end - begin + 1), run_breaks);
    std::copy(run_breaks.begin(), run_breaks.end(),
              p.break_before.begin() + static_cast<ptrdiff_t>(begin));
    p.break_before[begin] = 0;  // a run boundary is no opportunity
  });
  return p;
}

void find_grapheme_starts(ShapedParagraph& p, BreakFinder& breaks) {
  if (!p.grapheme_start.empty() || p.chars.empty()) return;
  p.grapheme_start.assign(p.size(), 0);
  std::vector<uint8_t> run_starts;
  for_each_run(p.size(), [&](size_t begin, size_t end) {
    const std::string_view bytes =
        std::string_view(p.text).substr(p.offsets[begin], p.offsets[end] - p.offsets[begin]);
    breaks.grapheme_starts(bytes, std::span(p.offsets).subspan(begin, end - begin + 1), run_starts);
    std::copy(run_starts.begin(), run_starts.end(),
              p.grapheme_start.begin() + static_cast<ptrdiff_t>(begin));
    p.grapheme_start[begin] = 1;
  });
}

}  // namespace tamsel::text
