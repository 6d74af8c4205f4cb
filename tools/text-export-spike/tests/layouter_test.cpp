/*
 * Tests of Layouter::lay, which turns a Label (text, optional wrap width, font size) at a zoom and
 * a device pixel ratio into rows carrying text, glyph x positions, a width, a top and a baseline.
 * multiple_of checks grid alignment, and code_points counts the code points of a row's text.
 * units_of and size_for_advance find the font size at which a text's whole advance is a chosen
 * number of points, so wrap limits can be tested to fractions of a point. The cases cover newline
 * splitting, pixel-grid snapping, widths in 1/32 point steps, wrap slack, the origin of cut rows,
 * zoom against size, agreement between cached and fresh results, and the rows that degenerate
 * input gives.
 */
#include "text_export_spike/layouter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>

namespace text_export_spike {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// Serves as a degenerate size, wrap, zoom or ratio, and as the first_width marker for "not
// checked" in the extreme-input cases.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// True when value is a whole number of steps. Requiring q to be finite makes a zero step or an
// infinite value fail rather than pass. For example, 0.5 over 1/32 gives q = 16 and passes, while
// 0.51 gives 16.32 and fails.
bool multiple_of(double value, double step) {
  const double q = value / step;
  return std::isfinite(q) && q == std::round(q);
}

size_t code_points(const std::string& text) {
  size_t n = 0;
  // UTF-8 continuation bytes have the top bits 10 and are skipped, so each ASCII or lead byte
  // counts once. A two-byte letter therefore counts as one code point.
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The font-unit advance of a one-row text: at size 2048 and ratio 1 one font unit is one pixel,
// so the reported width is exactly the sum of the shaped advances.
double units_of(Layouter& layouter, const std::string& text) {
  // No wrap width, zoom 1 and ratio 1 give a single row. EXPECT is used instead of ASSERT because
  // gtest's ASSERT macros only work in functions that return void.
  const auto rows = layouter.lay({text, std::nullopt, 2048.0f}, 1.0f, 1.0f);
  EXPECT_EQ(rows.size(), 1u);
  return rows[0].width;
}

// The font size at which `text` has a whole advance of `points`.
float size_for_advance(Layouter& layouter, const std::string& text, double points) {
  // The advance grows linearly with size. If the text measures U units at size 2048, then
  // points·2048/U gives the wanted advance. For example, 101.2 points over 2530 units gives size
  // 81.92.
  return static_cast<float>(points * 2048.0 / units_of(layouter, text));
}

// The only break points are its two spaces. The wrap tests expect a break to leave "Wave To " and
// "Ty".
constexpr const char* kWords = "Wave To Ty";

// Both to_string and operator<< print the enumerator's name.
TEST(Hinting, PrintsOnAndOff) {
  EXPECT_EQ(to_string(Hinting::On), "On");
  EXPECT_EQ(to_string(Hinting::Off), "Off");
  std::ostringstream out;
  out << Hinting::On << "," << Hinting::Off;
  EXPECT_EQ(out.str(), "On,Off");
}

TEST(Layouter, EmptyTextGivesOneEmptyRow) {
  Layouter layouter(Hinting::Off);
  const auto rows = layouter.lay({"", std::nullopt, 14.0f}, 1.0f, 1.0f);
  ASSERT_EQ(rows.size(), 1u);
  // Empty text still yields one row: no text, no glyphs, and all three float fields zero.
  EXPECT_EQ(rows[0], (Row{"", {}, 0.0f, 0.0f, 0.0f}));
}

TEST(Layouter, NewlineSplitsRowsOnThePixelGrid) {
  // At every ratio the second row's top is the line height rounded to whole device pixels and then
  // given back in points.
  for (const float ratio : {1.0f, 2.0f, 4.0f}) {
    SCOPED_TRACE(ratio);
    Layouter layouter(Hinting::Off);
    const auto rows = layouter.lay({"a\nb", std::nullopt, 14.0f}, 1.0f, ratio);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text, "a");
    EXPECT_EQ(rows[1].text, "b");
    EXPECT_EQ(rows[0].top, 0.0f);
    // The font's line height (hhea 1900 + 500 + 0 over 2048 units per em), taken to the grid.
    const double height = std::round(2400.0 / 2048.0 * 14.0 * ratio) / ratio;
    // Traced: at ratio 1, 2400/2048·14 = 16.406 rounds to 16 points. At ratio 2, 32.81 px rounds
    // to 33, giving 16.5. At ratio 4, 65.63 px rounds to 66, also 16.5.
    EXPECT_FLOAT_EQ(rows[1].top, static_cast<float>(height));
    EXPECT_TRUE(multiple_of(rows[1].top, 1.0 / ratio));
  }
}

TEST(Layouter, WithoutWrapWidthEachParagraphIsOneRow) {
  Layouter layouter(Hinting::Off);
  std::string long_paragraph;
  for (int i = 0; i < 200; ++i) long_paragraph += "word ";
  // A 1000-byte paragraph, a blank line and a last word. With no wrap width the paragraph stays in
  // one row with its trailing space, and the blank line becomes a zero-width row.
  const auto rows = layouter.lay({long_paragraph + "\n\nend", std::nullopt, 12.0f}, 1.0f, 1.0f);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].text, long_paragraph);
  EXPECT_EQ(rows[1].text, "");
  EXPECT_EQ(rows[1].width, 0.0f);
  EXPECT_EQ(rows[2].text, "end");
}

