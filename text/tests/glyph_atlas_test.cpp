/*
 * Tests the glyph atlas, which renders a glyph at a size and a quarter-pixel shift, maps its
 * coverage to alpha and packs the image into one shared pixel store. Most tests rebuild the
 * expected image straight from FreeType with coverage_of, pass each coverage byte through
 * expected_alpha, and compare the result as a Picture with what the atlas returns. Other tests
 * check the packing: images never overlap, a repeated get returns the same image, full() reports a
 * refusal, and clear() empties the store so the next image lands at the origin. Degenerate sizes,
 * quarters and glyph ids must give null or an empty image and allocate no rows.
 */
#include "glyph_atlas.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include FT_OUTLINE_H

#include "ft_face.h"
#include "paint/font.h"
#include "test_support.h"
#include "text/engine.h"

namespace tamsel::text {
namespace {

using paint::ROBOTO;

// Alpha of a coverage k in 0..255, worked out in integers. Linear: 255 × c + 0.5 with c = k/255
// truncates to k. 2c − c²: 255 × (2c − c²) + 0.5 is (2 × (510k − k²) + 255) / 510, never exactly
// whole, so integer division truncates it.
constexpr int expected_alpha(int k, CoverageToAlpha mapping) {
  // For k = 64 the lifted branch computes (2 × (32640 − 4096) + 255) / 510 = 57343 / 510, which
  // truncates to 112.
  return mapping == CoverageToAlpha::Linear ? k : (2 * (510 * k - k * k) + 255) / 510;
}
constexpr auto kLifted = CoverageToAlpha::TwoCMinusCSquared;
// Both ends stay fixed while faint coverage is lifted: 1 becomes 2 because 1273 / 510 truncates to
// 2.
static_assert(expected_alpha(0, kLifted) == 0);
static_assert(expected_alpha(1, kLifted) == 2);
static_assert(expected_alpha(64, kLifted) == 112);
static_assert(expected_alpha(128, kLifted) == 192);
static_assert(expected_alpha(255, kLifted) == 255);

// Used only in trace messages; any mapping other than Linear is reported as the lifted curve.
const char* name_of(CoverageToAlpha mapping) {
  return mapping == CoverageToAlpha::Linear ? "linear" : "2c - c^2";
}

// One glyph image as plain numbers, so two can be compared whole.
struct Picture {
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
  // Holds width × height bytes, so the defaulted == compares the placement and every pixel
  // together.
  std::vector<uint8_t> values;  // row-major
  bool operator==(const Picture&) const = default;
};

Picture picture_of(const AtlasView& atlas, const GlyphImage& image) {
  return Picture{image.width, image.height, image.left, image.top, image_pixels(atlas, image)};
}

// Wraps the atlas's whole pixel store and its current size in a view, so both overloads read
// pixels the same way.
Picture picture_of(const GlyphAtlas& atlas, const GlyphImage& image) {
  return picture_of(AtlasView{atlas.pixels(), atlas.width(), atlas.height()}, image);
}

// The glyph's coverage straight from FreeType, sized through FT_Set_Char_Size at 72 dpi.
Picture coverage_of(FtFace& face, uint32_t glyph, float pixels_per_em, int quarter, bool hinting) {
  FT_Face ft = face.get();
  // Converts to 26.6 fixed point: 40.5 px becomes 2592. At 72 dpi one point is one pixel, so this
  // char size equals the pixels per em.
  const auto size = static_cast<FT_F26Dot6>(std::lround(pixels_per_em * 64));
  EXPECT_EQ(FT_Set_Char_Size(ft, size, size, 72, 72), 0);
  // Hinting uses the font's own instructions and never the auto-hinter, which matches what the
  // atlas is expected to produce.
  const FT_Int32 flags = hinting ? FT_LOAD_NO_AUTOHINT : FT_LOAD_NO_HINTING;
  EXPECT_EQ(FT_Load_Glyph(ft, glyph, flags), 0);
  // Each quarter is 16 units of 1/64 px, so quarter 3 moves the outline 0.75 px right before it is
  // rendered.
  FT_Outline_Translate(&ft->glyph->outline, quarter * 16, 0);
  EXPECT_EQ(FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL), 0);
  const FT_Bitmap& bitmap = ft->glyph->bitmap;
  Picture picture{static_cast<int>(bitmap.width),
                  static_cast<int>(bitmap.rows),
                  ft->glyph->bitmap_left,
                  ft->glyph->bitmap_top,
                  {}};
  // Rows are indexed through pitch rather than width, because a bitmap row may be longer than the
  // glyph.
  for (unsigned row = 0; row < bitmap.rows; ++row) {
    for (unsigned column = 0; column < bitmap.width; ++column) {
      picture.values.push_back(
          bitmap.buffer[static_cast<int>(row) * bitmap.pitch + static_cast<int>(column)]);
    }
  }
  return picture;
}

// At 11 px the grid-fitting moves outline points by whole pixels, so the two images of 'a' must
// differ.
TEST(GlyphAtlasTest, HintingChangesSmallGlyphs) {
  GlyphAtlas hinted(ROBOTO, true);
  GlyphAtlas unhinted(ROBOTO, false);
  const uint32_t a = glyph_of(FtFace(ROBOTO, 0, "roboto"), U'a');
  const GlyphImage* on = hinted.get(a, 11, 0);
  const GlyphImage* off = unhinted.get(a, 11, 0);
  ASSERT_NE(on, nullptr);
  ASSERT_NE(off, nullptr);
  EXPECT_GT(on->width * on->height, 0);
  EXPECT_GT(off->width * off->height, 0);
  EXPECT_NE(picture_of(hinted, *on), picture_of(unhinted, *off));
}

TEST(GlyphAtlasTest, PixelsAreTheAlphaOfFreeTypeCoverage) {
  struct Case {
    char32_t c;
    float pixels_per_em;
    int quarter;
  };
  // The cases mix whole and fractional sizes with every quarter, so the size rounding and the
  // shift are both checked against FreeType.
  const Case cases[] = {{U'a', 11, 0}, {U'g', 40.5f, 3}, {U'W', 23.25f, 1}, {U'@', 64, 2}};
  FtFace reference(ROBOTO, 0, "roboto");
  std::set<int> coverages_seen;
  for (const CoverageToAlpha mapping : {CoverageToAlpha::Linear, kLifted}) {
    for (const bool hinting : {true, false}) {
      GlyphAtlas atlas(ROBOTO, hinting, 2048, "roboto", mapping);
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << name_of(mapping) << ", hinting " << hinting << ", U+" << std::hex
                     << static_cast<uint32_t>(c.c) << std::dec << " at " << c.pixels_per_em
                     << " px, quarter " << c.quarter);
        const uint32_t glyph = glyph_of(reference, c.c);
        const GlyphImage* image = atlas.get(glyph, c.pixels_per_em, c.quarter);
        ASSERT_NE(image, nullptr);
        Picture expected = coverage_of(reference, glyph, c.pixels_per_em, c.quarter, hinting);
        for (uint8_t& value : expected.values) {
          coverages_seen.insert(value);
          value = static_cast<uint8_t>(expected_alpha(value, mapping));
        }
        EXPECT_EQ(picture_of(atlas, *image), expected);
      }
    }
  }
  // Not vacuous: blank, solid and many partial pixels were compared.
  EXPECT_TRUE(coverages_seen.contains(0));
  EXPECT_TRUE(coverages_seen.contains(255));
  EXPECT_GT(coverages_seen.size(), 100u);
}

