#include "shaped_paragraph.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/utf8.h"
#include "break_finder.h"
#include "itemize.h"
#include "paragraph_layout.h"
#include "shaping_font.h"
#include "stream_safe.h"
#include "text/layout.h"

namespace tamsel::text {
namespace {

// Calls fn(begin, end, bytes) for runs [begin, end) of at most kMaxRunChars of the `chars`
// characters of `text`, `bytes` being the run's part of the text.
template <typename Fn>
void for_each_run(std::string_view text, size_t chars, Fn fn) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t byte = 0;
  for (size_t begin = 0; begin < chars; begin += kMaxRunChars) {
    const size_t end = std::min(chars, begin + kMaxRunChars);
    size_t end_byte = text.size();
    if (end < chars) {
      end_byte = byte;
      for (size_t i = begin; i < end; ++i) {
        end_byte += base::utf8_step(p + end_byte, text.size() - end_byte);
      }
    }
    fn(begin, end, text.substr(byte, end_byte - byte));
    byte = end_byte;
  }
}

// A longer run is shaped in chunks of at most this many characters, cut at least kChunkMargin
// characters before the chunk's end: HarfBuzz needs about 40 bytes a character of the run.
constexpr size_t kShapingChunkChars = size_t{1} << 15;
constexpr size_t kChunkMargin = 512;

// Beyond this many characters a paragraph's scratch is given back after use.
constexpr size_t kKeptScratchChars = size_t{1} << 16;

template <typename T>
void release_if_huge(std::vector<T>& v) {
  if (v.capacity() > kKeptScratchChars) std::vector<T>().swap(v);
}

// Bytes of the characters encoded: the text's own size when every byte decoded as written.
size_t utf8_bytes(const std::vector<char32_t>& chars) {
  size_t n = 0;
  for (const char32_t c : chars) n += base::utf8_length(c);
  return n;
}

}  // namespace

void ShapingScratch::trim() {
  release_if_huge(chars);
  release_if_huge(advances);
  release_if_huge(glyphs);
  release_if_huge(flags);
  release_if_huge(extra);
  release_if_huge(cluster_glyphs);
  release_if_huge(run_flags);
  release_if_huge(tail_chars);
  release_if_huge(graphemes);
}