TEST(Layouter, PositionsOnGridAndWidthsInThirtySecondsAtEveryScale) {
  const Label labels[] = {
      {"AVATAR Wave To Ty Yo P. F. LT", std::nullopt, 14.0f},
      {"The regulator keeps the rail within tolerance while the load steps from idle to full "
       "draw; the loop compensation trades overshoot for settling time.",
       180.0f, 12.0f},
      {"±5 V → 3.3 V · 10 µF\n· 47 kΩ · 25 °C", 60.0f, 12.0f},
  };
  // The labels are unwrapped kerned capitals, a long text wrapped at 180, and non-ASCII symbols
  // with a newline wrapped at 60. At every zoom and ratio, tops, baselines and glyph x must fall
  // on whole device pixels (1/ratio point), and widths on 1/32 point.
  Layouter layouter(Hinting::On);
  for (const float ratio : {1.0f, 2.0f}) {
    for (const float zoom : {0.1f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f}) {
      for (const Label& label : labels) {
        SCOPED_TRACE(label.text + " zoom " + std::to_string(zoom) + " ratio " +
                     std::to_string(ratio));
        for (const Row& row : layouter.lay(label, zoom, ratio)) {
          EXPECT_TRUE(multiple_of(row.top, 1.0 / ratio)) << row.top;
          EXPECT_TRUE(multiple_of(row.baseline, 1.0 / ratio)) << row.baseline;
          EXPECT_TRUE(multiple_of(row.width, 1.0 / 32.0)) << row.width;
          for (const float x : row.glyph_x) EXPECT_TRUE(multiple_of(x, 1.0 / ratio)) << x;
        }
      }
    }
  }
}

