// Clusters of several characters or glyphs and right-to-left rows, checked against HarfBuzz
// shaping each run on its own, ICU's UAX #9 display order and FreeType rendering HarfBuzz's
// glyphs: every glyph drawn where the shaper puts it, no row starting inside a cluster, and each
// row placed and measured by the placement rule in display order.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <gtest/gtest.h>
#include <unicode/ubidi.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "noto_fonts.h"
#include "paint/font.h"
#include "test_support.h"
#include "text/engine.h"
#include "text/rules.h"

namespace tamsel::text {
namespace {

// One run of a paragraph as the engine should itemize it.
struct ShapedRun {
  size_t chars;
  const char* font;    // a Noto font's name, or "roboto"
  const char* script;  // ISO 15924
  bool rtl;
};

std::span<const std::byte> bytes_of(const std::string& font) {
  return font == "roboto" ? std::span<const std::byte>(paint::ROBOTO)
                          : std::span<const std::byte>(font_bytes(noto(font).path));
}

Shaped shape(const std::u32string& paragraph, size_t begin, size_t end, const ShapedRun& run) {
  if (std::string(run.font) != "roboto") {
    return shape_run(paragraph, begin, end, noto(run.font), run.script, run.rtl);
  }
  const testing::HbFont roboto = testing::roboto_font();
  return shape_run(paragraph, begin, end, roboto.get(), run.script, run.rtl);
}

// CJK characters sit on the nearest whole pixel even with sub-pixel placement.
bool whole_pixel_char(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x2B740 && c <= 0x2B81F);
}

// The paragraph as HarfBuzz shapes its runs: per character its cluster's advance (font units, on
// the cluster's first character), and per cluster its glyphs in HarfBuzz's order with their font.
struct Reference {
  std::u32string chars;
  std::vector<bool> cluster_start;
  std::vector<int64_t> advance;
  struct Glyph {
    std::string font;
    uint32_t id;
    int advance, x_offset, y_offset;
  };
  std::map<size_t, std::vector<Glyph>> cluster_glyphs;
  int upem = 0;
  bool rtl = false;
};

Reference reference(const std::string& text, const std::vector<ShapedRun>& runs) {
  Reference ref;
  std::vector<char32_t> decoded;
  base::decode_utf8(text, decoded);
  ref.chars.assign(decoded.begin(), decoded.end());
  const size_t n = ref.chars.size();
  ref.cluster_start.assign(n, false);
  ref.advance.assign(n, 0);
  size_t begin = 0;
  for (const ShapedRun& run : runs) {
    const size_t end = begin + run.chars;
    EXPECT_LE(end, n) << "the runs cover more than the paragraph";
    if (end > n) return ref;
    const Shaped s = shape(ref.chars, begin, end, run);
    EXPECT_TRUE(ref.upem == 0 || ref.upem == s.upem) << "one unit per em in every run";
    ref.upem = s.upem;
    ref.rtl = ref.rtl || run.rtl;
    for (size_t i = begin; i < end; ++i) {
      ref.cluster_start[i] = s.cluster_start[i];
      ref.advance[i] = s.advance[i];
    }
    for (const Shaped::HbGlyph& g : s.glyphs) {
      ref.cluster_glyphs[g.character].push_back(
          Reference::Glyph{run.font, g.id, g.advance, g.x_offset, g.y_offset});
    }
    begin = end;
  }
  EXPECT_EQ(begin, n) << "the runs cover the paragraph";
  return ref;
}

// The display order of characters [s, e) of the paragraph (indices into it), by ICU's UAX #9
// with its line rules. Characters beyond the BMP are not used with right-to-left text here.
std::vector<size_t> display_order(const Reference& ref, size_t s, size_t e) {
  std::vector<size_t> order(e - s);
  std::iota(order.begin(), order.end(), s);
  if (!ref.rtl) return order;
  std::u16string utf16;
  for (const char32_t c : ref.chars) {
    EXPECT_LE(c, 0xFFFFu);
    utf16 += static_cast<char16_t>(c);
  }
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* para = ubidi_open();
  UBiDi* line = ubidi_open();
  ubidi_setPara(para, reinterpret_cast<const UChar*>(utf16.data()),
                static_cast<int32_t>(utf16.size()), UBIDI_DEFAULT_LTR, nullptr, &status);
  ubidi_setLine(para, static_cast<int32_t>(s), static_cast<int32_t>(e), line, &status);
  std::vector<int32_t> map(e - s);
  ubidi_getVisualMap(line, map.data(), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  for (size_t v = 0; v < map.size(); ++v) order[v] = s + static_cast<size_t>(map[v]);
  ubidi_close(line);
  ubidi_close(para);
  return order;
}

// What one glyph should look like on a row: font, glyph, x within the row (points), y below the
// row's baseline (points) and its sub-pixel quarter.
struct Drawn {
  std::string font;
  uint32_t id = 0;
  float x = 0.0f;
  float y = 0.0f;
  int quarter = 0;
};

// A row as the contract gives it from the reference: each character's x, the width and the
// glyphs in display order.
struct ExpectedRow {
  std::vector<float> x;
  float width = 0.0f;
  std::vector<Drawn> glyphs;
};

ExpectedRow expected_row(const Reference& ref, size_t s, size_t e, bool cut, double size,
                         double ratio) {
  const double scale = size * ratio / ref.upem;
  int64_t units = std::accumulate(ref.advance.begin(), ref.advance.begin() + s, int64_t{0});
  const std::vector<size_t> order = display_order(ref, s, e);
  std::vector<double> pixel(e - s), advance(e - s);
  struct Placed {
    size_t character;
    const Reference::Glyph* glyph;
    double pixel;
    int quarter;
  };
  std::vector<Placed> placed;
  for (const size_t c : order) {
    const double before = static_cast<double>(units) * scale;
    const bool quarter = ref.cluster_start[c] && !whole_pixel_char(ref.chars[c]);
    pixel[c - s] = place_glyph(before, quarter).pixel;
    if (ref.cluster_start[c]) {
      int64_t within = units;
      for (const Reference::Glyph& g : ref.cluster_glyphs.at(c)) {
        const GlyphPlacement at =
            place_glyph(static_cast<double>(within + g.x_offset) * scale, quarter);
        placed.push_back(Placed{c, &g, at.pixel, at.quarter});
        within += g.advance;
      }
    }
    units += ref.advance[c];
    advance[c - s] = static_cast<double>(units) * scale - before;
  }
  ExpectedRow row;
  // A cut row starts at x 0 with its leftmost character; a paragraph's only row keeps its pen.
  const double shift = cut && s > 0 ? pixel[order.front() - s] : 0.0;
  for (size_t i = s; i < e; ++i)
    row.x.push_back(static_cast<float>((pixel[i - s] - shift) / ratio));
  const size_t right = order.back() - s;
  const double width = cut ? (pixel[right] + advance[right] - shift) / ratio
                           : static_cast<double>(units) * scale / ratio;
  row.width = static_cast<float>(std::round(width * 32.0) / 32.0);
  for (const Placed& p : placed) {
    row.glyphs.push_back(
        Drawn{p.glyph->font, p.glyph->id, static_cast<float>((p.pixel - shift) / ratio),
              static_cast<float>(std::round(-p.glyph->y_offset * scale) / ratio), p.quarter});
  }
  return row;
}

// The glyphs a picture draws for a row, in the order it draws them.
std::vector<Drawn> drawn(const Engine& engine, const LayoutRow& row) {
  std::vector<Drawn> out;
  for (const RunGlyph& g : row.run()) {
    out.push_back(Drawn{std::string(engine.font_name(g.id)), glyph_index(g.id), g.x,
                        g.y - row.glyphs.y(), g.quarter});
  }
  return out;
}

// FreeType rendering one font's glyphs without hinting at a whole number of pixels to the em.
class FtRenderer {
 public:
  FtRenderer() { FT_Init_FreeType(&library_); }
  ~FtRenderer() {
    for (auto& [name, face] : faces_) FT_Done_Face(face);
    FT_Done_FreeType(library_);
  }
  FtRenderer(const FtRenderer&) = delete;
  FtRenderer& operator=(const FtRenderer&) = delete;

  // Adds the glyph's ink with its pen at (pen_x + quarter / 4, baseline), brightest ink winning.
  void draw(const std::string& font, uint32_t id, int ppem, int pen_x, int quarter, int baseline,
            std::vector<uint8_t>& canvas, int width, int height) {
    FT_Face face = face_of(font);
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(ppem));
    ASSERT_EQ(FT_Load_Glyph(face, id, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
    FT_Outline_Translate(&face->glyph->outline, quarter * 16, 0);
    ASSERT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL), 0);
    const FT_Bitmap& b = face->glyph->bitmap;
    for (int r = 0; r < static_cast<int>(b.rows); ++r) {
      for (int c = 0; c < static_cast<int>(b.width); ++c) {
        const int x = pen_x + face->glyph->bitmap_left + c;
        const int y = baseline - face->glyph->bitmap_top + r;
        ASSERT_TRUE(x >= 0 && x < width && y >= 0 && y < height) << "ink off the canvas";
        uint8_t& pixel = canvas[static_cast<size_t>(y * width + x)];
        pixel = std::max(pixel, b.buffer[r * b.pitch + c]);
      }
    }
  }

 private:
  FT_Face face_of(const std::string& font) {
    auto [it, added] = faces_.try_emplace(font, nullptr);
    if (added) {
      const std::span<const std::byte> bytes = bytes_of(font);
      FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(bytes.data()),
                         static_cast<FT_Long>(bytes.size()), 0, &it->second);
    }
    return it->second;
  }

