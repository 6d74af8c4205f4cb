#include "ft_face.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include "paint/font.h"
#include "test_support.h"

namespace tamsel::text {
namespace {

using paint::ROBOTO;

// The font's own advance in font units, scaled linearly and rounded: the unhinted advance from
// first principles.
double linear_advance(const FtFace& face, uint32_t glyph, double pixels_per_em) {
  FT_Fixed units = 0;
  EXPECT_EQ(FT_Get_Advance(face.get(), glyph, FT_LOAD_NO_SCALE, &units), 0);
  return std::round(static_cast<double>(units) * pixels_per_em / face.units_per_em());
}

TEST(FtFaceTest, AdvancesAreWholePixels) {
  FtFace face(ROBOTO, 0, "roboto");
  ASSERT_EQ(face.units_per_em(), 2048);
  // The font asks for whole pixels per em when hinted (head flags bit 3), so a hinted advance at a
  // fractional size is the one at the rounded size, while the unhinted one scales linearly.
  const auto* head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(face.get(), FT_SFNT_HEAD));
  ASSERT_NE(head, nullptr);
  ASSERT_NE(head->Flags & 8, 0);
  bool some_differ = false;
  for (const double size : {8.0, 11.4, 13.7, 16.5, 31.2}) {
    for (const char32_t c : std::u32string(U"aimwW.@")) {
      SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<uint32_t>(c) << std::dec
                                      << " at " << size << " px");
      const uint32_t glyph = glyph_of(face, c);
      const double hinted = face.advance_px(glyph, size, true);
      const double unhinted = face.advance_px(glyph, size, false);
      EXPECT_EQ(hinted, face.advance_px(glyph, std::round(size), true));
      EXPECT_EQ(unhinted, linear_advance(face, glyph, size));
      some_differ = some_differ || hinted != unhinted;
    }
  }
  EXPECT_TRUE(some_differ);
}

TEST(FtFaceTest, AdvancesAtDegenerateSizes) {
  FtFace face(ROBOTO, 0, "roboto");
  const uint32_t m = glyph_of(face, U'm');
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double pixels_per_em;
    double expected;
  };
  const Case cases[] = {
      {kNaN, 0},
      {-kNaN, 0},
      {0.0, 0},
      {-0.0, 0},
      {-12.0, 0},
      {kInf, 0},
      {-kInf, 0},
      // Outside FreeType's sizes: linear in the size.
      {1e-300, 0},
      {0.3, linear_advance(face, m, 0.3)},
      {70000.0, linear_advance(face, m, 70000.0)},
      {1e30, linear_advance(face, m, 1e30)},
      {1e300, linear_advance(face, m, FLT_MAX)},
  };
  for (const bool hinting : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.pixels_per_em << " px, hinting " << hinting);
      EXPECT_EQ(face.advance_px(m, c.pixels_per_em, hinting), c.expected);
    }
    EXPECT_EQ(face.advance_px(1326, 11, hinting), 0);
  }
}

// Sizes set again after others, more than the face keeps ready, give what a face set to that
// size alone gives: a kept size must carry its own grid-fitting state, never another size's.
TEST(FtFaceTest, ASizeSetAgainFitsAsWhenSetFirst) {
  FtFace face(ROBOTO, 0, "roboto");
  std::vector<double> sizes;
  for (size_t i = 0; i < FtFace::kKeptSizes + 6; ++i)
    sizes.push_back(7.0 + 0.75 * static_cast<double>(i));
  std::vector<double> order;  // each size, then back to earlier ones, some already evicted
  for (size_t i = 0; i < sizes.size(); ++i) {
    order.push_back(sizes[i]);
    order.push_back(sizes[i / 2]);
    order.push_back(sizes[0]);
  }
  const uint32_t glyphs[] = {36, 68, 80, 1000};
  for (const double size : order) {
    FtFace fresh(ROBOTO, 0, "roboto");
    for (const uint32_t glyph : glyphs) {
      SCOPED_TRACE(testing::Message() << "size " << size << " glyph " << glyph);
      for (const bool hinting : {true, false}) {
        ASSERT_EQ(face.advance_px(glyph, size, hinting), fresh.advance_px(glyph, size, hinting));
      }
      ASSERT_EQ(FT_Load_Glyph(face.get(), glyph, FT_LOAD_DEFAULT | FT_LOAD_NO_AUTOHINT), 0);
      ASSERT_EQ(FT_Load_Glyph(fresh.get(), glyph, FT_LOAD_DEFAULT | FT_LOAD_NO_AUTOHINT), 0);
      const FT_Outline& a = face.get()->glyph->outline;
      const FT_Outline& b = fresh.get()->glyph->outline;
      ASSERT_EQ(a.n_points, b.n_points);
      for (int p = 0; p < a.n_points; ++p) {
        ASSERT_EQ(a.points[p].x, b.points[p].x) << "point " << p;
        ASSERT_EQ(a.points[p].y, b.points[p].y) << "point " << p;
      }
    }
  }
}

TEST(FtFaceDeathTest, UnreadableFontStopsNamingIt) {
  std::array<std::byte, 1024> junk;
  junk.fill(std::byte{'x'});
  struct Case {
    std::span<const std::byte> bytes;
    int face_index;
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {junk, 0, "junk", "^junk: unknown file format\n$"},
      {ROBOTO.first(1000), 0, "cut", "^cut: horizontal metrics \\(hmtx\\) table missing\n$"},
      {ROBOTO, 7, "roboto", "^roboto: invalid argument\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(FtFace(c.bytes, c.face_index, c.name), testing::ExitedWithCode(101), c.message);
  }
}

}  // namespace
}  // namespace tamsel::text
