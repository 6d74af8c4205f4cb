// The request fields and per-font settings beyond what the zoom sweep uses: each is checked
// against the plain layout of the same text, so a field that did nothing would fail here.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ft_face.h"
#include "paint/font.h"
#include "test_support.h"
#include "text/engine.h"

namespace tamsel::text {
namespace {

double grid(double v, double ratio) { return std::round(v * ratio) / ratio; }

// Each test gets a fresh engine built over the Roboto collection with default options.
class RequestFieldsTest : public testing::Test {
 protected:
  // The tests dereference the shared layout into a local copy, so the layouts they compare stay
  // independent.
  std::shared_ptr<const Layout> lay(const LayoutRequest& r, float ratio = 1.0f) {
    return engine_.layout(r, ratio);
  }
  // This field must stay declared before engine_, whose initialiser reads it; members are built in
  // declaration order.
  Options options_;
  Engine engine_{options_, roboto_collection()};
};

TEST_F(RequestFieldsTest, HorizontalAlignmentAnchorsEachRowAtZero) {
  struct Case {
    HAlign align;
    float ratio;
  };
  // Ratios 2 and 3 are included so that the centred offset has to land on a physical pixel finer
  // than a point.
  const Case cases[] = {{HAlign::Left, 1},   {HAlign::Center, 1}, {HAlign::Right, 1},
                        {HAlign::Center, 2}, {HAlign::Right, 2},  {HAlign::Center, 3}};
  // The empty third paragraph gives a row of width 0, and the text yields at least four rows to
  // check.
  auto r = request("Rows of unequal width\nshort\n\nlast", 13.0f, 80.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "align " << static_cast<int>(c.align) << " at " << c.ratio);
    // The request is reused across cases, so each case first lays out the left-aligned reference
    // from a reset field.
    r.halign = HAlign::Left;
    const Layout left = *lay(r, c.ratio);
    r.halign = c.align;
    const Layout aligned = *lay(r, c.ratio);
    ASSERT_EQ(aligned.rows.size(), left.rows.size());
    ASSERT_GE(aligned.rows.size(), 4u);
    for (size_t i = 0; i < aligned.rows.size(); ++i) {
      SCOPED_TRACE(i);
      const LayoutRow& row = aligned.rows[i];
      EXPECT_EQ(row.glyphs, left.rows[i].glyphs);  // alignment moves rows, never glyphs
      EXPECT_EQ(row.width, left.rows[i].width);
      // The left layout is the baseline: every row starts at 0, and alignment only shifts x by the
      // amounts below.
      EXPECT_EQ(left.rows[i].x, 0.0f);
      switch (c.align) {
        case HAlign::Left:
          EXPECT_EQ(row.x, 0.0f);
          break;
        case HAlign::Center:
          // Centring snaps to the grid; for example, width 51.3 at ratio 1 gives round(-25.65) =
          // -26, and at ratio 2 gives -25.5.
          EXPECT_EQ(row.x, static_cast<float>(grid(-0.5 * row.width, c.ratio)));
          // The snap may move the row by at most half a physical pixel from the exact centre.
          EXPECT_LE(std::abs(row.x + 0.5 * row.width), 0.5 / c.ratio);
          break;
        case HAlign::Right:
          // A right-aligned row ends at 0, so its x is exactly the negated width, with no
          // snapping.
          EXPECT_EQ(row.x, -row.width);
          break;
      }
    }
  }
}

TEST_F(RequestFieldsTest, JustifySpreadsTheRoomOverInnerSpacesInWholePixels) {
  struct Case {
    const char* text;
    float wrap;
    float ratio;
    bool round_output;
  };
  // The 120.4 case without GUI rounding still expects the row to reach the whole-point target of
  // 120. The newline case and the long unbroken word give rows that must stay unchanged.
  const Case cases[] = {
      {"the quick brown fox jumps over the lazy dog", 100.0f, 1, true},
      {"the quick brown fox jumps over the lazy dog", 100.0f, 2, true},
      {"the quick brown fox jumps over the lazy dog", 120.4f, 3, false},
      {"a newline\nends this row early and it is not spread", 90.0f, 1, true},
      {"nospacesinthisveryverylongword at all", 60.0f, 1, true},
  };
  // This counts rows that are actually spread, so the test cannot pass with every row skipped.
  size_t spread_rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " at " << c.wrap << ", ratio " << c.ratio);
    auto r = request(c.text, 14.0f, c.wrap);
    r.round_output_to_gui = c.round_output;
    const Layout plain = *lay(r, c.ratio);
    r.justify = true;
    const Layout justified = *lay(r, c.ratio);
    ASSERT_EQ(row_texts(justified), row_texts(plain));
    // The width a justified row must reach; for example, a wrap of 120.4 gives 120.
    const double target = std::round(c.wrap);
    for (size_t i = 0; i < plain.rows.size(); ++i) {
      SCOPED_TRACE(i);
      const LayoutRow& before = plain.rows[i];
      const LayoutRow& after = justified.rows[i];
      size_t inner_spaces = 0;
      // Trailing spaces hang past the row's end and open no gap, so only the spaces before the
      // last inked glyph are counted.
      size_t last_ink = before.glyphs.size();
      while (last_ink > 0 && before.glyphs[last_ink - 1].chr == U' ') --last_ink;
      for (size_t g = 0; g < last_ink; ++g) inner_spaces += before.glyphs[g].chr == U' ';
      // The last row of the text, a row ending in a newline and a row with nothing to widen must
      // come out identical.
      if (i + 1 == plain.rows.size() || before.ends_with_newline || inner_spaces == 0) {
        EXPECT_EQ(after, before) << "rows that end a paragraph or have no inner space stay";
        continue;
      }
      ++spread_rows;
      EXPECT_EQ(after.width, static_cast<float>(target));
      double previous_shift = 0.0;
      for (size_t g = 0; g < after.glyphs.size(); ++g) {
        const double shift = after.glyphs[g].x - before.glyphs[g].x;
        // Each glyph moves by whole physical pixels; at ratio 3 a shift of 1/3 pt is one pixel.
        EXPECT_NEAR(shift * c.ratio, std::round(shift * c.ratio), 1e-4) << "whole pixels";
        // A glyph that does not follow a space must move exactly as far as its predecessor, so
        // extra room appears only after spaces.
        if (g == 0 || after.glyphs[g - 1].chr != U' ') {
          EXPECT_NEAR(shift, previous_shift, 1e-4) << "only a space opens a gap, glyph " << g;
        } else {
          // After a space the shift may grow or stay the same, since the room is handed out in
          // whole pixels and a gap can receive none.
          EXPECT_GE(shift, previous_shift - 1e-4);
        }
        previous_shift = shift;
      }
      // The whole room is given out: the row's end moves to the target, to a pixel.
      EXPECT_NEAR(previous_shift, target - before.width, 0.5 / c.ratio + 1e-4);
    }
  }
  // Six is a floor over all five cases together, so every case with spaces must contribute rows.
  EXPECT_GE(spread_rows, 6u);

  // Without a wrap width there is no target width, so justify must leave the layout unchanged.
  auto unwrapped = request("no wrap width, nothing to spread", 14.0f);
  const Layout plain = *lay(unwrapped);
  unwrapped.justify = true;
  EXPECT_EQ(*lay(unwrapped), plain);
}