// The engine renders with the mapping its options name, and a pass that changes the mapping starts
// the atlas afresh rather than mixing the two.
TEST(GlyphAtlasTest, EngineAtlasFollowsTheCoverageOption) {
  FtFace reference(ROBOTO, 0, "roboto");
  const uint32_t g = glyph_of(reference, U'g');
  for (const bool hinting : {false, true}) {
    Options options;
    options.hinting = hinting;
    options.coverage_to_alpha = CoverageToAlpha::Linear;
    Engine engine(options, roboto_collection());
    // Going back to Linear after the lifted curve checks that images rendered under one mapping
    // are not served under the other.
    for (const CoverageToAlpha mapping :
         {CoverageToAlpha::Linear, kLifted, CoverageToAlpha::Linear}) {
      SCOPED_TRACE(testing::Message() << name_of(mapping) << ", hinting " << hinting);
      options.coverage_to_alpha = mapping;
      // begin_pass receives the changed mapping before any image is requested in this pass.
      engine.begin_pass(options);
      const GlyphImage* image = engine.glyph_image(g, 40.5f, 3);
      ASSERT_NE(image, nullptr);
      Picture expected = coverage_of(reference, g, 40.5f, 3, hinting);
      for (uint8_t& value : expected.values) {
        value = static_cast<uint8_t>(expected_alpha(value, mapping));
      }
      EXPECT_EQ(picture_of(engine.atlas(), *image), expected);
    }
  }
}