  FT_Library library_ = nullptr;
  std::map<std::string, FT_Face> faces_;
};

class ClustersTest : public ::testing::Test {
 protected:
  // Lays `text` out and checks each row against the reference: no row starts inside a cluster;
  // every character's x and the row's width follow the placement rule in display order; the
  // glyphs drawn are HarfBuzz's, at its positions. With `ink`, the row's pixels drawn from the
  // engine's glyph images are FreeType's rendering of HarfBuzz's glyphs, within one level.
  void check(Engine& engine, const std::string& text, const std::vector<ShapedRun>& runs,
             float size, float wrap, float ratio, bool ink) {
    const Reference ref = reference(text, runs);
    const auto layout = engine.layout(request(text, size, wrap), ratio);
    const bool cut = layout->rows.size() > 1;
    size_t s = 0;
    for (size_t r = 0; r < layout->rows.size(); ++r) {
      SCOPED_TRACE("row " + std::to_string(r));
      const LayoutRow row = layout->rows[r];
      const size_t e = s + row.glyphs.size();
      ASSERT_LE(e, ref.chars.size());
      if (e == s) continue;
      EXPECT_TRUE(ref.cluster_start[s]) << "the row starts inside a cluster";
      const ExpectedRow want = expected_row(ref, s, e, cut, size, ratio);
      EXPECT_EQ(std::vector<float>(row.glyphs.x().begin(), row.glyphs.x().end()), want.x);
      EXPECT_EQ(row.width, want.width);
      const std::vector<Drawn> got = drawn(engine, row);
      ASSERT_EQ(got.size(), want.glyphs.size()) << "glyphs drawn";
      for (size_t g = 0; g < got.size(); ++g) {
        SCOPED_TRACE("glyph " + std::to_string(g));
        EXPECT_EQ(got[g].font, want.glyphs[g].font);
        EXPECT_EQ(got[g].id, want.glyphs[g].id);
        EXPECT_EQ(got[g].x, want.glyphs[g].x);
        EXPECT_EQ(got[g].y, want.glyphs[g].y);
        EXPECT_EQ(got[g].quarter, want.glyphs[g].quarter);
      }
      if (ink) check_ink(engine, *layout, row, want, size * ratio, ratio);
      s = e;
    }
    EXPECT_EQ(s, ref.chars.size());
  }

