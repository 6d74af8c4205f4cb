// The public rules the engine wraps and places glyphs by, and the white space it may hang.
#include "text/rules.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cmath>
#include <limits>

#include "paragraph_layout.h"

namespace tamsel::text {
namespace {

// Infinities and NaN are fed in to check that place_glyph and wrap_limit pass non-finite input
// through or replace it, each as its cases expect.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(RulesTest, GlyphsGoToQuarterOrWholePixels) {
  struct Case {
    double x;
    bool subpixel;
    double pixel;
    int quarter;
  };
  // With quarters, the cases expect pixel = floor(x + 0.125) and the quarter as the remaining
  // fraction in steps of 1/4; for example, -0.2 becomes -0.075, giving pixel -1 and quarter 3.
  // Whole pixels round halves up, so 2.5 goes to 3 and -0.5 to 0.
  const Case cases[] = {
      {0.0, true, 0.0, 0},     {0.12, true, 0.0, 0},    {0.125, true, 0.0, 1},
      {0.5, true, 0.0, 2},     {0.8, true, 0.0, 3},     {0.875, true, 1.0, 0},
      {-0.125, true, 0.0, 0},  {-0.2, true, -1.0, 3},   {41.37, true, 41.0, 1},
      {0.8, false, 1.0, 0},    {2.49, false, 2.0, 0},   {2.5, false, 3.0, 0},
      {-0.5, false, 0.0, 0},   {-0.51, false, -1.0, 0}, {kInf, true, kInf, 0},
      {-kInf, true, -kInf, 0}, {kInf, false, kInf, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << (c.subpixel ? " at quarters" : " at whole pixels"));
    const GlyphPlacement at = place_glyph(c.x, c.subpixel);
    EXPECT_EQ(at.pixel, c.pixel);
    EXPECT_EQ(at.quarter, c.quarter);
  }
  // NaN yields a NaN pixel and quarter 0 in both modes.
  for (const bool subpixel : {true, false}) {
    const GlyphPlacement at = place_glyph(std::nan(""), subpixel);
    EXPECT_TRUE(std::isnan(at.pixel));
    EXPECT_EQ(at.quarter, 0);
  }
}

TEST(RulesTest, WrapLimitIsTheMaxWidthPlusTheSlackThatApplies) {
  struct Case {
    float max_width;
    bool round_output_to_gui;
    bool exact;
    float slack;
    double limit;
  };
  // The expected values use the double the float 100.4f widens to, not the decimal 100.4.
  const double w = 100.4f;  // the float a caller's 100.4 is
  // Without an exact limit, the width is rounded to whole points, so 100.6 becomes 101, plus 0.5 =
  // 101.5. An exact limit adds a finite slack unchanged, and a NaN or infinite slack adds nothing.
  // A NaN width never wraps.
  const Case cases[] = {
      // Whole points; the slack only with rounding to the UI grid.
      {100.4f, true, false, 0.5f, 100.5},
      {100.6f, true, false, 0.5f, 101.5},
      {100.4f, false, false, 0.5f, 100.0},
      {100.4f, true, false, 2.0f, 102.0},
      {-3.4f, true, false, 0.5f, -2.5},
      // The width as it is, and the slack either way.
      {100.4f, true, true, 0.5f, w + 0.5},
      {100.4f, false, true, 0.5f, w + 0.5},
      {100.4f, false, true, 2.25f, w + 2.25},
      {100.4f, false, true, 0.0f, w},
      {100.4f, true, true, kNaN, w},
      {100.4f, false, true, INFINITY, w},
      // Never wrapping, and always.
      {INFINITY, true, false, 0.5f, kInf},
      {INFINITY, false, true, 0.5f, kInf},
      {kNaN, true, true, 0.5f, kInf},
      {-INFINITY, true, false, 0.5f, -kInf},
      {-INFINITY, false, true, 0.5f, -kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.max_width << " + " << c.slack << ", rounded "
                                    << c.round_output_to_gui << ", exact " << c.exact);
    LayoutRequest r;
    r.wrap.max_width = c.max_width;
    r.wrap.slack = c.slack;
    r.round_output_to_gui = c.round_output_to_gui;
    Options o;
    o.exact_wrap_limit = c.exact;
    EXPECT_EQ(wrap_limit(r, o), c.limit);
  }
}

// Checked against ICU's properties for every code point.
TEST(RulesTest, HangingWhiteSpaceIsWhiteSpaceThatIsNoMandatoryBreak) {
  // Every code point through U+10FFFF is checked, surrogates and unassigned ones included.
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    const auto line_break = static_cast<ULineBreak>(u_getIntPropertyValue(c, UCHAR_LINE_BREAK));
    // These four line-break classes force a break, so that white space ends the row instead of
    // hanging.
    const bool mandatory = line_break == U_LB_MANDATORY_BREAK ||
                           line_break == U_LB_CARRIAGE_RETURN || line_break == U_LB_LINE_FEED ||
                           line_break == U_LB_NEXT_LINE;
    ASSERT_EQ(hanging_white_space(static_cast<char32_t>(c)), u_isUWhiteSpace(c) && !mandatory)
        << "U+" << std::hex << c;
  }
}

}  // namespace
}  // namespace tamsel::text