TEST(Layouter, WrapWidthIsTakenToWholePointsWithHalfAPointOfSlack) {
  Layouter layouter(Hinting::Off);
  struct Case {
    double advance;  // the paragraph's whole advance, points
    float wrap;
    float zoom;
    size_t rows;
  };
  // The cases expect this rule: the wrap width times the zoom is rounded to a whole point, and a
  // paragraph fits when its advance is at most that value plus 0.5 point.
  const Case cases[] = {
      {101.2, 100.5f, 1.0f, 1},  // 100.5 → 101: 101.2 ≤ 101.5
      {101.2, 100.4f, 1.0f, 2},  // 100.4 → 100: 101.2 > 100.5
      {101.2, 50.25f, 2.0f, 1},  // 50.25 × 2 = 100.5 → 101
      {100.4, 100.0f, 1.0f, 1},  // 0.4 point beyond: still fits
      {100.6, 100.0f, 1.0f, 2},  // 0.6 point beyond: broken at the space
      {100.6, 100.4f, 1.0f, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.advance) + " in " + std::to_string(c.wrap) + " at zoom " +
                 std::to_string(c.zoom));
    // The size is divided by the zoom so that laying at that zoom brings back the calibrated
    // advance. At zoom 2 the label's size is half of the calibrated size.
    const float size = size_for_advance(layouter, kWords, c.advance) / c.zoom;
    const auto rows = layouter.lay({kWords, c.wrap, size}, c.zoom, 1.0f);
    ASSERT_EQ(rows.size(), c.rows);
    if (c.rows == 2) {
      EXPECT_EQ(rows[0].text, "Wave To ");
      EXPECT_EQ(rows[1].text, "Ty");
    } else {
      // A single row's width is the advance rounded to 1/32 point. For example, 101.2·32 = 3238.4
      // rounds to 3238, giving 101.1875.
      EXPECT_EQ(rows[0].width, std::round(c.advance * 32.0) / 32.0);
    }
  }
}

TEST(Layouter, CutRowsStartAtZeroAndMeasureFromFirstToLastGlyph) {
  Layouter layouter(Hinting::Off);
  const auto whole = layouter.lay({"Wave To Ty", std::nullopt, 20.0f}, 1.0f, 1.0f);
  // Wrapping at 60 points at size 20 moves "To Ty" to a second row, while the unwrapped layout
  // gives the reference glyph positions.
  const auto cut = layouter.lay({"Wave To Ty", 60.0f, 20.0f}, 1.0f, 1.0f);
  ASSERT_EQ(whole.size(), 1u);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].text, "Wave ");
  EXPECT_EQ(cut[1].text, "To Ty");
  size_t first = 0;
  for (const Row& row : cut) {
    SCOPED_TRACE(row.text);
    // Each cut row starts at x 0, not at the position it had inside the whole paragraph.
    EXPECT_EQ(row.glyph_x.front(), 0.0f);
    // Each cut row's glyphs are the whole row's, shifted by the x of its first glyph.
    for (size_t i = 0; i < row.glyph_x.size(); ++i) {
      EXPECT_EQ(row.glyph_x[i], whole[0].glyph_x[first + i] - whole[0].glyph_x[first]);
    }
    // This index walks the whole row's glyphs. That works because each row has one glyph x per
    // code point, so the counts of the cut rows add up to the whole row's count.
    first += row.glyph_x.size();
  }
  // Trailing spaces count: "Wave " is wider than "Wave".
  const auto word = layouter.lay({"Wave", std::nullopt, 20.0f}, 1.0f, 1.0f);
  // The first cut row keeps its trailing space, so its width includes that space's advance.
  EXPECT_GT(cut[0].width, word[0].width);
  EXPECT_TRUE(multiple_of(cut[0].width, 1.0 / 32.0));
}

TEST(Layouter, ZoomedRowsAreInPointsOfTheZoomedLayout) {
  Layouter layouter(Hinting::Off);
  const Label label{"office affinity", std::nullopt, 12.0f};
  const auto at1 = layouter.lay(label, 1.0f, 1.0f);
  const auto at2 = layouter.lay(label, 2.0f, 1.0f);
  const auto as24 = layouter.lay({label.text, std::nullopt, 24.0f}, 1.0f, 1.0f);
  // Zoom 2 at size 12 must equal zoom 1 at size 24 field for field, so the zoom reaches the layout
  // only through the size.
  EXPECT_EQ(at2, as24);
  ASSERT_EQ(at2.size(), 1u);
  // Linear advances: about twice as wide, within the pixel placement of the last glyph.
  EXPECT_NEAR(at2[0].width, 2.0f * at1[0].width, 1.0f);
  EXPECT_NEAR(at2[0].baseline, 2.0f * at1[0].baseline, 1.0f);
}