  void check_ink(Engine& engine, const Layout& layout, const LayoutRow& row,
                 const ExpectedRow& want, float ppem, float ratio) {
    const int margin = static_cast<int>(2 * ppem);
    const int width = static_cast<int>(std::ceil(row.width * ratio)) + 2 * margin;
    const int height = 4 * margin;
    const int baseline = 2 * margin;
    std::vector<uint8_t> ours(static_cast<size_t>(width * height), 0);
    std::vector<uint8_t> theirs = ours;
    for (const RunGlyph& g : row.run()) {
      const GlyphImage* image = engine.glyph_image(g.id, layout.pixels_per_em, g.quarter);
      ASSERT_NE(image, nullptr);
      const AtlasView atlas = engine.atlas();
      const std::vector<uint8_t> pixels = image_pixels(atlas, *image);
      const int pen = static_cast<int>(std::lround(g.x * ratio)) + margin;
      const int line = baseline + static_cast<int>(std::lround((g.y - row.glyphs.y()) * ratio));
      for (int r = 0; r < image->height; ++r) {
        for (int c = 0; c < image->width; ++c) {
          const int x = pen + image->left + c;
          const int y = line - image->top + r;
          ASSERT_TRUE(x >= 0 && x < width && y >= 0 && y < height) << "ink off the canvas";
          uint8_t& pixel = ours[static_cast<size_t>(y * width + x)];
          pixel = std::max(pixel, pixels[static_cast<size_t>(r * image->width + c)]);
        }
      }
    }
    for (const Drawn& g : want.glyphs) {
      renderer_.draw(g.font, g.id, static_cast<int>(ppem),
                     static_cast<int>(std::lround(g.x * ratio)) + margin, g.quarter,
                     baseline + static_cast<int>(std::lround(g.y * ratio)), theirs, width, height);
    }
    int worst = 0;
    size_t inked = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      worst = std::max(worst, std::abs(int{ours[i]} - int{theirs[i]}));
      inked += theirs[i] != 0;
    }
    EXPECT_LE(worst, 1) << "ink differs";
    EXPECT_GT(inked, 0u);
  }

  FtRenderer renderer_;
};