TEST_F(RequestFieldsTest, LeadingSpaceMovesTheFirstParagraphOnly) {
  struct Case {
    float leading;
    float ratio;
    double expected_px;  // the pen's start, physical pixels
  };
  // Here 5.3 pt at ratio 2 moves the pen by 10.6 px. NaN and infinite leading are expected to act
  // as 0, and negative leading moves the row left.
  const Case cases[] = {
      {0.0f, 1, 0.0},
      {5.0f, 1, 5.0},
      {5.3f, 2, 10.6},
      {-3.0f, 1, -3.0},
      {std::numeric_limits<float>::quiet_NaN(), 1, 0.0},
      {std::numeric_limits<float>::infinity(), 1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.leading << " at " << c.ratio);
    auto r = request("Wave\nWave", 14.0f);
    const Layout plain = *lay(r, c.ratio);
    r.section.leading_space = c.leading;
    const Layout led = *lay(r, c.ratio);
    ASSERT_EQ(row_texts(led), row_texts(plain));
    ASSERT_EQ(led.rows.size(), 2u);
    // The second paragraph starts afresh.
    EXPECT_EQ(led.rows[1], plain.rows[1]);
    const auto& glyphs = led.rows[0].glyphs;
    for (size_t i = 0; i < glyphs.size(); ++i) {
      // x is floor(pen + 0.125) in pixels, so moving the pen by d pixels moves x by d or the
      // whole pixel next to it.
      const double moved = (glyphs[i].x - plain.rows[0].glyphs[i].x) * c.ratio;
      EXPECT_NEAR(moved, c.expected_px, 1.0) << i;
      // Leading space shifts glyphs only; their advances are untouched.
      EXPECT_EQ(glyphs[i].advance, plain.rows[0].glyphs[i].advance);
    }
    // The width grows by the leading in points, expected_px / ratio (10.6 / 2 = 5.3), within the
    // 1/32 pt step that widths are rounded to.
    EXPECT_NEAR(led.rows[0].width, plain.rows[0].width + c.expected_px / c.ratio, 1.0 / 32);
  }
}

