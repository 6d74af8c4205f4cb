// The wrapping options: hung white space, the exact wrap limit, and both together with sub-pixel
// placement keeping rows across zooms. Each is laid out in the same engine with and without the
// option, a pass apart, so a pass that kept the other options' layouts would show here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "test_support.h"
#include "text/engine.h"

namespace tamsel::text {
namespace {

Options with(bool hang, bool exact) {
  Options o;
  o.hang_trailing_spaces = hang;
  o.exact_wrap_limit = exact;
  return o;
}

bool white(char32_t c) { return c == U' ' || c == U'\t' || c == U'\u00A0'; }

class WrapOptionsTest : public testing::Test {
 protected:
  Layout lay(const LayoutRequest& r, const Options& options, float ratio = 1.0f) {
    engine_.begin_pass(options);
    return *engine_.layout(r, ratio);
  }
  Engine engine_{Options{}, roboto_collection()};
};

// 12 pt: "m" is 10.52 pt wide, a space and a no-break space 2.98 pt, "!" 3.09 pt. A wrap width w
// lets a glyph reach w + 0.5.
TEST_F(WrapOptionsTest, HungWhiteSpaceNeverDecidesABreak) {
  struct Case {
    const char* name;
    const char* text;
    float wrap;
    bool anywhere;
    std::vector<std::u32string> plain, hung;
  };
  const Case cases[] = {
      {"a space reaches beyond after an opportunity",
       "m mm m",
       35.0f,
       false,
       {U"m ", U"mm m"},
       {U"m mm ", U"m"}},
      {"a space reaches beyond with no opportunity",
       "mm !!",
       21.0f,
       false,
       {U"mm", U" !!"},
       {U"mm ", U"!!"}},
      {"two spaces with no opportunity",
       "mm  !!",
       21.0f,
       false,
       {U"mm", U"  !!"},
       {U"mm  ", U"!!"}},
      {"a no-break space",
       "mm\u00A0mm",
       21.0f,
       false,
       {U"mm", U"\u00A0m", U"m"},
       {U"mm\u00A0", U"mm"}},
      {"every grapheme an opportunity",
       "mm mm",
       21.0f,
       true,
       {U"mm", U" m", U"m"},
       {U"mm ", U"mm"}},
      {"a space carrying a mark hangs whole",
       "mm \u0301m",
       21.0f,
       false,
       {U"mm", U" \u0301m"},
       {U"mm \u0301", U"m"}},
      {"everything fits", "mm mm", 100.0f, false, {U"mm mm"}, {U"mm mm"}},
  };
  for (const float ratio : {1.0f, 2.0f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << ratio);
      auto r = request(c.text, 12.0f, c.wrap);
      r.wrap.break_anywhere = c.anywhere;
      EXPECT_EQ(row_texts(lay(r, with(false, false), ratio)), c.plain);
      EXPECT_EQ(row_texts(lay(r, with(true, false), ratio)), c.hung);
    }
  }
}

TEST_F(WrapOptionsTest, HungRowsAreMeasuredWithoutTheirTrailingWhiteSpace) {
  const struct {
    const char* text;
    float wrap;
  } cases[] = {
      {"mm  ", INFINITY}, {"m m\u00A0 ", INFINITY}, {"   ", INFINITY}, {"mm", INFINITY},
      {"m mm m", 35.0f},  {"mm  !!", 21.0f},        {"mm mm ", 21.0f},
  };
  for (const float ratio : {1.0f, 2.0f}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "\"" << c.text << "\" at " << c.wrap << ", " << ratio);
      const auto r = request(c.text, 12.0f, c.wrap);
      const Layout hung = lay(r, with(true, false), ratio);
      for (const LayoutRow& row : hung.rows) {
        SCOPED_TRACE(std::string(row.text));
        size_t ink = row.glyphs.size();
        while (ink > 0 && white(row.glyphs[ink - 1].chr)) --ink;
        if (hung.rows.size() == 1) {
          // As wide as the text without its trailing white space, which is wider unhung.
          std::string trimmed;
          for (size_t g = 0; g < ink; ++g) base::append_utf8(trimmed, row.glyphs[g].chr);
          EXPECT_EQ(row.width,
                    lay(request(trimmed, 12.0f), with(false, false), ratio).rows[0].width);
          if (ink < row.glyphs.size()) {
            EXPECT_GT(lay(r, with(false, false), ratio).rows[0].width, row.width);
          }
        } else {
          // Up to the right edge of the last glyph that does not hang.
          const double edge = ink == 0 ? 0.0 : row.glyphs[ink - 1].x + row.glyphs[ink - 1].advance;
          EXPECT_NEAR(row.width, edge, 1.0 / 32.0);
        }
      }
    }
  }
}