TEST(Layouter, CachedAndFreshResultsAreEqual) {
  const Label labels[] = {
      {"Sensor fusion: accelerometer, gyroscope and magnetometer feed an extended Kalman "
       "filter whose covariance is re-seeded on every calibration.",
       240.0f, 16.0f},
      {"office affinity", std::nullopt, 48.0f},
      {"a\nb", std::nullopt, 13.0f},
  };
  // For each hinting mode, a warm layouter lays every combination once. The results are then
  // compared with the warm layouter again, with a throwaway layouter, and with a second long-lived
  // one fed in the same order. The index i walks first in that same order.
  for (const Hinting hinting : {Hinting::Off, Hinting::On}) {
    Layouter warm(hinting);
    std::vector<std::vector<Row>> first;
    for (const float ratio : {1.0f, 2.0f}) {
      for (const float zoom : {0.25f, 1.0f, 4.0f}) {
        for (const Label& label : labels) first.push_back(warm.lay(label, zoom, ratio));
      }
    }
    size_t i = 0;
    Layouter fresh(hinting);
    for (const float ratio : {1.0f, 2.0f}) {
      for (const float zoom : {0.25f, 1.0f, 4.0f}) {
        for (const Label& label : labels) {
          SCOPED_TRACE(label.text);
          EXPECT_EQ(warm.lay(label, zoom, ratio), first[i]);  // from the cache
          // A new Layouter on each call is compared as well as the long-lived ones, so any state
          // that leaks between calls shows up as a mismatch.
          EXPECT_EQ(Layouter(hinting).lay(label, zoom, ratio), first[i]);
          EXPECT_EQ(fresh.lay(label, zoom, ratio), first[i]);
          ++i;
        }
      }
    }
  }
}