// In a wrapped paragraph the leading space counts like a glyph before the first one: it moves the
// first row and its width, and the first row wraps earlier for it; later rows start at 0.
TEST_F(RequestFieldsTest, LeadingSpaceTakesRoomInTheFirstWrappedRow) {
  struct Case {
    float leading;
    std::vector<std::u32string> rows;
  };
  // 14 pt: "Wave " is 36.5 pt wide, "Wave Wave " 73 pt.
  const Case cases[] = {
      {0.0f, {U"Wave Wave ", U"Wave"}},
      {10.0f, {U"Wave ", U"Wave Wave"}},
  };
  // Each case is checked at 1x and 2x so that placement on the quarter and pixel grid is
  // exercised.
  for (const float ratio : {1.0f, 2.0f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.leading << " at " << ratio);
      auto r = request("Wave Wave Wave", 14.0f, 80.0f);
      r.section.leading_space = c.leading;
      const Layout layout = *lay(r, ratio);
      ASSERT_EQ(row_texts(layout), c.rows);
      const LayoutRow& first = layout.rows[0];
      // The first glyph sits at the leading, within a quarter of a physical pixel, which is the
      // placement step.
      EXPECT_NEAR(first.glyphs[0].x, c.leading, 0.25 / ratio);
      const Glyph& end = first.glyphs.back();
      // The width runs from 0 to the last glyph's right edge, so it includes the leading, rounded
      // to 1/32 pt.
      EXPECT_EQ(first.width, std::round((end.x + end.advance) * 32.0) / 32.0);
      // The second row starts at 0; only the paragraph's first row is offset.
      EXPECT_EQ(layout.rows[1].glyphs[0].x, 0.0f);
    }
  }
}

