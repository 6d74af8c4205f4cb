#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::text {

class ShapingFont;
class BreakFinder;
class Itemizer;

// A family's fonts in fallback order, each with its place among the engine's fonts: a glyph id
// carries that place above its 16 bits (kGlyphFontShift in text/layout.h), so the first font of the
// first family keeps its glyph ids as they are.
struct FontChain {
  std::vector<ShapingFont*> fonts;
  std::vector<uint32_t> engine_index;
};

// Characters are shaped and broken in runs of at most this many: HarfBuzz and ICU count in 32-bit
// integers. A longer paragraph loses kerning and break opportunities across run boundaries only.
inline constexpr size_t kMaxRunChars = size_t{1} << 24;

// Per-character flags of a shaped paragraph.
enum CharFlag : uint8_t {
  kClusterStart = 1,   // first character of a HarfBuzz cluster: carries its glyphs
  kBreakBefore = 2,    // a row may start here (UAX #14, where a HarfBuzz cluster starts)
  kGraphemeStart = 4,  // a grapheme and a HarfBuzz cluster start here (once graphemes_known)
  kWholePixel = 8,     // placed at the nearest whole pixel even with sub-pixel placement
  kSafeCut = 16,       // the text may end here: the glyphs before are those of the text cut here
  kWhiteSpace = 32,    // hanging_white_space
  // Only in paragraphs with right-to-left levels: what UAX #9's line rule L1 looks at.
  kBidiWhite = 64,       // white space, isolate or formatting character
  kBidiSeparator = 128,  // segment or paragraph separator
};

// A cluster's second and later glyph, in HarfBuzz's order: only whole-pixel advances (sub-pixel
// placement off) need it.
struct ExtraGlyph {
  uint32_t character;
  uint32_t id;
};

// One glyph of a cluster as HarfBuzz places it, in font units (the paragraph's): clusters in
// logical order, a cluster's glyphs in HarfBuzz's order, which is left to right on screen in either
// direction. Kept only for paragraphs where a cluster has several glyphs or a glyph an offset.
struct ClusterGlyph {
  uint32_t character;  // the cluster's first character
  uint32_t id;
  int32_t advance;
  int32_t x_offset;
  int32_t y_offset;  // upwards
};

// One paragraph (text between newlines) shaped once in font units, with its line-break
// opportunities: everything about it that does not depend on size or pixel ratio. It lives in one
// flat block: this header, per character its advance (units_per_em to the em, the cluster's sum on
// its first character, 0 on the others), first glyph id (kNoGlyph on further characters), then
// the extra glyphs, the cluster glyphs (when any cluster needs them), the flags, the paragraph's
// bytes, which are also its cache key, and, when it has
// right-to-left levels, each character's embedding level. Characters stay in logical order; rows
// are reordered for display when they are laid out.
struct ParagraphBlock {
  uint32_t font;  // the font chain
  uint32_t chars;
  uint32_t extra;
  uint32_t cluster_glyphs;  // 0: every cluster is its first glyph, without offsets
  uint32_t text_bytes;
  uint32_t missing;  // characters no font of the chain has
  char32_t missing_first[4];
  // The advances' unit: the font's units per em, or 2^16 to the em when fonts of different units
  // per em share the paragraph.
  uint32_t units_per_em;
  uint8_t graphemes_known;
  uint8_t ascii;        // every byte below 0x80: character i is byte i
  uint8_t well_formed;  // valid UTF-8: the bytes are the characters' own encoding
  uint8_t itemized;     // shaped in more than one run (of fonts, scripts or directions)
  uint8_t has_levels;   // some embedding level is odd: levels() holds them
  uint8_t paragraph_level;