namespace {

// From here on every glyph is kept with its cluster: the clusters of characters [0, upto), shaped
// before, were each one glyph without offsets.
void keep_glyphs(ShapingScratch& s, size_t upto) {
  s.keeps_glyphs = true;
  for (size_t c = 0; c < upto; ++c) {
    if (s.flags[c] & kClusterStart) {
      s.cluster_glyphs.push_back(
          ClusterGlyph{static_cast<uint32_t>(c), s.glyphs[c], s.advances[c], 0, 0});
    }
  }
}

// Shapes the characters in `s.chars` into the glyph arrays and flags of `s`.
void shape_glyphs(ShapingFont& font, ShapingScratch& s) {
  // Glyphs [0, count) of a run, for the characters [begin, end) of `piece`, which starts at
  // character `at` of the paragraph. The text may be cut where a piece or chunk starts and before
  // every cluster HarfBuzz does not mark unsafe to break.
  const auto take = [&](const ShapingFont::Run& run, unsigned count, size_t at, size_t begin,
                        size_t end) {
    s.flags[at + begin] |= kSafeCut;
    const size_t extra_before = s.extra.size();
    for (unsigned g = 0; g < count; ++g) {
      const size_t c = at + std::clamp<size_t>(run.info[g].cluster, begin, end - 1);
      const uint32_t id = run.info[g].codepoint;
      s.advances[c] += run.pos[g].x_advance;
      if (!(s.flags[c] & kClusterStart)) {
        s.flags[c] |= kClusterStart;
        if ((hb_glyph_info_get_glyph_flags(&run.info[g]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) == 0) {
          s.flags[c] |= kSafeCut;
        }
        s.glyphs[c] = id;
      } else {
        s.extra.push_back(ExtraGlyph{static_cast<uint32_t>(c), id});
      }
    }
    // Apart from the loop above, which stays as lean as it was.
    int32_t offsets = 0;
    for (unsigned g = 0; g < count; ++g) offsets |= run.pos[g].x_offset | run.pos[g].y_offset;
    if (!s.keeps_glyphs && (offsets != 0 || s.extra.size() != extra_before)) {
      keep_glyphs(s, at + begin);
    }
    if (!s.keeps_glyphs) return;
    for (unsigned g = 0; g < count; ++g) {
      const size_t c = at + std::clamp<size_t>(run.info[g].cluster, begin, end - 1);
      s.cluster_glyphs.push_back(ClusterGlyph{static_cast<uint32_t>(c), run.info[g].codepoint,
                                              run.pos[g].x_advance, run.pos[g].x_offset,
                                              run.pos[g].y_offset});
    }
  };
  for_each_shaping_piece(s.chars, kMaxRunChars, [&](size_t at, size_t piece_end) {
    const std::span<const char32_t> piece = std::span(s.chars).subspan(at, piece_end - at);
    if (piece.size() <= kShapingChunkChars) {
      const ShapingFont::Run run = font.shape(piece);
      take(run, run.count, at, 0, piece.size());
      return;
    }
    // A long piece is shaped in chunks, each ended at the last cluster HarfBuzz says may be cut
    // with the same glyphs on both sides (not unsafe to break), kChunkMargin characters or more
    // before the chunk's end, which no lookup of a real font reaches across: the glyphs are the
    // whole piece's, while HarfBuzz's buffer stays small. (HarfBuzz marks nearly every glyph
    // unsafe to concatenate, so that flag cannot pick the cut.)
    const hb_script_t script = ShapingFont::script_of(piece);
    for (size_t begin = 0; begin < piece.size();) {
      size_t end = std::min(piece.size(), begin + kShapingChunkChars);
      ShapingFont::Run run = font.shape(piece, begin, end, script);
      unsigned count = run.count;
      if (end < piece.size()) {
        size_t cut = 0;
        for (unsigned g = run.count; g-- > 1;) {
          const size_t cluster = run.info[g].cluster;
          if (cluster + kChunkMargin > end) continue;
          if (cluster <= begin) break;
          if (run.info[g - 1].cluster != cluster &&
              (hb_glyph_info_get_glyph_flags(&run.info[g]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) == 0) {
            cut = cluster;
            count = g;
            break;
          }
        }
        if (cut == 0) {  // nowhere safe: the rest in one run
          end = piece.size();
          run = font.shape(piece, begin, end, script);
          count = run.count;
        } else {
          end = cut;
        }
      }
      take(run, count, at, begin, end);
      begin = end;
    }
  });
  font.trim();
}

// Shapes each of the itemizer's runs on its own, in its font, script and direction, into the glyph
// arrays and flags of `s`, advances in `units_per_em` to the em. Right to left, HarfBuzz gives the
// glyphs in visual order: they are read backwards, so a cluster's first glyph is its logical first.
void shape_runs(const FontChain& chain, const Itemizer& itemizer, uint32_t units_per_em,
                ShapingScratch& s) {
  for (const TextRun& r : itemizer.runs()) {
    ShapingFont& font = *chain.fonts[r.font];
    const uint32_t id_base = chain.engine_index[r.font] << kGlyphFontShift;
    const bool rescale = static_cast<uint32_t>(font.units_per_em()) != units_per_em;
    const double scale = static_cast<double>(units_per_em) / font.units_per_em();
    const std::span<const char32_t> run = std::span(s.chars).subspan(r.begin, r.end - r.begin);
    for_each_shaping_piece(run, kMaxRunChars, [&](size_t begin, size_t end) {
      begin += r.begin;
      end += r.begin;
      const ShapingFont::Run shaped = font.shape(s.chars, begin, end, r.script, r.right_to_left);
      const auto units = [&](int32_t v) {
        return rescale ? static_cast<int32_t>(std::lround(v * scale)) : v;
      };
      const auto character = [&](unsigned g) {
        return std::clamp<size_t>(shaped.info[g].cluster, begin, end - 1);
      };
      const size_t extra_before = s.extra.size();
      int32_t offsets = 0;
      for (unsigned k = 0; k < shaped.count; ++k) {
        const unsigned g = r.right_to_left ? shaped.count - 1 - k : k;
        const size_t c = character(g);
        const uint32_t id = id_base | glyph_index(shaped.info[g].codepoint);
        s.advances[c] += units(shaped.pos[g].x_advance);
        offsets |= shaped.pos[g].x_offset | shaped.pos[g].y_offset;
        if (!(s.flags[c] & kClusterStart)) {
          s.flags[c] |= kClusterStart;
          s.glyphs[c] = id;
        } else {
          s.extra.push_back(ExtraGlyph{static_cast<uint32_t>(c), id});
        }
      }
      if (!s.keeps_glyphs && (offsets != 0 || s.extra.size() != extra_before)) {
        keep_glyphs(s, begin);
      }
      if (!s.keeps_glyphs) return;
      // Clusters in logical order, each cluster's glyphs in HarfBuzz's order: right to left, the
      // buffer's groups of one cluster are taken from the last.
      for (unsigned k = 0; k < shaped.count;) {
        unsigned first = k, last = k + 1;  // the group [first, last) in the buffer
        if (r.right_to_left) {
          last = shaped.count - k;
          first = last - 1;
          while (first > 0 && shaped.info[first - 1].cluster == shaped.info[last - 1].cluster) {
            --first;
          }
        } else {
          while (last < shaped.count && shaped.info[last].cluster == shaped.info[first].cluster) {
            ++last;
          }
        }
        for (unsigned g = first; g < last; ++g) {
          s.cluster_glyphs.push_back(ClusterGlyph{
              static_cast<uint32_t>(character(g)), id_base | glyph_index(shaped.info[g].codepoint),
              units(shaped.pos[g].x_advance), units(shaped.pos[g].x_offset),
              units(shaped.pos[g].y_offset)});
        }
        k += last - first;
      }
    });
    font.trim();
  }
}

// Whether the first n characters of `donor` (chars: the text's) have the glyphs the text alone
// would get: HarfBuzz may cut the donor there, and the script HarfBuzz guesses for the text's last
// shaping piece is the one it guessed for the donor's piece.
bool takes_glyphs_from(const ParagraphBlock& donor, std::string_view text,
                       std::span<const char32_t> chars, std::vector<char32_t>& tail_chars) {
  const size_t n = chars.size();
  const std::string_view whole = donor.text();
  if (donor.itemized) return false;
  // Well-formed and cut between two characters: the text's characters are the donor's first n.
  if (n == 0 || !donor.well_formed || whole.size() <= text.size() || !whole.starts_with(text) ||
      (static_cast<unsigned char>(whole[text.size()]) & 0xC0) == 0x80) {
    return false;
  }
  if (n >= donor.size() || !donor.has(n, kSafeCut)) return false;
  size_t last_piece = 0;
  for_each_shaping_piece(chars, kMaxRunChars, [&](size_t begin, size_t) { last_piece = begin; });
  if (ShapingFont::script_of(chars.subspan(last_piece)) != HB_SCRIPT_INVALID) return true;
  base::decode_utf8(donor.text().substr(text.size()), tail_chars);
  return ShapingFont::script_of(tail_chars) == HB_SCRIPT_INVALID;
}

// Characters of clusters that drew the missing glyph which no font of the chain has: not those that
// draw nothing of their own, nor those HarfBuzz drew from their decomposition.
void find_missing(const FontChain& chain, ShapingScratch& s) {
  std::vector<uint8_t> notdef(s.chars.size(), 0);
  for (size_t i = 0; i < s.chars.size(); ++i) notdef[i] = glyph_index(s.glyphs[i]) == 0;
  for (const ExtraGlyph& g : s.extra) notdef[g.character] |= glyph_index(g.id) == 0;
  for (size_t start = 0; start < s.chars.size();) {
    size_t end = start + 1;
    while (end < s.chars.size() && !(s.flags[end] & kClusterStart)) ++end;
    for (size_t i = start; i < end && notdef[start]; ++i) {
      const char32_t c = s.chars[i];
      if (draws_nothing(c)) continue;
      if (std::none_of(chain.fonts.begin(), chain.fonts.end(),
                       [&](const ShapingFont* f) { return f->has_glyph(c); })) {
        s.missing.push_back(c);
      }
    }
    start = end;
  }
}

}  // namespace

size_t shape_paragraph(std::string_view text, const FontChain& chain, BreakFinder& breaks,
                       Itemizer& itemizer, ShapingScratch& s, const ParagraphBlock* donor) {
  base::decode_utf8(text, s.chars);
  const size_t n = s.chars.size();
  s.advances.assign(n, 0);
  s.glyphs.assign(n, kNoGlyph);
  s.flags.assign(n, 0);
  s.extra.clear();
  s.cluster_glyphs.clear();
  s.keeps_glyphs = false;
  s.missing.clear();
  ShapingFont& font = *chain.fonts[0];
  s.units_per_em = static_cast<uint32_t>(font.units_per_em());
  s.itemized = false;
  s.levels = {};
  s.paragraph_level = 0;
  if (!Itemizer::simple(s.chars, chain.fonts)) {
    if (chain.fonts.size() > 1) {
      s.graphemes.assign(n, 0);
      for_each_run(text, n, [&](size_t begin, size_t end, std::string_view bytes) {
        breaks.grapheme_starts(bytes, end - begin, s.run_flags);
        s.graphemes[begin] = 1;
        for (size_t i = begin + 1; i < end; ++i) s.graphemes[i] = s.run_flags[i - begin];
      });
    }
    s.itemized = itemizer.itemize(s.chars, s.graphemes, chain.fonts);
  }
  if (s.itemized) {
    // One unit for every run: the fonts' own when they agree, else 2^16 to the em.
    for (const TextRun& r : itemizer.runs()) {
      if (static_cast<uint32_t>(chain.fonts[r.font]->units_per_em()) != s.units_per_em) {
        s.units_per_em = uint32_t{1} << 16;
        break;
      }
    }
    s.levels = itemizer.levels();
    s.paragraph_level = itemizer.paragraph_level();
  }
  for_each_run(text, n, [&](size_t begin, size_t end, std::string_view bytes) {
    breaks.line_breaks(bytes, end - begin, s.run_flags);
    // A run boundary is no opportunity.
    for (size_t i = begin + 1; i < end; ++i) {
      if (s.run_flags[i - begin]) s.flags[i] |= kBreakBefore;
    }
  });
  release_if_huge(s.run_flags);
  if (s.itemized) {
    shape_runs(chain, itemizer, s.units_per_em, s);
    if (!s.levels.empty()) {
      for (size_t i = 0; i < n; ++i) {
        if (Bidi::line_white(s.chars[i])) s.flags[i] |= kBidiWhite;
        if (Bidi::line_separator(s.chars[i])) s.flags[i] |= kBidiSeparator;
      }
    }
  } else if (donor != nullptr && takes_glyphs_from(*donor, text, s.chars, s.tail_chars)) {
    std::memcpy(s.advances.data(), donor->advances(), n * sizeof(int32_t));
    std::memcpy(s.glyphs.data(), donor->glyphs(), n * sizeof(uint32_t));
    const uint8_t* const flags = donor->flags();
    for (size_t i = 0; i < n; ++i) s.flags[i] |= flags[i] & (kClusterStart | kSafeCut);
    for (const ExtraGlyph& g : donor->extra_glyphs()) {
      if (g.character < n) s.extra.push_back(g);
    }
    for (const ClusterGlyph& g : donor->glyph_run()) {
      if (g.character < n) s.cluster_glyphs.push_back(g);
    }
    s.keeps_glyphs = !s.cluster_glyphs.empty();
  } else {
    shape_glyphs(font, s);
  }
  for (size_t i = 0; i < n; ++i) {
    if (whole_pixel_char(s.chars[i])) s.flags[i] |= kWholePixel;
    if (hanging_white_space(s.chars[i])) s.flags[i] |= kWhiteSpace;
  }
  // A row starts only where a cluster does: a cut inside one would leave its glyphs behind.
  // (Branch-free, so these loops take a few instructions per 16 or 32 characters.)
  static_assert(kBreakBefore == kClusterStart << 1);
  uint8_t* const flags = s.flags.data();
  for (size_t i = 0; i < n; ++i) {
    flags[i] = static_cast<uint8_t>(flags[i] & ~((~flags[i] & kClusterStart) << 1));
  }
  uint32_t notdef = 0;  // some glyph is the missing-glyph box
  for (size_t i = 0; i < n; ++i) notdef |= (s.glyphs[i] & 0xFFFFu) == 0;
  for (const ExtraGlyph& g : s.extra) notdef |= glyph_index(g.id) == 0;
  if (notdef) find_missing(chain, s);
  release_if_huge(s.tail_chars);
  release_if_huge(s.graphemes);
  return ParagraphBlock::bytes_for(n, s.extra.size(), text.size(), !s.levels.empty(),
                                   s.cluster_glyphs.size());
}

ParagraphBlock* write_paragraph(void* at, uint32_t font, std::string_view text,
                                const ShapingScratch& s) {
  auto* p = static_cast<ParagraphBlock*>(at);
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // A malformed byte decodes to U+FFFD, which takes three bytes: the sizes differ then.
  const bool well_formed = ascii || utf8_bytes(s.chars) == text.size();
  *p = ParagraphBlock{font,
                      static_cast<uint32_t>(s.advances.size()),
                      static_cast<uint32_t>(s.extra.size()),
                      static_cast<uint32_t>(s.cluster_glyphs.size()),
                      static_cast<uint32_t>(text.size()),
                      static_cast<uint32_t>(s.missing.size()),
                      {},
                      s.units_per_em,
                      0,
                      ascii,
                      well_formed,
                      s.itemized,
                      !s.levels.empty(),
                      s.paragraph_level};
  const size_t n = p->chars;
  if (n != 0) {  // an empty vector's data may be null, which memcpy must not see
    std::memcpy(p->advances(), s.advances.data(), n * sizeof(int32_t));
    std::memcpy(const_cast<uint32_t*>(p->glyphs()), s.glyphs.data(), n * sizeof(uint32_t));
    std::memcpy(p->flags(), s.flags.data(), n);
  }
  if (!s.extra.empty()) {
    std::memcpy(const_cast<ExtraGlyph*>(p->extras()), s.extra.data(),
                s.extra.size() * sizeof(ExtraGlyph));
  }
  if (!s.cluster_glyphs.empty()) {
    std::memcpy(const_cast<ClusterGlyph*>(p->cluster_glyph_records()), s.cluster_glyphs.data(),
                s.cluster_glyphs.size() * sizeof(ClusterGlyph));
  }
  size_t shown = 0;
  for (const char32_t c : s.missing) {
    const auto end = p->missing_first + shown;
    if (shown < std::size(p->missing_first) && std::find(p->missing_first, end, c) == end) {
      p->missing_first[shown++] = c;
    }
  }
  if (!text.empty()) std::memcpy(p->flags() + n, text.data(), text.size());
  if (!s.levels.empty()) std::memcpy(p->flags() + n + text.size(), s.levels.data(), n);
  return p;
}

void find_grapheme_starts(ParagraphBlock& p, BreakFinder& breaks, ShapingScratch& s) {
  if (p.graphemes_known) return;
  p.graphemes_known = 1;
  const size_t n = p.size();
  if (n == 0) return;
  const std::string_view text = p.text();
  uint8_t* flags = p.flags();
  for_each_run(text, n, [&](size_t begin, size_t end, std::string_view bytes) {
    breaks.grapheme_starts(bytes, end - begin, s.run_flags);
    flags[begin] |= kGraphemeStart;
    // Only where a HarfBuzz cluster starts too: a ligature of several graphemes stays whole.
    for (size_t i = begin + 1; i < end; ++i) {
      if (s.run_flags[i - begin] && (flags[i] & kClusterStart)) flags[i] |= kGraphemeStart;
    }
  });
}

}  // namespace tamsel::text