TEST(GlyphAtlasTest, EachQuarterIsItsOwnRendering) {
  // 'l' is a plain vertical stem at 11 px, so each 0.25 px shift changes its edge pixels and all
  // four pictures must differ pairwise.
  const uint32_t l = glyph_of(FtFace(ROBOTO, 0, "roboto"), U'l');
  for (const bool hinting : {true, false}) {
    SCOPED_TRACE(testing::Message() << "hinting " << hinting);
    GlyphAtlas atlas(ROBOTO, hinting);
    std::vector<Picture> pictures;
    for (int quarter = 0; quarter < 4; ++quarter) {
      const GlyphImage* image = atlas.get(l, 11, quarter);
      ASSERT_NE(image, nullptr);
      pictures.push_back(picture_of(atlas, *image));
    }
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      for (std::size_t j = i + 1; j < pictures.size(); ++j) {
        EXPECT_NE(pictures[i], pictures[j]) << "quarters " << i << " and " << j;
      }
    }
  }
}

TEST(GlyphAtlasTest, ImageLargerThanTheAtlasIsSkippedForGood) {
  GlyphAtlas atlas(ROBOTO, true);
  const uint32_t w = glyph_of(FtFace(ROBOTO, 0, "roboto"), U'W');
  EXPECT_EQ(atlas.get(w, 5000, 0), nullptr);
  // Asking again gives null again, so a refused image is not retried and gets no rows the second
  // time either.
  EXPECT_EQ(atlas.get(w, 5000, 0), nullptr);
  EXPECT_FALSE(atlas.full());
  EXPECT_EQ(atlas.height(), 0);  // nothing was allocated for it
  // An earlier refusal does not block smaller images of the same glyph.
  const GlyphImage* small = atlas.get(w, 11, 0);
  ASSERT_NE(small, nullptr);
  EXPECT_GT(small->width, 0);
  // Half the atlas side fits.
  EXPECT_NE(atlas.get(w, 1000, 0), nullptr);
}

TEST(GlyphAtlasTest, FullAtlasSaysSoAndClearStartsAfresh) {
  const FtFace face(ROBOTO, 0, "roboto");
  // With the third argument set to 64 the capitals at 20 px fill this atlas before Z, while roomy,
  // built with the defaults, supplies reference pictures.
  GlyphAtlas atlas(ROBOTO, false, 64);
  GlyphAtlas roomy(ROBOTO, false);
  std::vector<std::pair<uint32_t, const GlyphImage*>> stored;
  uint32_t refused = 0;
  // The loop stops at the first refusal, and refused keeps that glyph so it can be retried after
  // clear().
  for (char32_t c = U'A'; c <= U'Z' && refused == 0; ++c) {
    const uint32_t glyph = glyph_of(face, c);
    const GlyphImage* image = atlas.get(glyph, 20, 0);
    if (image == nullptr) {
      refused = glyph;
    } else {
      stored.emplace_back(glyph, image);
    }
  }
  ASSERT_NE(refused, 0u);
  EXPECT_TRUE(atlas.full());
  ASSERT_GE(stored.size(), 2u);
  EXPECT_LE(atlas.height(), 64);
  // The pixel store holds exactly width × height bytes.
  EXPECT_EQ(atlas.pixels().size(), static_cast<std::size_t>(atlas.width() * atlas.height()));

  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto& [glyph, image] = stored[i];
    SCOPED_TRACE(testing::Message() << "glyph " << glyph);
    EXPECT_EQ(atlas.get(glyph, 20, 0), image);  // still there, same place
    EXPECT_GE(image->x, 0);
    EXPECT_GE(image->y, 0);
    EXPECT_LE(image->x + image->width, atlas.width());
    EXPECT_LE(image->y + image->height, atlas.height());
    for (std::size_t j = i + 1; j < stored.size(); ++j) {
      const GlyphImage* other = stored[j].second;
      // Two rectangles are apart when one lies wholly left of, right of, above or below the other;
      // shared edges count as apart.
      const bool apart =
          image->x + image->width <= other->x || other->x + other->width <= image->x ||
          image->y + image->height <= other->y || other->y + other->height <= image->y;
      EXPECT_TRUE(apart) << "overlaps glyph " << stored[j].first;
    }
    // Later images wrote nothing over this one.
    EXPECT_EQ(picture_of(atlas, *image), picture_of(roomy, *roomy.get(glyph, 20, 0)));
  }

  atlas.clear();
  EXPECT_FALSE(atlas.full());
  EXPECT_EQ(atlas.height(), 0);
  // The glyph that did not fit before now gets the first slot at the origin.
  const GlyphImage* again = atlas.get(refused, 20, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->x, 0);
  EXPECT_EQ(again->y, 0);
}