Options linear_options() {
  Options o;
  o.coverage_to_alpha = CoverageToAlpha::Linear;  // FreeType's own grey levels
  return o;
}

TEST_F(ClustersTest, EveryGlyphOfEveryClusterIsDrawnAsTheShaperPlacesIt) {
  Engine engine(linear_options(),
                noto_collection({"sans", "arabic", "hebrew", "devanagari", "cjk", "thai"}));
  struct Case {
    const char* name;
    const char* text;
    std::vector<ShapedRun> runs;
    float wrap;
  };
  // No emoji font is installed by install-deps (Noto Color Emoji is a bitmap font, which the
  // atlas does not render), so emoji sequences are only wrapped below, not drawn.
  const Case cases[] = {
      // Conjuncts, vowel signs drawn before their consonant, nasal marks above.
      {"Devanagari",
       "\u0939\u091f\u093e\u0928\u093e \u091a\u093e\u0939\u0924\u0947 \u0939\u0948\u0902? "
       "\u092f\u0939 \u0915\u094d\u0930\u093f\u092f\u093e",
       {{26, "devanagari", "Deva", false}},
       INFINITY},
      {"Devanagari wrapped",
       "\u0939\u091f\u093e\u0928\u093e \u091a\u093e\u0939\u0924\u0947 \u0939\u0948\u0902? "
       "\u092f\u0939 \u0915\u094d\u0930\u093f\u092f\u093e",
       {{26, "devanagari", "Deva", false}},
       70.0f},
      {"Arabic with vowel marks",
       "\u0645\u064e\u0631\u0652\u062d\u064e\u0628\u064b\u0627 "
       "\u0628\u0650\u0643\u064f\u0645\u0652",
       {{16, "arabic", "Arab", true}},
       INFINITY},
      {"Arabic with vowel marks wrapped",
       "\u0645\u064e\u0631\u0652\u062d\u064e\u0628\u064b\u0627 "
       "\u0628\u0650\u0643\u064f\u0645\u0652",
       {{16, "arabic", "Arab", true}},
       40.0f},
      {"Hebrew with points",
       "\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd \u05e2\u05d5\u05b9\u05dc\u05b8\u05dd",
       {{14, "hebrew", "Hebr", true}},
       40.0f},
      {"Thai",
       "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22\u0e17\u0e35\u0e48\u0e2a\u0e27\u0e22",
       {{13, "thai", "Thai", false}},
       INFINITY},
      // No precomposed glyph: base and marks, the marks placed by the font's anchors.
      {"Latin with stacked marks",
       "q\u0301 x\u0307\u0323 e\u0328\u0301",
       {{10, "sans", "Latn", false}},
       INFINITY},
  };
  for (const float ratio : {1.0f, 2.0f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at pixel ratio " + std::to_string(ratio));
      check(engine, c.text, c.runs, 20.0f, c.wrap, ratio, true);
    }
  }
}

