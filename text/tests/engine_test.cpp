#include "text/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "test_support.h"
#include "text/testing/bare_roboto.h"

namespace tamsel::text {
namespace {

// HarfBuzz's own pen positions (font units) before each glyph and after the last, straight from
// the font, as a reference independent of the engine.
std::vector<int> reference_pens(const char* text, unsigned* glyph_count = nullptr) {
  const testing::HbFont font = testing::roboto_font();
  const testing::HbBuffer buffer = testing::buffer();
  hb_buffer_add_utf8(buffer.get(), text, -1, 0, -1);
  hb_buffer_guess_segment_properties(buffer.get());
  hb_shape(font.get(), buffer.get(), nullptr, 0);
  unsigned n = 0;
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer.get(), &n);
  std::vector<int> pens{0};
  for (unsigned i = 0; i < n; ++i) pens.push_back(pens.back() + pos[i].x_advance);
  if (glyph_count != nullptr) *glyph_count = n;
  return pens;
}

class EngineTest : public ::testing::Test {
 protected:
  Options options_;
  Engine engine_{options_, roboto_collection()};
};

TEST_F(EngineTest, GlyphsSitAtQuarterPixelsOfTheLinearPen) {
  const char* text = "AVATAR Wave To";  // no ligatures: one glyph per character
  const std::vector<int> pens = reference_pens(text);
  for (const float ratio : {1.0f, 2.0f}) {
    for (const float size : {7.0f, 13.0f, 14.3f, 48.0f}) {
      SCOPED_TRACE(std::to_string(size) + " at " + std::to_string(ratio));
      const auto layout = engine_.layout(request(text, size), ratio);
      ASSERT_EQ(layout->rows.size(), 1u);
      const auto& glyphs = layout->rows[0].glyphs;
      ASSERT_EQ(glyphs.size() + 1, pens.size());
      for (size_t i = 0; i < glyphs.size(); ++i) {
        const double pen = pens[i] * static_cast<double>(size) * ratio / 2048.0;
        const double n = std::floor(pen + 0.125);
        EXPECT_EQ(glyphs[i].x * ratio, n) << i;
        EXPECT_EQ(glyphs[i].quarter, static_cast<int>(std::floor((pen + 0.125 - n) * 4.0))) << i;
      }
      const double whole = pens.back() * static_cast<double>(size) / 2048.0;
      EXPECT_EQ(layout->rows[0].width, std::round(whole * 32.0) / 32.0);
    }
  }
}

TEST_F(EngineTest, FurtherCharactersOfALigatureHaveZeroAdvanceOnAWholePixel) {
  unsigned glyph_count = 0;
  const std::vector<int> pens = reference_pens("office", &glyph_count);
  ASSERT_EQ(glyph_count, 4u) << "Roboto draws \"ffi\" as one glyph";
  for (const float ratio : {1.0f, 2.0f}) {
    const auto layout = engine_.layout(request("office", 14.3f), ratio);
    const auto& glyphs = layout->rows[0].glyphs;
    ASSERT_EQ(glyphs.size(), 6u);
    std::u32string chars;
    for (const Glyph& g : glyphs) chars += g.chr;
    EXPECT_EQ(chars, U"office");
    EXPECT_GT(glyphs[1].advance, 0.0f);  // the first "f" carries the ligature
    EXPECT_NE(glyphs[1].id, kNoGlyph);
    const double after_ligature = pens[2] * 14.3 * ratio / 2048.0;
    for (const size_t i : {2u, 3u}) {
      EXPECT_EQ(glyphs[i].advance, 0.0f);
      EXPECT_EQ(glyphs[i].id, kNoGlyph);
      EXPECT_EQ(glyphs[i].x * ratio, std::floor(after_ligature + 0.5));
    }
  }
}

TEST_F(EngineTest, CjkCharactersSitOnWholePixels) {
  // Find a size where the pen before the second character has a fraction in [0.5, 0.875): there
  // quarter placement and whole-pixel placement give different pixels.
  const std::vector<int> pens = reference_pens("xx");
  for (float size = 10.0f; size < 20.0f; size += 0.1f) {
    const double pen = pens[1] * static_cast<double>(size) / 2048.0;
    const double fraction = pen - std::floor(pen);
    if (fraction < 0.55 || fraction > 0.8) continue;
    const auto latin = engine_.layout(request("xx", size), 1.0f);
    const auto kana = engine_.layout(request("x\u3042", size), 1.0f);
    const auto han = engine_.layout(request("x\u4E00", size), 1.0f);
    EXPECT_EQ(latin->rows[0].glyphs[1].x, std::floor(pen));
    EXPECT_EQ(kana->rows[0].glyphs[1].x, std::floor(pen) + 1.0);
    EXPECT_EQ(kana->rows[0].glyphs[1].quarter, 0);
    EXPECT_EQ(han->rows[0].glyphs[1].x, std::floor(pen) + 1.0);
    return;
  }
  FAIL() << "no size with the wanted fraction";
}

TEST_F(EngineTest, RowsStackOnThePixelGridWithHheaMetrics) {
  struct Case {
    float size, ratio, first_row_min_height;
  };
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // The first row is at least first_row_min_height tall; a smaller, negative or NaN minimum leaves
  // it at the line height.
  const Case cases[] = {{14, 1, 0},     {14, 2, 0},  {12.7f, 3, 0}, {14, 1, 40.3f}, {14, 2, 40.3f},
                        {12.7f, 3, 20}, {14, 1, 10}, {14, 1, -5},   {14, 1, kNaN},  {14, 2, kInf}};
  for (const Case c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " at " + std::to_string(c.ratio) + ", minimum " +
                 std::to_string(c.first_row_min_height));
    auto r = request("Ay\n\nb", c.size);
    r.first_row_min_height = c.first_row_min_height;
    const auto layout = engine_.layout(r, c.ratio);
    ASSERT_EQ(layout->rows.size(), 3u);
    const auto grid = [&](double v) {
      return static_cast<float>(std::round(v * c.ratio) / c.ratio);
    };
    const double line = (1900.0 + 500.0) / 2048.0 * c.size;
    const double first = grid(std::max<double>(line, c.first_row_min_height));
    EXPECT_EQ(layout->rows[0].y, 0.0f);
    EXPECT_EQ(layout->rows[0].height, static_cast<float>(first));
    EXPECT_EQ(layout->rows[0].glyphs[0].y, grid(1900.0 / 2048.0 * c.size + (first - line)));
    EXPECT_EQ(layout->rows[1].y, static_cast<float>(first));
    EXPECT_TRUE(layout->rows[1].glyphs.empty());
    EXPECT_EQ(layout->rows[1].width, 0.0f);
    EXPECT_EQ(layout->rows[2].y, grid(first + grid(line)));
    // Glyphs sit at the bottom of their row: the gridded height's excess moves the baseline.
    EXPECT_EQ(layout->rows[2].glyphs[0].y, grid(1900.0 / 2048.0 * c.size + (grid(line) - line)));
  }
}