TEST(GlyphAtlasTest, DegenerateRequestsGiveNothingOrAnEmptyImage) {
  enum class Gives { Nothing, Empty };
  struct Case {
    const char* name;
    uint32_t glyph;  // 0: the glyph of 'a'
    float pixels_per_em;
    int quarter;
    Gives gives;
  };
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"NaN", 0, kNaN, 0, Gives::Nothing},
      {"negative NaN", 0, -kNaN, 0, Gives::Nothing},
      {"zero", 0, 0.0f, 0, Gives::Nothing},
      {"negative zero", 0, -0.0f, 0, Gives::Nothing},
      {"negative", 0, -11.0f, 0, Gives::Nothing},
      {"infinity", 0, kInf, 0, Gives::Nothing},
      {"negative infinity", 0, -kInf, 0, Gives::Nothing},
      {"largest float", 0, FLT_MAX, 0, Gives::Nothing},
      {"1e30", 0, 1e30f, 0, Gives::Nothing},
      {"beyond FreeType's sizes", 0, 70000.0f, 0, Gives::Nothing},
      {"1e-30", 0, 1e-30f, 0, Gives::Empty},
      {"smallest float", 0, std::numeric_limits<float>::denorm_min(), 0, Gives::Empty},
      {"0.3 px", 0, 0.3f, 0, Gives::Empty},
      {"quarter -1", 0, 11.0f, -1, Gives::Nothing},
      {"quarter 4", 0, 11.0f, 4, Gives::Nothing},
      {"quarter INT_MIN", 0, 11.0f, INT_MIN, Gives::Nothing},
      {"glyph past the font", 1326, 11.0f, 0, Gives::Nothing},
      {"largest glyph id", UINT32_MAX, 11.0f, 0, Gives::Nothing},
  };
  const uint32_t a = glyph_of(FtFace(ROBOTO, 0, "roboto"), U'a');
  for (const bool hinting : {true, false}) {
    GlyphAtlas atlas(ROBOTO, hinting);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", hinting " << hinting);
      // A glyph of 0 in the table is a placeholder for 'a', whose id is only known at run time.
      const GlyphImage* image = atlas.get(c.glyph == 0 ? a : c.glyph, c.pixels_per_em, c.quarter);
      if (c.gives == Gives::Nothing) {
        EXPECT_EQ(image, nullptr);
      } else {
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, 0);
        EXPECT_EQ(image->height, 0);
      }
    }
    // No case may leave rows behind: the refused requests and the empty images alike allocate
    // nothing.
    EXPECT_EQ(atlas.height(), 0);
    EXPECT_FALSE(atlas.full());
  }
}

TEST(GlyphAtlasTest, SpaceHasAnEmptyImage) {
  GlyphAtlas atlas(ROBOTO, true);
  // The space glyph has an advance but no outline, so even with a shift it gives a non-null image
  // of zero size.
  const GlyphImage* space = atlas.get(glyph_of(FtFace(ROBOTO, 0, "roboto"), U' '), 11, 2);
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(space->width, 0);
  EXPECT_EQ(space->height, 0);
  EXPECT_EQ(atlas.height(), 0);
}

}  // namespace
}  // namespace tamsel::text