// 10 "m" are 100.67 pt wide at 11.48 pt and 101.29 pt at 11.55 pt.
TEST_F(WrapOptionsTest, ExactLimitTakesTheMaxWidthAsItIsPlusTheSlack) {
  const std::u32string nine(9, U'm'), ten(10, U'm');
  struct Case {
    float size, wrap;
    bool round_output_to_gui, exact;
    float slack;
    std::vector<std::u32string> rows;
  };
  const Case cases[] = {
      // Limits 100.5 (whole points) and 100.9 (exact).
      {11.48f, 100.4f, true, false, 0.5f, {nine, U"mm"}},
      {11.48f, 100.4f, true, true, 0.5f, {ten, U"m"}},
      // Limits 101.5 (whole points) and 101.1 (exact).
      {11.55f, 100.6f, true, false, 0.5f, {ten, U"m"}},
      {11.55f, 100.6f, true, true, 0.5f, {nine, U"mm"}},
      // Without rounding to the UI grid the slack applies to the exact limit only.
      {11.48f, 100.4f, false, false, 0.5f, {nine, U"mm"}},
      {11.48f, 100.4f, false, true, 0.5f, {ten, U"m"}},
      {11.48f, 100.4f, false, true, 0.0f, {nine, U"mm"}},
      {11.48f, 100.4f, false, false, 1.0f, {nine, U"mm"}},
      // The request's slack is the one the whole-point limit adds too.
      {11.48f, 100.4f, true, false, 1.0f, {ten, U"m"}},
  };
  for (const float ratio : {1.0f, 2.0f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << c.wrap << " at " << c.size << " pt, ratio " << ratio << ", rounded "
                   << c.round_output_to_gui << ", exact " << c.exact << ", slack " << c.slack);
      auto r = request("mmmmmmmmmmm", c.size, c.wrap);
      r.round_output_to_gui = c.round_output_to_gui;
      r.wrap.slack = c.slack;
      EXPECT_EQ(row_texts(lay(r, with(false, c.exact), ratio)), c.rows);
    }
  }
}

// Justified rows are spread to the max width the limit was made from, the slack aside.
TEST_F(WrapOptionsTest, JustifiedRowsReachTheMaxWidth) {
  struct Case {
    bool round_output_to_gui, exact;
    float slack;
    double target;
  };
  const Case cases[] = {
      {true, false, 0.5f, 100.0}, {true, true, 0.5f, 100.4f},  {false, true, 1.0f, 100.4f},
      {true, true, 2.0f, 100.4f}, {false, false, 2.0f, 100.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rounded " << c.round_output_to_gui << ", exact " << c.exact
                                    << ", slack " << c.slack);
    auto r = request("the quick brown fox jumps over the lazy dog", 14.0f, 100.4f);
    r.round_output_to_gui = c.round_output_to_gui;
    r.wrap.slack = c.slack;
    const Layout plain = lay(r, with(false, c.exact));
    r.justify = true;
    const Layout justified = lay(r, with(false, c.exact));
    ASSERT_EQ(row_texts(justified), row_texts(plain));
    bool spread = false;
    for (size_t i = 0; i + 1 < plain.rows.size(); ++i) {
      SCOPED_TRACE(i);
      const float width = plain.rows[i].width;
      EXPECT_EQ(justified.rows[i].width, width < c.target ? static_cast<float>(c.target) : width);
      spread = spread || justified.rows[i].width != width;
    }
    EXPECT_TRUE(spread) << "no row was spread";
  }
}