  int32_t* advances() { return reinterpret_cast<int32_t*>(this + 1); }
  const int32_t* advances() const { return reinterpret_cast<const int32_t*>(this + 1); }
  const uint32_t* glyphs() const { return reinterpret_cast<const uint32_t*>(advances() + chars); }
  const ExtraGlyph* extras() const { return reinterpret_cast<const ExtraGlyph*>(glyphs() + chars); }
  const ClusterGlyph* cluster_glyph_records() const {
    return reinterpret_cast<const ClusterGlyph*>(extras() + extra);
  }
  const uint8_t* flags() const {
    return reinterpret_cast<const uint8_t*>(cluster_glyph_records() + cluster_glyphs);
  }
  uint8_t* flags() { return const_cast<uint8_t*>(std::as_const(*this).flags()); }
  std::string_view text() const {
    return {reinterpret_cast<const char*>(flags() + chars), text_bytes};
  }
  const uint8_t* levels() const { return flags() + chars + text_bytes; }

  size_t size() const { return chars; }
  bool has(size_t i, CharFlag f) const { return (flags()[i] & f) != 0; }
  bool cluster_start(size_t i) const { return has(i, kClusterStart); }
  std::span<const ExtraGlyph> extra_glyphs() const { return {extras(), extra}; }
  std::span<const ClusterGlyph> glyph_run() const {
    return {cluster_glyph_records(), cluster_glyphs};
  }

  static size_t bytes_for(size_t chars, size_t extra, size_t text_bytes, bool levels = false,
                          size_t cluster_glyphs = 0) {
    return sizeof(ParagraphBlock) + chars * (sizeof(int32_t) + sizeof(uint32_t) + 1) +
           extra * sizeof(ExtraGlyph) + cluster_glyphs * sizeof(ClusterGlyph) + text_bytes +
           (levels ? chars : 0);
  }
};
static_assert(sizeof(ParagraphBlock) % 4 == 0);

// What shaping one paragraph gives before it is written into its block. Reused between paragraphs.
struct ShapingScratch {
  std::vector<char32_t> chars;
  std::vector<int32_t> advances;
  std::vector<uint32_t> glyphs;
  std::vector<uint8_t> flags;
  std::vector<ExtraGlyph> extra;
  std::vector<ClusterGlyph> cluster_glyphs;  // kept once some cluster needs them (keeps_glyphs)
  bool keeps_glyphs = false;
  std::vector<char32_t> missing;  // characters no font has, in text order
  std::vector<uint8_t> run_flags;
  std::vector<char32_t> tail_chars;  // a donor's text after the paragraph's
  std::vector<uint8_t> graphemes;    // grapheme starts, for font fallback
  // Set by shape_paragraph for write_paragraph.
  uint32_t units_per_em = 0;
  bool itemized = false;
  std::span<const uint8_t> levels;  // the itemizer's; empty without right-to-left levels
  uint8_t paragraph_level = 0;

  // Frees what a huge paragraph left behind.
  void trim();
};

// Shapes and breaks `text` into `scratch`; returns the bytes its block needs. `donor`, when given,
// is a paragraph shaped before whose text may start with `text`: where HarfBuzz said the donor may
// be cut at the end of `text`, its glyphs are taken instead of shaping again (a label after its
// own trailing white space was trimmed).
// A paragraph in one font and one left-to-right script is one run; any other is split by font,
// script and direction (Itemizer) and each run shaped on its own. Glyph ids carry their font's
// place among the engine's fonts.
size_t shape_paragraph(std::string_view text, const FontChain& chain, BreakFinder& breaks,
                       Itemizer& itemizer, ShapingScratch& scratch,
                       const ParagraphBlock* donor = nullptr);

// Paragraphs of at least this many bytes are worth remembering as donors.
inline constexpr size_t kDonorBytes = size_t{1} << 15;

// Writes the block of the paragraph last shaped into `scratch` at `at` (bytes_for its sizes).
ParagraphBlock* write_paragraph(void* at, uint32_t font, std::string_view text,
                                const ShapingScratch& scratch);

// Sets the grapheme-start flags unless already known.
void find_grapheme_starts(ParagraphBlock& paragraph, BreakFinder& breaks, ShapingScratch& scratch);

}  // namespace tamsel::text