TEST_F(RequestFieldsTest, BreakAnywhereFillsRowsUpToTheLimit) {
  struct Case {
    const char* text;
    float wrap;
    bool anywhere;
    std::vector<std::u32string> rows;
  };
  // 12 pt: "m" is 10.27 pt wide, a space 2.97 pt; a wrap width w lets a row reach w + 0.5.
  const Case cases[] = {
      {"m mmmm", 25.0f, false, {U"m ", U"mm", U"mm"}},
      {"m mmmm", 25.0f, true, {U"m m", U"mm", U"m"}},
      {"mm mm", 40.0f, false, {U"mm ", U"mm"}},
      {"mm mm", 40.0f, true, {U"mm m", U"m"}},
      // A grapheme cluster is never split, anywhere or not.
      {"m\xCC\x81m\xCC\x81m\xCC\x81", 21.0f, true, {U"m\u0301m\u0301", U"m\u0301"}},
      // Everything fits: nothing to break.
      {"mm mm", 100.0f, true, {U"mm mm"}},
  };
  // Each case checks only the row texts, one fresh request per case at 12 pt.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " at " << c.wrap << ", anywhere " << c.anywhere);
    auto r = request(c.text, 12.0f, c.wrap);
    // With break_anywhere set, a row may break inside a word at any grapheme boundary instead of
    // only after a space.
    r.wrap.break_anywhere = c.anywhere;
    EXPECT_EQ(row_texts(*lay(r)), c.rows);
  }
}

TEST_F(RequestFieldsTest, MaxRowsCutsTextAndAppendsTheOverflowCharacter) {
  // The largest size_t stands for no row limit.
  constexpr size_t kAll = std::numeric_limits<size_t>::max();
  struct Case {
    const char* text;
    size_t max_rows;
    std::optional<char32_t> overflow;
    std::vector<std::u32string> rows;
    bool elided;
  };
  const Case cases[] = {
      {"one two three four", kAll, U'\u2026', {U"one ", U"two ", U"three ", U"four"}, false},
      {"one two three four", 4, U'\u2026', {U"one ", U"two ", U"three ", U"four"}, false},
      {"one two three four", 2, U'\u2026', {U"one ", U"two \u2026"}, true},
      {"one two three four", 1, U'>', {U"one >"}, true},
      {"one two three four", 0, U'\u2026', {U"one \u2026"}, true},  // 0 counts as 1
      {"one two three four", 2, std::nullopt, {U"one ", U"two "}, true},
      // The cut falls between paragraphs, and on an empty one.
      {"one\ntwo\nthree", 2, U'\u2026', {U"one", U"two\u2026"}, true},
      {"one\n\nthree", 2, U'\u2026', {U"one", U"\u2026"}, true},
      {"one\ntwo", 2, U'\u2026', {U"one", U"two"}, false},
  };
  // A separate face is opened to look up the glyph id the overflow character should map to.
  FtFace face(paint::ROBOTO, 0, "roboto");
  for (const float ratio : {1.0f, 2.0f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.text << ", " << c.max_rows << " rows at " << ratio);
      // At 34 pt of wrap width, every word of "one two three four" takes its own row.
      auto r = request(c.text, 12.0f, 34.0f);
      r.wrap.max_rows = c.max_rows;
      r.wrap.overflow_character = c.overflow;
      const Layout layout = *lay(r, ratio);
      EXPECT_EQ(row_texts(layout), c.rows);
      EXPECT_EQ(layout.elided, c.elided);
      // The mark checks apply only when rows were cut and a character was given to mark the cut.
      if (!c.elided || !c.overflow) continue;
      // The overflow glyph follows the last row's glyphs on their baseline.
      const LayoutRow& last = layout.rows.back();
      const Glyph& mark = last.glyphs.back();
      EXPECT_EQ(mark.id, glyph_of(face, *c.overflow));
      EXPECT_GT(mark.advance, 0.0f);
      EXPECT_EQ(mark.x * ratio, std::round(mark.x * ratio)) << "on a whole pixel";
      // The baseline of a row that holds only the mark; for example, 1900 / 2048 * 12 = 11.13
      // snaps to 11 at both ratio 1 and ratio 2.
      const float y = static_cast<float>(grid(1900.0 / 2048.0 * 12.0 + 0.0, ratio));
      // When the row has text, the mark shares the baseline of its first glyph.
      EXPECT_EQ(mark.y, last.glyphs.size() > 1 ? last.glyphs[0].y : y);
      if (last.glyphs.size() > 1) {
        const Glyph& before = last.glyphs[last.glyphs.size() - 2];
        // The mark follows the previous glyph's advance to within one physical pixel, since it is
        // snapped to a whole pixel.
        EXPECT_NEAR(mark.x, before.x + before.advance, 1.0 / ratio);
      } else {
        // On an empty last row the mark starts the row.
        EXPECT_EQ(mark.x, 0.0f);
      }
      // The row's width spans from its first glyph to the mark's right edge, rounded to 1/32 pt.
      EXPECT_EQ(last.width,
                std::round((mark.x + mark.advance - last.glyphs.front().x) * 32.0) / 32.0);
    }
  }
}