TEST_F(ClustersTest, NoRowStartsInsideAClusterAtWidthsNarrowerThanOneCharacter) {
  Engine roboto(Options{}, roboto_collection());
  Engine noto_engine(Options{}, noto_collection({"sans", "arabic", "devanagari", "cjk"}));
  struct Case {
    const char* name;
    Engine& engine;
    const char* text;
    std::vector<ShapedRun> runs;
    float size;
    float wrap;
  };
  const Case cases[] = {
      // HarfBuzz's "ffi" ligature is one cluster of three characters: its row is "ffi".
      {"ffi ligature", roboto, "office", {{6, "roboto", "Latn", false}}, 115.0f, 57.0f},
      {"fl and ff ligatures", roboto, "fluffier", {{8, "roboto", "Latn", false}}, 20.0f, 1.0f},
      {"ligatures at zero width",
       roboto,
       "affluent office",
       {{15, "roboto", "Latn", false}},
       20.0f,
       0.0f},
      {"Devanagari conjuncts",
       noto_engine,
       "\u0915\u094d\u0937\u0924\u094d\u0930\u093f\u092f",
       {{8, "devanagari", "Deva", false}},
       20.0f,
       1.0f},
      {"Devanagari vowel signs",
       noto_engine,
       "\u092e\u0941\u091d\u0947 \u0939\u0948\u0902",
       {{8, "devanagari", "Deva", false}},
       20.0f,
       1.0f},
      {"lam-alef",
       noto_engine,
       "\u0644\u0627 \u0625\u0644\u0647",
       {{6, "arabic", "Arab", true}},
       20.0f,
       1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c.engine, c.text, c.runs, c.size, c.wrap, 1.0f, false);
  }
  // Without an emoji font the sequences are missing glyphs, one cluster per character to
  // HarfBuzz, but the grapheme cluster still holds them on one row.
  const auto emoji = noto_engine.layout(
      request("\U0001F469\u200D\U0001F4BB\U0001F1EF\U0001F1F5", 20.0f, 1.0f), 1.0f);
  EXPECT_EQ(row_texts(*emoji),
            (std::vector<std::u32string>{U"\U0001F469\u200D\U0001F4BB", U"\U0001F1EF\U0001F1F5"}));
}

