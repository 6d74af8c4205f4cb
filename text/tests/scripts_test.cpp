// Paragraphs beyond one font and one left-to-right script, with Debian's Noto fonts: each run
// against HarfBuzz shaping it on its own (with the paragraph around it as context), and each row's
// display order against UAX #9's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "noto_fonts.h"
#include "paint/font.h"
#include "test_support.h"
#include "text/engine.h"
#include "text/testing/bare_roboto.h"

namespace tamsel::text {
namespace {

struct ExpectedRun {
  size_t chars;
  const char* font;
  const char* script;  // ISO 15924
  bool rtl;
};
// Characters in display order, left to right: logical indices from `first` to `last`, either way.
struct Span {
  size_t first, last;
};

class ScriptsTest : public ::testing::Test {
 protected:
  // Checks every glyph of the paragraph's rows against HarfBuzz shaping `runs` and every row's
  // display order against `visual` (one list per row).
  void check(const std::string& text, float wrap, const std::vector<ExpectedRun>& runs,
             const std::vector<std::vector<Span>>& visual) {
    constexpr float kSize = 20.0f;
    const auto layout = engine_.layout(request(text, kSize, wrap), 1.0f);
    std::vector<char32_t> decoded;
    base::decode_utf8(text, decoded);
    const std::u32string paragraph(decoded.begin(), decoded.end());

    std::vector<Glyph> glyphs;  // logical order, every row
    std::vector<size_t> row_of;
    for (size_t r = 0; r < layout->rows.size(); ++r) {
      for (const Glyph& g : layout->rows[r].glyphs) {
        glyphs.push_back(g);
        row_of.push_back(r);
      }
    }
    ASSERT_EQ(glyphs.size(), paragraph.size());
    std::vector<bool> cluster_start(paragraph.size(), false);
    size_t begin = 0;
    for (const ExpectedRun& run : runs) {
      SCOPED_TRACE("run at " + std::to_string(begin));
      const size_t end = begin + run.chars;
      ASSERT_LE(end, paragraph.size());
      const Shaped want = shape_run(paragraph, begin, end, noto(run.font), run.script, run.rtl);
      for (size_t i = begin; i < end; ++i) {
        SCOPED_TRACE("character " + std::to_string(i));
        cluster_start[i] = want.cluster_start[i];
        if (!want.cluster_start[i]) {
          EXPECT_EQ(glyphs[i].id, kNoGlyph);
          EXPECT_EQ(glyphs[i].advance, 0.0f);
          continue;
        }
        EXPECT_EQ(engine_.font_name(glyphs[i].id), run.font);
        EXPECT_EQ(glyph_index(glyphs[i].id), want.glyph[i]);
        EXPECT_NE(want.glyph[i], 0u) << "the font lacks the character";
        EXPECT_NEAR(glyphs[i].advance, want.advance[i] * double{kSize} / want.upem, 1e-4);
      }
      begin = end;
    }
    EXPECT_EQ(begin, paragraph.size()) << "the runs cover the paragraph";

    ASSERT_EQ(layout->rows.size(), visual.size());
    for (size_t r = 0; r < visual.size(); ++r) {
      SCOPED_TRACE("row " + std::to_string(r));
      std::vector<size_t> want;
      for (const Span s : visual[r]) {
        for (size_t i = s.first;; i = s.first <= s.last ? i + 1 : i - 1) {
          if (cluster_start[i]) want.push_back(i);
          if (i == s.last) break;
        }
      }
      std::vector<size_t> got;
      for (size_t i = 0; i < glyphs.size(); ++i) {
        if (row_of[i] == r && cluster_start[i]) got.push_back(i);
      }
      std::stable_sort(got.begin(), got.end(),
                       [&](size_t a, size_t b) { return glyphs[a].x < glyphs[b].x; });
      EXPECT_EQ(got, want);
      // Glyphs abut from the row's start: each starts where the one to its left ends.
      const float row_width = layout->rows[r].width;
      for (size_t k = 0; k + 1 < got.size(); ++k) {
        EXPECT_NEAR(glyphs[got[k]].x + glyphs[got[k]].advance, glyphs[got[k + 1]].x, 1.0);
      }
      if (!got.empty()) {
        EXPECT_NEAR(glyphs[got.back()].x + glyphs[got.back()].advance, row_width, 1.0);
      }
    }
  }