TEST_F(RequestFieldsTest, SectionRangeNewlinesFamilyAndColour) {
  struct Case {
    const char* name;
    LayoutRequest request;
    std::vector<std::u32string> rows;
  };
  // Builds a case's request from the common two-paragraph text and then applies that case's
  // change.
  const auto with = [](auto change) {
    LayoutRequest r = request("hello world\nagain", 12.0f);
    change(r);
    return r;
  };
  const Case cases[] = {
      {"whole text", with([](LayoutRequest&) {}), {U"hello world", U"again"}},
      {"a range",
       with([](LayoutRequest& r) {
         // Characters 6 up to 14 of "hello world\nagain" are "world\nag", which gives the rows
         // "world" and "ag".
         r.section = {6, 14, 0.0f, r.section.format};
       }),
       {U"world", U"ag"}},
      {"end beyond the text", with([](LayoutRequest& r) { r.section.begin = 12; }), {U"again"}},
      {"begin beyond the text", with([](LayoutRequest& r) { r.section.begin = 99; }), {U""}},
      {"end before begin",
       with([](LayoutRequest& r) {
         // An end before the begin gives an empty range, laid out as one empty row.
         r.section = {6, 2, 0.0f, r.section.format};
       }),
       {U""}},
      {"newline as a character",
       with([](LayoutRequest& r) { r.break_on_newline = false; }),
       {U"hello world\nagain"}},
      {"monospace family without fonts",
       with([](LayoutRequest& r) { r.section.format.family = FontFamily::Monospace; }),
       {U"hello world", U"again"}},
      {"colour",
       with([](LayoutRequest& r) {
         // Colour must not change any geometry, so this layout has to equal the whole-text one.
         r.section.format.color = {1, 2, 3, 4};
       }),
       {U"hello world", U"again"}},
  };
  // The reference layout that every case with the same row texts must match exactly.
  const Layout whole = *lay(cases[0].request);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout layout = *lay(c.request);
    EXPECT_EQ(row_texts(layout), c.rows);
    // Full equality is checked only where the rows read the same; range cases differ by design.
    if (row_texts(layout) == row_texts(whole)) {
      // The fallback family is the proportional font, and colour is the painter's business.
      EXPECT_EQ(layout, whole);
    }
  }
}

// Without UI-grid rounding widths are the exact advances and wrapping has no half point of slack.
TEST_F(RequestFieldsTest, RoundingToTheGridIsOptional) {
  // The sizes are searched for one whose exact width fits what the assertions below need, and the
  // test stops at the first.
  for (float size = 10.0f; size < 20.0f; size += 0.1f) {
    auto r = request("Wave Wave", size);
    r.round_output_to_gui = false;
    const float exact = lay(r)->rows[0].width;
    const double fraction = exact - std::floor(exact);
    // A fraction between 0.1 and 0.4 keeps the width below floor + 0.5, so the half point of slack
    // decides the wrap. It also leaves the width off the 1/32 grid in practice, which the next
    // line asserts.
    if (fraction < 0.1 || fraction > 0.4) continue;
    EXPECT_NE(exact * 32.0f, std::round(exact * 32.0f));
    r.round_output_to_gui = true;
    EXPECT_EQ(lay(r)->rows[0].width, std::round(exact * 32.0) / 32.0);
    // A wrap width of the whole points below the advance: the half point of slack keeps one row.
    r.wrap.max_width = std::floor(exact);
    EXPECT_EQ(row_texts(*lay(r)), std::vector<std::u32string>{U"Wave Wave"});
    r.round_output_to_gui = false;
    EXPECT_EQ(row_texts(*lay(r)), (std::vector<std::u32string>{U"Wave ", U"Wave"}));
    // One qualifying size is enough.
    return;
  }
  // This is reached only when no size in the sweep had the wanted fraction.
  FAIL() << "no size with the wanted fraction";
}