// What degenerate input gives (see text/README.md). Every case must give rows without crashing.
TEST(Layouter, ExtremeInputGivesDocumentedRows) {
  // The paragraph is built from repeated words until it is at least 2^20 bytes long.
  std::string megabyte;
  while (megabyte.size() < (1u << 20)) megabyte += "lorem ipsum dolor ";
  struct Case {
    const char* name;
    Label label;
    float zoom;
    float ratio;
    size_t rows;
    // The cases expect the following. Zero, negative, NaN, infinite and tiny sizes give one row of
    // width 0. A wrap of 0, a negative wrap or -inf puts each cluster of "ab c" on its own row (4
    // rows). NaN, +inf and 1e39 wraps never break. A zero, NaN, negative or infinite ratio is
    // taken as 1.
    float first_width;  // NaN: not checked
  };
  const Case cases[] = {
      {"size 0", {"abc", std::nullopt, 0.0f}, 1, 1, 1, 0.0f},
      {"negative size", {"abc", std::nullopt, -12.0f}, 1, 1, 1, 0.0f},
      {"NaN size", {"abc", std::nullopt, kNaN}, 1, 1, 1, 0.0f},
      {"infinite size", {"abc", std::nullopt, kInf}, 1, 1, 1, 0.0f},
      {"-inf size", {"abc", std::nullopt, -kInf}, 1, 1, 1, 0.0f},
      {"tiny size", {"abc", std::nullopt, 1e-30f}, 1, 1, 1, 0.0f},
      {"huge size", {"abc", std::nullopt, 1e30f}, 1, 1, 1, kNaN},
      {"zoom overflows the size", {"abc", std::nullopt, 1e30f}, 1e30f, 1, 1, 0.0f},
      {"wrap 0: one cluster per row", {"ab c", 0.0f, 12.0f}, 1, 1, 4, kNaN},
      {"negative wrap", {"ab c", -5.0f, 12.0f}, 1, 1, 4, kNaN},
      {"NaN wrap never breaks", {"ab c", kNaN, 12.0f}, 1, 1, 1, kNaN},
      {"infinite wrap never breaks", {"ab c", kInf, 12.0f}, 1, 1, 1, kNaN},
      {"-inf wrap", {"ab c", -kInf, 12.0f}, 1, 1, 4, kNaN},
      {"wrap 1e39 (inf as float)", {"ab c", std::strtof("1e39", nullptr), 12.0f}, 1, 1, 1, kNaN},
      {"zoom 0", {"abc", 10.0f, 12.0f}, 0, 1, 1, 0.0f},
      {"NaN zoom", {"abc", 10.0f, 12.0f}, kNaN, 1, 1, 0.0f},
      {"ratio 0 counts as 1", {"abc", std::nullopt, 12.0f}, 1, 0, 1, kNaN},
      {"NaN ratio counts as 1", {"abc", std::nullopt, 12.0f}, 1, kNaN, 1, kNaN},
      {"negative ratio counts as 1", {"abc", std::nullopt, 12.0f}, 1, -2, 1, kNaN},
      {"infinite ratio counts as 1", {"abc", std::nullopt, 12.0f}, 1, kInf, 1, kNaN},
      {"tiny ratio", {"abc", std::nullopt, 12.0f}, 1, 1e-30f, 1, kNaN},
      {"huge ratio", {"abc", std::nullopt, 12.0f}, 1, 1e30f, 1, kNaN},
      {"only newlines", {"\n\n", std::nullopt, 12.0f}, 1, 1, 3, 0.0f},
      {"CR LF keeps the CR", {"a\r\nb", std::nullopt, 12.0f}, 1, 1, 2, kNaN},
      {"tab", {"a\tb", std::nullopt, 12.0f}, 1, 1, 1, kNaN},
      {"NUL", {std::string("a\0b", 3), std::nullopt, 12.0f}, 1, 1, 1, kNaN},
      {"combining marks", {"e\u0301\u0301\u0301", 0.0f, 12.0f}, 1, 1, 1, kNaN},
      {"CJK (font lacks it)", {"日本語のテキスト", 20.0f, 12.0f}, 1, 1, 3, kNaN},
      {"missing glyphs", {"\U0001F600\U0001F600", std::nullopt, 12.0f}, 1, 1, 1, kNaN},
      {"invalid UTF-8", {"a\xff\xc0z", std::nullopt, 12.0f}, 1, 1, 1, kNaN},
      {"1 MB paragraph", {megabyte, std::nullopt, 12.0f}, 1, 1, 1, kNaN},
  };
  Layouter layouter(Hinting::On);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = layouter.lay(c.label, c.zoom, c.ratio);
    ASSERT_EQ(rows.size(), c.rows);
    if (!std::isnan(c.first_width)) {
      EXPECT_EQ(rows[0].width, c.first_width);
    }
    for (const Row& row : rows) {
      // An infinite width is let through, since an overflowing size can give one. Any other width
      // must lie on the 1/32-point grid.
      EXPECT_TRUE(std::isinf(row.width) || multiple_of(row.width, 1.0 / 32.0)) << row.width;
      // Even for NUL, tabs, combining marks, missing glyphs and invalid bytes, each row has
      // exactly one glyph x per code point of its own text.
      EXPECT_EQ(row.glyph_x.size(), code_points(row.text));
    }
  }
}

TEST(Layouter, CrLfAndInvalidBytesGiveTheseTexts) {
  Layouter layouter(Hinting::Off);
  const auto crlf = layouter.lay({"a\r\nb", std::nullopt, 12.0f}, 1.0f, 1.0f);
  ASSERT_EQ(crlf.size(), 2u);
  // CR LF splits only at the LF, so the CR stays at the end of the first row.
  EXPECT_EQ(crlf[0].text, "a\r");
  EXPECT_EQ(crlf[1].text, "b");
  const auto invalid = layouter.lay({"a\xff\xc0z", std::nullopt, 12.0f}, 1.0f, 1.0f);
  // Each of the two invalid bytes becomes its own U+FFFD in the row text.
  EXPECT_EQ(invalid[0].text, "a\uFFFD\uFFFDz");
}

}  // namespace
}  // namespace text_export_spike