// Hung white space, the exact limit, no rounding to the UI grid and sub-pixel placement, with the
// size, the max width and the slack scaled by the zoom: rows stay those of the reference size,
// where the default rules move a break.
TEST_F(WrapOptionsTest, ScaleTrueRowsStayAcrossZooms) {
  const std::string text =
      "Sensor fusion combines the accelerometer, gyroscope and magnetometer readings.";
  constexpr float kSize = 14.0f, kWidth = 153.0f;
  Options scale_true = with(true, true);
  scale_true.subpixel_placement = true;
  const auto scaled = [&](float zoom, bool exact) {
    auto r = request(text, kSize * zoom, kWidth * zoom);
    if (exact) {
      r.round_output_to_gui = false;
      r.wrap.slack = 0.5f * zoom;
    }
    return r;
  };
  for (const float ratio : {1.0f, 2.0f}) {
    const auto reference = row_texts(lay(scaled(1.0f, true), scale_true, ratio));
    const auto default_reference = row_texts(lay(scaled(1.0f, false), Options{}, ratio));
    ASSERT_GT(reference.size(), 2u);
    bool default_moved = false;
    for (const float zoom : {0.5f, 0.75f, 1.25f, 1.5f, 2.0f, 3.0f}) {
      SCOPED_TRACE(testing::Message() << "zoom " << zoom << " at " << ratio);
      EXPECT_EQ(row_texts(lay(scaled(zoom, true), scale_true, ratio)), reference);
      default_moved = default_moved ||
                      row_texts(lay(scaled(zoom, false), Options{}, ratio)) != default_reference;
    }
    EXPECT_TRUE(default_moved) << "the example shows nothing at " << ratio;
  }
}

// The reach the engine reports for a row is what its wrap decided by: every row's own characters
// stay within the limit, and the row with the next row's characters would not, under each wrapping
// rule, on each pixel grid, in a paragraph after a newline too.
TEST_F(WrapOptionsTest, RowReachDecidesEachBreak) {
  const std::string text =
      "Calibrate the accelerometer, then wait: AVAWAY Te\u0301st fi\u00ADnal offices\n"
      "A second paragraph keeps its own grid while it wraps at the same width";
  Options whole_pixels;
  whole_pixels.subpixel_placement = false;
  const std::pair<const char*, Options> rules[] = {{"plain", Options{}},
                                                   {"hung", with(true, false)},
                                                   {"exact", with(false, true)},
                                                   {"whole pixels", whole_pixels}};
  size_t pairs = 0;
  for (const auto& [name, options] : rules) {
    for (const float ratio : {1.0f, 1.25f, 2.0f}) {
      for (const float width : {47.3f, 61.0f, 98.6f}) {
        SCOPED_TRACE(std::string(name) + " at ratio " + std::to_string(ratio) + ", width " +
                     std::to_string(width));
        LayoutRequest r;
        r.text = text;
        r.section.format.size = 11.0f;
        r.wrap.max_width = width;
        const double limit = wrap_limit(r, options);
        const Layout layout = lay(r, options, ratio);
        std::vector<size_t> begins;  // each row's first byte, then the text's end
        size_t at = 0;
        for (const LayoutRow& row : layout.rows) {
          begins.push_back(at);
          at += row.text.size() + (row.ends_with_newline ? 1 : 0);
        }
        begins.push_back(at);
        ASSERT_EQ(at, text.size());
        for (size_t i = 0; i < layout.rows.size(); ++i) {
          const size_t end = begins[i] + layout.rows[i].text.size();
          SCOPED_TRACE("row " + std::string(layout.rows[i].text));
          EXPECT_LE(engine_.row_reach(r, ratio, begins[i], end), limit);
          if (layout.rows[i].ends_with_newline || i + 1 == layout.rows.size()) continue;
          const size_t next_end = begins[i + 1] + layout.rows[i + 1].text.size();
          EXPECT_GT(engine_.row_reach(r, ratio, begins[i], next_end), limit);
          ++pairs;
        }
      }
    }
  }
  EXPECT_GT(pairs, 50u);
}

}  // namespace
}  // namespace tamsel::text