// A per-font setting decides for its font exactly as the engine option it overrides would.
TEST(FontSettingsTest, OverridesActAsTheEngineOptions) {
  struct Case {
    const char* name;
    FontSettings settings;
    Options options;     // handed to the engine
    Options equivalent;  // what the font then follows
  };
  // Builds options that differ only in the two settings a font can override.
  const auto options = [](bool hinting, bool subpixel) {
    Options o;
    o.hinting = hinting;
    o.subpixel_placement = subpixel;
    return o;
  };
  // In each case the font settings hold the hinting override first and the sub-pixel override
  // second, and an unset one leaves the engine's option in force. "none" has equal options and
  // equivalent and checks that no settings change nothing.
  const Case cases[] = {
      {"hinting on", {true, std::nullopt}, options(false, true), options(true, true)},
      {"hinting off", {false, std::nullopt}, options(true, false), options(false, false)},
      {"whole pixels", {std::nullopt, false}, options(false, true), options(false, false)},
      {"sub-pixel", {std::nullopt, true}, options(true, false), options(true, true)},
      {"both", {true, false}, options(false, true), options(true, false)},
      {"none", {}, options(true, false), options(true, false)},
  };
  const auto texts = {"Waveform office", "Hinted 11 px"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three engines: one with the per-font override, one whose engine options already say what the
    // override says, and one with the same options but no override.
    Engine overridden(c.options, roboto_collection(c.settings));
    Engine plain(c.equivalent, roboto_collection());
    Engine opposite(c.options, roboto_collection());
    bool differs_from_options = false;
    for (const char* text : texts) {
      for (const float ratio : {1.0f, 1.5f}) {
        const auto r = request(text, 11.0f);
        const Layout got = *overridden.layout(r, ratio);
        EXPECT_EQ(got, *plain.layout(r, ratio));
        // This tracks whether the override changed anything against the engine with no override,
        // in layout or in rendered pixels.
        differs_from_options = differs_from_options || got != *opposite.layout(r, ratio);
        for (const Glyph& g : got.rows[0].glyphs) {
          const GlyphImage* a = overridden.glyph_image(g.id, got.pixels_per_em, g.quarter);
          const GlyphImage* b = plain.glyph_image(g.id, got.pixels_per_em, g.quarter);
          const GlyphImage* o = opposite.glyph_image(g.id, got.pixels_per_em, g.quarter);
          // Both engines must agree on whether a glyph has an image at all; a glyph with none has
          // nothing to compare.
          ASSERT_EQ(a == nullptr, b == nullptr);
          if (a == nullptr) continue;
          const auto mine = image_pixels(overridden.atlas(), *a);
          EXPECT_EQ(mine, image_pixels(plain.atlas(), *b)) << "glyph " << g.id;
          // A glyph that has an image under the override but none without it also counts as a
          // difference.
          differs_from_options =
              differs_from_options || o == nullptr || mine != image_pixels(opposite.atlas(), *o);
        }
      }
    }
    // The override must make a difference exactly when it changes the options; the "none" case
    // must match its own engine.
    EXPECT_EQ(differs_from_options, c.options != c.equivalent) << "the override was not vacuous";
  }
}

}  // namespace
}  // namespace tamsel::text