TEST_F(ClustersTest, RightToLeftRowsArePlacedAndMeasuredInDisplayOrder) {
  Engine engine(Options{}, noto_collection({"sans", "arabic", "hebrew", "cjk"}));
  struct Case {
    const char* name;
    const char* text;
    std::vector<ShapedRun> runs;
    float wrap;
  };
  const Case cases[] = {
      {"Hebrew words",
       "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d1\u05e8\u05d9\u05ea",
       {{10, "hebrew", "Hebr", true}},
       40.0f},
      // The row "ひ " shows its space at its left: the space is the leftmost glyph, at x 0.
      {"Hebrew with Hiragana",
       "\u05d0 \u3072 \u05d2\u05d3",
       {{2, "hebrew", "Hebr", true},
        {1, "cjk", "Hira", false},
        {1, "cjk", "Hira", true},
        {2, "hebrew", "Hebr", true}},
       20.0f},
      // Arabic-Indic digits alone open a right-to-left level (AN): the numbers swap sides.
      {"Arabic-Indic digits",
       "\u0661\u0662 \u0663\u0664",
       {{2, "arabic", "Arab", false}, {1, "arabic", "Arab", true}, {2, "arabic", "Arab", false}},
       INFINITY},
      {"Arabic words",
       "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",
       {{13, "arabic", "Arab", true}},
       45.0f},
  };
  for (const float ratio : {1.0f, 1.5f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at pixel ratio " + std::to_string(ratio));
      check(engine, c.text, c.runs, 20.0f, c.wrap, ratio, false);
    }
  }
}

TEST(GlyphRunTest, ALayoutWrittenInPlaceIsLeftAsItWasByTheNextLayouts) {
  // A one-paragraph layout's rows and glyph run go straight into its cached block; a layout of
  // several paragraphs gathers its own in scratch first, which an earlier one of those sized.
  // None may write into a block already cached.
  Engine engine(Options{}, noto_collection({"sans", "hebrew"}));
  const LayoutRequest gathered = request("ab\nq\u0301 \u05D0\u05D1 cd x\u0323", 20.0f);
  const LayoutRequest in_place = request("q\u0301 x\u0323 \u05E9\u05B8", 20.0f);
  engine.layout(gathered, 1.0f);
  const auto kept = engine.layout(in_place, 1.0f);
  engine.layout(request("\n\u05E9\u05DC\u05D5\u05DD \u05E2", 20.0f), 1.0f);
  EXPECT_EQ(*engine.layout(in_place, 1.0f), *kept);
}

TEST(GlyphRunTest, JustifiedRowsMoveEveryGlyphWithItsCharacter) {
  // Justification moves characters by whole pixels: each glyph of a cluster, the marks included,
  // keeps its place against the character it belongs to.
  Engine engine(Options{}, roboto_collection());
  LayoutRequest plain = request("q\u0301 ab x\u0323 cd q\u0301 ef gh ij", 20.0f, 70.0f);
  LayoutRequest justified = plain;
  justified.justify = true;
  const auto a = engine.layout(plain, 1.0f);
  const auto b = engine.layout(justified, 1.0f);
  ASSERT_EQ(a->rows.size(), b->rows.size());
  ASSERT_GT(a->rows.size(), 1u);
  bool moved = false;
  for (size_t r = 0; r < a->rows.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    const LayoutRow ra = a->rows[r], rb = b->rows[r];
    const auto ga = std::vector<RunGlyph>(ra.run().begin(), ra.run().end());
    const auto gb = std::vector<RunGlyph>(rb.run().begin(), rb.run().end());
    ASSERT_EQ(ga.size(), gb.size());
    for (size_t g = 0; g < ga.size(); ++g) {
      const size_t c = ga[g].character;
      EXPECT_EQ(gb[g].x - rb.glyphs[c].x, ga[g].x - ra.glyphs[c].x);
      moved = moved || gb[g].x != ga[g].x;
    }
  }
  EXPECT_TRUE(moved) << "justification moved some glyph";
}

}  // namespace
}  // namespace tamsel::text