  Options options_;
  Engine engine_{options_, noto_collection()};
};

TEST_F(ScriptsTest, RunsAreShapedPerFontScriptAndDirectionAndRowsShowInUax9Order) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<ExpectedRun> runs;
    std::vector<Span> visual;
  };
  const Case cases[] = {
      {"Latin", "Hello, world", {{12, "sans", "Latn", false}}, {{0, 11}}},
      // Every letter joins: the glyphs are HarfBuzz's contextual forms.
      {"Arabic with joining",
       "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",
       {{13, "arabic", "Arab", true}},
       {{12, 0}}},
      // European digits inside a right-to-left paragraph keep their order (level 2). The Hebrew
      // font has no digits; the space after them stays in the font they came from.
      {"Hebrew with numbers",
       "\u05E9\u05DC\u05D5\u05DD 123 \u05E2\u05D5\u05DC\u05DD",
       {{5, "hebrew", "Hebr", true},
        {3, "sans", "Hebr", false},
        {1, "sans", "Hebr", true},
        {4, "hebrew", "Hebr", true}},
       {{12, 8}, {5, 7}, {4, 0}}},
      // The space after the Arabic word joins its script and font, at the paragraph's level.
      {"Latin and Arabic",
       "Open \u0645\u0631\u062D\u0628\u0627 file",
       {{5, "sans", "Latn", false},
        {5, "arabic", "Arab", true},
        {1, "arabic", "Arab", false},
        {4, "sans", "Latn", false}},
       {{0, 4}, {9, 5}, {10, 14}}},
      // Conjuncts and vowel signs: several characters to a cluster.
      {"Devanagari",
       "\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E",
       {{13, "devanagari", "Deva", false}},
       {{0, 12}}},
      // Han, Hiragana and Katakana are three scripts of one font.
      {"Japanese",
       "\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8",
       {{3, "cjk", "Hani", false}, {1, "cjk", "Hira", false}, {4, "cjk", "Kana", false}},
       {{0, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c.text, INFINITY, c.runs, {c.visual});
  }
}

TEST_F(ScriptsTest, ARightToLeftLabelWrapsInReadingOrderAndEachRowShowsRightToLeft) {
  // Three words, wrapped so that each takes a row: breaking goes by reading order, so the first
  // word is the first row, and each row reads from its right edge. The space that ends a row is
  // drawn at its left end (UAX #9's L1 leaves it at the paragraph's level).
  const std::string text =
      "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 "
      "\u0627\u0644\u062C\u0645\u064A\u0644";
  check(text, 60.0f, {{20, "arabic", "Arab", true}}, {{{5, 0}}, {{13, 6}}, {{19, 14}}});
  const auto layout = engine_.layout(request(text, 20.0f, 60.0f), 1.0f);
  ASSERT_EQ(layout->rows.size(), 3u);
  EXPECT_EQ(layout->rows[0].text, "\u0645\u0631\u062D\u0628\u0627 ");
  EXPECT_EQ(layout->rows[2].text, "\u0627\u0644\u062C\u0645\u064A\u0644");
  for (const LayoutRow& row : layout->rows) {
    // The row's first character in reading order is its rightmost glyph.
    const float first_x = row.glyphs[0].x;
    for (const Glyph& g : row.glyphs) EXPECT_LE(g.x, first_x);
    EXPECT_GE(row.glyphs.back().x, 0.0f);
  }
}

TEST(FontFallbackTest, TheSecondFontSuppliesWhatTheFirstLacks) {
  // Roboto has no Hebrew; Noto Sans Hebrew (1000 units to the em against Roboto's 2048) has.
  const NotoFont& hebrew = noto("hebrew");
  FontCollection fonts = roboto_collection();
  fonts.add_font("hebrew", FontData{font_bytes(hebrew.path), 0, {}});
  fonts.set_family(FontFamily::Proportional, {"roboto", "missing", "hebrew"});
  Engine engine(Options{}, std::move(fonts));
  Engine alone(Options{}, roboto_collection());
  const std::string text = "AV \u05E9\u05DC\u05D5\u05DD";
  const auto layout = engine.layout(request(text, 20.0f), 1.0f);
  const auto lone = alone.layout(request(text, 20.0f), 1.0f);
  const RowGlyphs glyphs = layout->rows[0].glyphs;
  ASSERT_EQ(glyphs.size(), 7u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(engine.font_name(glyphs[i].id), "roboto");
    EXPECT_EQ(glyphs[i].id, lone->rows[0].glyphs[i].id);  // kerned "AV" as Roboto alone gives it
    EXPECT_EQ(glyphs[i].advance, lone->rows[0].glyphs[i].advance);
  }
  const Shaped want = shape_run(U"AV \u05E9\u05DC\u05D5\u05DD", 3, 7, hebrew, "Hebr", true);
  for (size_t i = 3; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lone->rows[0].glyphs[i].id, 0u) << "Roboto alone draws the missing glyph";
    EXPECT_EQ(engine.font_name(glyphs[i].id), "hebrew");
    EXPECT_EQ(glyph_index(glyphs[i].id), want.glyph[i]);
    EXPECT_NEAR(glyphs[i].advance, want.advance[i] * 20.0 / want.upem, 1e-3);
    const GlyphImage* image = engine.glyph_image(glyphs[i].id, 20.0f, glyphs[i].quarter);
    ASSERT_NE(image, nullptr);
    EXPECT_GT(image->width, 0);
  }
  // Right to left after the Latin: the word's first letter is its rightmost.
  EXPECT_GT(glyphs[3].x, glyphs[6].x);
  EXPECT_NEAR(glyphs[2].x + glyphs[2].advance, glyphs[6].x, 1.0);
  // Rows keep the first font's metrics.
  EXPECT_EQ(layout->rows[0].height, lone->rows[0].height);
}

TEST(FontFallbackTest, CharactersNoFontHasAreCountedPerLayout) {
  FontCollection fonts = roboto_collection();
  fonts.add_font("cjk", FontData{font_bytes(noto("cjk").path), 0, {}});
  fonts.set_family(FontFamily::Proportional, {"roboto", "cjk"});
  Engine chain(Options{}, std::move(fonts));
  Engine alone(Options{}, roboto_collection());
  struct Case {
    const char* name;
    Engine& engine;
    std::string text;
    size_t count;
    std::u32string first;
  };
  const Case cases[] = {
      // HarfBuzz composes "a" and U+0301 into Roboto's "á".
      {"all there", alone, "Office a\u0301", 0, U""},
      // Roboto has neither U+1E8B nor the U+0307 it decomposes into: a box and a dot below.
      {"a letter without its parts", alone, "\u1E8B\u0323", 1, U"\u1E8B"},
      // Controls and joiners draw nothing of their own: a tab, a zero-width joiner.
      {"nothing to draw", alone, "a\tb\u200Dc", 0, U""},
      {"Han without its font", alone, "\u65E5\u672C \u65E5", 3, U"\u65E5\u672C"},
      {"emoji without any", chain, "\u65E5\U0001F600 \U0001F600\u200D\U0001F4BB", 3,
       U"\U0001F600\U0001F4BB"},
      // Counted over every paragraph; the first few distinct ones in text order.
      {"paragraphs", alone, "\u0905\u0906\n\u0907\u0908\u0909\n\u0905", 6,
       U"\u0905\u0906\u0907\u0908"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutRequest r = request(c.text, 20.0f, 10.0f);
    r.break_on_newline = true;
    const auto layout = c.engine.layout(r, 1.0f);
    EXPECT_EQ(layout->missing_characters(), c.count);
    EXPECT_EQ(std::u32string(layout->first_missing().begin(), layout->first_missing().end()),
              c.first);
  }
}

TEST(FontFallbackTest, AFontThatCannotBeReadStopsTheEngineWithItsName) {
  const std::vector<std::byte> not_a_font(4096, std::byte{'x'});
  struct Case {
    const char* name;
    std::span<const std::byte> bytes;
    uint32_t face_index;
    const char* message;
  };
  const Case cases[] = {
      {"notes.txt", not_a_font, 0, "^font notes\\.txt: not a font file\n$"},
      {"cjk.ttc", font_bytes(noto("cjk").path), 99,
       "^font cjk\\.ttc: no face 99 \\(the file holds [0-9]+\\)\n$"},
      {"sans.ttf", font_bytes(noto("sans").path), 1,
       "^font sans\\.ttf: no face 1 \\(the file holds 1\\)\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bad fallback font stops the engine as a bad first font does: every font is read at once.
    FontCollection fonts = roboto_collection();
    fonts.add_font(c.name, FontData{c.bytes, c.face_index, {}});
    fonts.set_family(FontFamily::Proportional, {"roboto", c.name});
    EXPECT_EXIT(Engine(Options{}, std::move(fonts)), ::testing::ExitedWithCode(101), c.message);
  }
}

}  // namespace
}  // namespace tamsel::text