TEST_F(EngineTest, WordsWithoutOpportunityBreakAtGraphemeClusters) {
  struct Case {
    std::u32string text;
    float wrap;
    std::vector<std::u32string> rows;
  };
  const Case cases[] = {
      {U"e\u0301e\u0301e\u0301", 0.0f, {U"e\u0301", U"e\u0301", U"e\u0301"}},
      {U"mmmmm", 21.0f, {U"mm", U"mm", U"m"}},  // 12 pt "m" is 10.27 pt wide
      {U"ab", -INFINITY, {U"a", U"b"}},
  };
  for (const Case& c : cases) {
    std::string utf8;
    for (const char32_t ch : c.text) {
      if (ch < 0x80) {
        utf8 += static_cast<char>(ch);
      } else {
        utf8 += "\xCC\x81";  // U+0301, the only non-ASCII character used above
      }
    }
    SCOPED_TRACE(utf8);
    const auto layout = engine_.layout(request(utf8, 12.0f, c.wrap), 1.0f);
    EXPECT_EQ(row_texts(*layout), c.rows);
  }
}

// A run of more than 30 non-starters is shaped in pieces cut after every 30 of them, each piece's
// first character carrying the piece's glyphs; every mark still has its glyph record, with no
// advance, and the row measures the base alone.
TEST_F(EngineTest, LongMarkRunsAreShapedInPiecesOfThirty) {
  struct Case {
    const char* name;
    std::u32string text;
    std::vector<size_t> carriers;  // characters that carry glyphs
  };
  // "a", then `count` marks, then `then` and as many marks again.
  const auto text = [](size_t count, std::u32string_view then = U"", bool alternate = false) {
    std::u32string out = U"a";
    for (size_t i = 0; i < count; ++i) out += alternate && i % 2 ? U'\u0323' : U'\u0301';
    if (then.empty()) return out;
    out += then;
    for (size_t i = 0; i < count; ++i) out += U'\u0301';
    return out;
  };
  const Case cases[] = {
      {"29 marks", text(29), {0}},
      {"30 marks", text(30), {0}},
      {"31 marks", text(31), {0, 31}},
      {"60 marks", text(60), {0, 31}},
      {"61 marks", text(61), {0, 31, 61}},
      {"two classes", text(40, U"", true), {0, 31}},
      {"a starter resets the count", text(20, U"b"), {0, 21}},
      {"so does the grapheme joiner", text(20, U"\u034F"), {0}},
      {"marks without a base", text(35).substr(1), {0, 30}},
      {"20,000 marks", text(20'000), {}},
  };
  const Layout base = *engine_.layout(request("a", 14.0f), 1.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string utf8;
    for (const char32_t ch : c.text) {
      if (ch < 0x80) {
        utf8 += static_cast<char>(ch);
      } else {
        utf8 += static_cast<char>(0xC0 | (ch >> 6));
        utf8 += static_cast<char>(0x80 | (ch & 0x3F));
      }
    }
    const Layout layout = *engine_.layout(request(utf8, 14.0f), 1.0f);
    ASSERT_EQ(layout.rows.size(), 1u);
    const RowGlyphs glyphs = layout.rows[0].glyphs;
    ASSERT_EQ(glyphs.size(), c.text.size());
    std::vector<size_t> carriers;
    for (size_t i = 0; i < glyphs.size(); ++i) {
      EXPECT_EQ(glyphs[i].chr, c.text[i]);
      if (glyphs[i].id != kNoGlyph) carriers.push_back(i);
      if (c.text[i] >= 0x300) {
        EXPECT_EQ(glyphs[i].advance, 0.0f) << i;
      }
    }
    if (c.text.size() > 20'000) {
      std::vector<size_t> expected{0};
      for (size_t i = 31; i < c.text.size(); i += 30) expected.push_back(i);
      EXPECT_EQ(carriers, expected);
    } else {
      EXPECT_EQ(carriers, c.carriers);
    }
    if (c.text[0] == U'a' && c.text.find(U'b') == std::u32string::npos) {
      EXPECT_EQ(layout.rows[0].width, base.rows[0].width);
    }
  }
}

// A paragraph far longer than HarfBuzz is given at once still gets exactly the glyphs of one
// HarfBuzz run over all of it: each character's first glyph and its cluster's advance.
TEST_F(EngineTest, LongParagraphsGetTheGlyphsOfOneRun) {
  const std::u32string words =
      U"AVATAR Wave To office ffi fl T\u0177 \u042F\u0431\u043B\u043E\u043A\u043E "
      U"\u03A9\u03BC\u03AD\u03B3\u03B1 1,234.56 \u00ABquoted\u00BB a\u0301 "
      U"e\u0323\u0301 LTAVyrT. ";
  struct Case {
    const char* name;
    std::u32string text;
  };
  std::u32string latin, kerned, digits_first(50'000, U'7');
  while (latin.size() < 120'000) latin += words;
  while (kerned.size() < 100'000) kerned += U"AV";
  for (size_t i = 1; i < digits_first.size(); i += 7) digits_first[i] = U' ';
  const Case cases[] = {{"words", latin},
                        {"kerning pairs throughout", kerned},
                        {"no script before character 50,000", digits_first + latin}};
  const testing::HbFont font = testing::roboto_font();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::HbBuffer buffer = testing::buffer();
    hb_buffer_add_utf32(buffer.get(), reinterpret_cast<const uint32_t*>(c.text.data()),
                        static_cast<int>(c.text.size()), 0, -1);
    hb_buffer_guess_segment_properties(buffer.get());
    hb_shape(font.get(), buffer.get(), nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer.get(), &n);
    std::vector<uint32_t> ids(c.text.size(), kNoGlyph);
    std::vector<float> advances(c.text.size(), 0.0f);
    for (unsigned g = 0; g < n; ++g) {
      const bool first = g == 0 || info[g].cluster != info[g - 1].cluster;
      if (first) ids[info[g].cluster] = info[g].codepoint;
      advances[info[g].cluster] += static_cast<float>(pos[g].x_advance);
    }
    std::string utf8;
    for (const char32_t ch : c.text) base::append_utf8(utf8, ch);
    // At the font's units per em a point is a font unit: advances compare exactly.
    const auto layout = engine_.layout(request(utf8, 2048.0f), 1.0f);
    ASSERT_EQ(layout->rows.size(), 1u);
    const RowGlyphs glyphs = layout->rows[0].glyphs;
    ASSERT_EQ(glyphs.size(), c.text.size());
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < glyphs.size(); ++i) {
      const Glyph g = glyphs[i];
      if (g.id != ids[i] || g.advance != advances[i]) {
        if (differ++ == 0) first = i;
      }
    }
    EXPECT_EQ(differ, 0u) << "first at character " << first;
  }
}

// A long paragraph's prefix laid out after it (a label's row with its trailing white space
// trimmed) may take the glyphs shaped for the whole; it must look exactly as laid out alone,
// wherever the cut falls.
TEST_F(EngineTest, PrefixesOfALongParagraphLookAsLaidOutAlone) {
  std::string words;
  while (words.size() < 40'000) words += "Wave To AVATAR office ";
  std::string digits;
  while (digits.size() < 40'000) digits += "1234 ";
  struct Case {
    const char* name;
    std::string whole;
    size_t prefix_bytes;
  };
  const Case cases[] = {
      {"trailing spaces trimmed", words + "   ", words.size() - 1},
      {"inside a ligature", words + "office", words.size() + 2},  // "of" of "office"
      {"inside a kerning pair", words + "AVATAR", words.size() + 1},
      {"inside a character", words + "\xE3\x80\x80  " + words, words.size() + 2},
      {"a script only after the cut", digits + "Wave", digits.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = c.whole.substr(0, c.prefix_bytes);
    Engine warm(options_, roboto_collection());
    warm.layout(request(c.whole, 14.0f), 1.0f);
    const auto after_whole = warm.layout(request(prefix, 14.0f, 300.0f), 2.0f);
    Engine fresh(options_, roboto_collection());
    EXPECT_EQ(*after_whole, *fresh.layout(request(prefix, 14.0f, 300.0f), 2.0f));
  }
}

TEST_F(EngineTest, WithoutSubpixelPlacementAdvancesAreWholePixels) {
  Options whole = options_;
  whole.subpixel_placement = false;
  for (const bool hinting : {false, true}) {
    whole.hinting = hinting;
    engine_.begin_pass(whole);
    const auto layout = engine_.layout(request("Waveform office", 11.0f), 2.0f);
    for (const Glyph& g : layout->rows[0].glyphs) {
      EXPECT_EQ(g.advance * 2.0f, std::round(g.advance * 2.0f));
      EXPECT_EQ(g.x * 2.0f, std::round(g.x * 2.0f));
      EXPECT_EQ(g.quarter, 0);
    }
  }
}

TEST_F(EngineTest, ResultsAreTheSameFromCacheAndAfresh) {
  const auto r =
      request("Sensor fusion: accelerometer, gyroscope\nand magnetometer", 16.0f, 120.0f);
  const auto first = engine_.layout(r, 2.0f);
  ASSERT_GE(first->rows.size(), 3u);
  EXPECT_EQ(engine_.layout_view(r, 2.0f), *first);  // served from the cache
  EXPECT_EQ(*engine_.layout(r, 2.0f), *first);
  engine_.clear_caches();
  EXPECT_EQ(*engine_.layout(r, 2.0f), *first);
  // Forgetting texts keeps the advances: whole-pixel layouts made with kept advances are the same.
  Options whole = options_;
  whole.subpixel_placement = false;
  engine_.begin_pass(whole);
  const auto whole_first = engine_.layout(r, 2.0f);
  for (const Options& options : {options_, whole}) {
    engine_.begin_pass(options);
    engine_.forget_texts();
    EXPECT_EQ(*engine_.layout(r, 2.0f), options.subpixel_placement ? *first : *whole_first);
  }
  engine_.begin_pass(options_);
  Engine other(options_, roboto_collection());
  other.layout(request("and magnetometer", 3.0f), 1.0f);  // a different history
  EXPECT_EQ(*other.layout(r, 2.0f), *first);
}

// Without a wrap width the limit's rule moves no glyph: one cached layout serves both rules. With
// one, each rule has its own.
TEST_F(EngineTest, OnlyWrappedLayoutsAreKeptApartByTheLimitsRule) {
  Options exact = options_;
  exact.exact_wrap_limit = true;
  struct Case {
    const char* name;
    LayoutRequest request;
    bool shared;
  };
  const Case cases[] = {
      {"unwrapped", request("Sensor fusion: accelerometer", 16.0f), true},
      {"wrapped", request("Sensor fusion: accelerometer", 16.0f, 120.5f), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.begin_pass(options_);
    const std::byte* first = engine_.layout_view(c.request, 2.0f).block().data();
    engine_.begin_pass(exact);
    const std::byte* second = engine_.layout_view(c.request, 2.0f).block().data();
    EXPECT_EQ(first == second, c.shared);
  }
  engine_.begin_pass(options_);
}

// One engine serving passes under several option sets, in turns, with a layout cache far smaller
// than what it lays out: each layout is the one a fresh engine under those options gives, never
// one cached under other options or lost to eviction.
TEST(EngineCacheTest, OptionsInTurnsAndATinyCacheGiveWhatFreshEnginesGive) {
  std::vector<Options> option_sets(4);
  option_sets[1].hang_trailing_spaces = true;
  option_sets[2].exact_wrap_limit = true;
  option_sets[3].subpixel_placement = false;
  Options shared_options;
  shared_options.layout_cache_bytes = 4096;
  shared_options.layout_cache_ceiling = 8192;
  Engine shared(shared_options, roboto_collection());
  std::vector<std::unique_ptr<Engine>> fresh;
  for (const Options& options : option_sets) {
    fresh.push_back(std::make_unique<Engine>(options, roboto_collection()));
  }
  const char* texts[] = {"extended Kalman filter with tuning ", "a b c d e f g h i j k l m n",
                         "accelerometer, gyroscope and magnetometer"};
  // The same request under each option set in a row, so that a layout cached under other options
  // would be found if its key did not hold them; three rounds, so that evicted ones come back.
  for (int round = 0; round < 3; ++round) {
    for (const char* text : texts) {
      for (const float width : {40.0f, 61.5f, 90.0f}) {
        for (size_t o = 0; o < option_sets.size(); ++o) {
          SCOPED_TRACE(::testing::Message() << "options " << o << " '" << text << "' " << width);
          Options options = option_sets[o];
          options.layout_cache_bytes = shared_options.layout_cache_bytes;
          options.layout_cache_ceiling = shared_options.layout_cache_ceiling;
          shared.begin_pass(options);
          fresh[o]->begin_pass(option_sets[o]);
          const auto r = request(text, 14.0f, width);
          ASSERT_EQ(*shared.layout(r, 1.5f), *fresh[o]->layout(r, 1.5f));
        }
      }
    }
  }
}

// Every number of an outline's path data, in order.
std::vector<double> path_numbers(const std::string& path) {
  std::vector<double> numbers;
  for (size_t i = 0; i < path.size();) {
    if (path[i] == '-' || (path[i] >= '0' && path[i] <= '9')) {
      size_t used = 0;
      numbers.push_back(std::stod(path.substr(i), &used));
      i += used;
    } else {
      ++i;
    }
  }
  return numbers;
}

TEST_F(EngineTest, GlyphOutlinesAreSvgPathsAtTheSizeAsked) {
  const auto layout = engine_.layout(request("H ", 20.0f), 1.0f);
  const Glyph h = layout->rows[0].glyphs[0];
  const std::string at_20 = engine_.glyph_outline_svg(h.id, 20.0f);
  ASSERT_FALSE(at_20.empty());
  EXPECT_EQ(at_20.front(), 'M');
  EXPECT_EQ(at_20.back(), 'Z');
  const std::vector<double> small = path_numbers(at_20);
  const std::vector<double> large = path_numbers(engine_.glyph_outline_svg(h.id, 40.0f));
  ASSERT_EQ(small.size(), large.size());
  double top = 0.0, bottom = -1e9;
  for (size_t i = 0; i < small.size(); ++i) {
    EXPECT_NEAR(large[i], 2.0 * small[i], 0.011) << "outlines scale with the size, unhinted";
    if (i % 2 == 1) top = std::min(top, small[i]), bottom = std::max(bottom, small[i]);
  }
  // Roboto's H stands on the baseline and reaches 0.711 em up: y grows downwards.
  EXPECT_NEAR(bottom, 0.0, 0.01);
  EXPECT_NEAR(top, -0.711 * 20.0, 0.05);

  struct Case {
    const char* what;
    uint32_t glyph;
    float size;
  };
  const uint32_t space = layout->rows[0].glyphs[1].id;
  for (const Case& c : {Case{"no glyph", kNoGlyph, 20.0f}, Case{"a space", space, 20.0f},
                        Case{"size 0", h.id, 0.0f}, Case{"negative size", h.id, -3.0f},
                        Case{"NaN", h.id, std::numeric_limits<float>::quiet_NaN()},
                        Case{"infinite", h.id, std::numeric_limits<float>::infinity()}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(engine_.glyph_outline_svg(c.glyph, c.size), "");
  }
}

// Layouts leaving a small cache while its index doubles, each asked for again right after it
// left and again later: every one is laid out afresh, never read from a block given back.
TEST(EngineCacheTest, LayoutsThatLeftASmallCacheAreLaidOutAgain) {
  Options options;
  options.layout_cache_bytes = 8192;
  options.layout_cache_ceiling = 8192;
  Engine engine(options, roboto_collection());
  Engine fresh(Options{}, roboto_collection());
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back("label " + std::to_string(i * 7919 % 1000));
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < texts.size(); ++i) {
      for (const size_t t : {i, i / 2, i / 3}) {
        SCOPED_TRACE(::testing::Message() << "round " << round << " '" << texts[t] << "'");
        const auto r = request(texts[t].c_str(), 13.0f);
        ASSERT_EQ(engine.layout_view(r, 1.5f), *fresh.layout(r, 1.5f));
      }
    }
  }
}

TEST_F(EngineTest, GlyphImagesComeFromTheAtlas) {
  EXPECT_TRUE(engine_.atlas().pixels.empty());
  const auto layout = engine_.layout(request("a", 14.0f), 1.0f);
  const Glyph& a = layout->rows[0].glyphs[0];
  const GlyphImage* image = engine_.glyph_image(a.id, layout->pixels_per_em, a.quarter);
  ASSERT_NE(image, nullptr);
  EXPECT_GT(image->width, 0);
  const AtlasView atlas = engine_.atlas();
  EXPECT_EQ(atlas.width, options_.max_texture_side);
  ASSERT_GE(atlas.height, image->y + image->height);
  ASSERT_EQ(atlas.pixels.size(), static_cast<size_t>(atlas.width) * atlas.height);
  int ink = 0;
  for (int row = image->y; row < image->y + image->height; ++row) {
    for (int column = image->x; column < image->x + image->width; ++column) {
      ink += atlas.pixels[static_cast<size_t>(row * atlas.width + column)];
    }
  }
  EXPECT_GT(ink, 0) << "the image's pixels are in the view";
  EXPECT_EQ(engine_.glyph_image(kNoGlyph, 14.0f, 0), nullptr);
  engine_.begin_pass(options_);
  EXPECT_NE(engine_.glyph_image(a.id, layout->pixels_per_em, a.quarter), nullptr);
}

// The atlas takes its width into 1..16384; a pass with unchanged options keeps it, whatever the
// width asked for.
TEST(EngineAtlasTest, UnchangedOptionsKeepTheAtlasAcrossPasses) {
  const struct {
    int asked, width;
  } cases[] = {{-3, 1},        {0, 1},         {1, 1},         {2048, 2048},
               {16384, 16384}, {16385, 16384}, {100000, 16384}};
  for (const auto& c : cases) {
    SCOPED_TRACE("max_texture_side " + std::to_string(c.asked));
    Options options;
    options.max_texture_side = c.asked;
    Engine engine(options, roboto_collection());
    engine.begin_pass(options);
    const auto layout = engine.layout(request("a", 14.0f), 1.0f);
    const Glyph& a = layout->rows[0].glyphs[0];
    const GlyphImage* image = engine.glyph_image(a.id, layout->pixels_per_em, a.quarter);
    EXPECT_EQ(image == nullptr, c.width == 1) << "a glyph wider than the atlas has no image";
    const AtlasView before = engine.atlas();
    ASSERT_EQ(before.width, c.width);
    const std::vector<uint8_t> pixels(before.pixels.begin(), before.pixels.end());
    engine.begin_pass(options);
    const AtlasView after = engine.atlas();
    EXPECT_EQ(after.width, c.width) << "the atlas was started afresh";
    EXPECT_EQ(after.height, before.height);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), after.pixels.begin(), after.pixels.end()));
  }
}

}  // namespace
}  // namespace tamsel::text
