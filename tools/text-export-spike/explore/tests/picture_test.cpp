#include "text_export_explore/picture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "text_export_explore/output.h"
#include "text_export_explore/png.h"

namespace text_export_spike::explore {
namespace {

struct Decoded {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;  // row-major
};

// Reads a PNG back with libpng, expanded to plain RGB whatever its colour type.
Decoded decode(const std::string& path) {
  Decoded out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << "not a PNG: " << image.message;
    return out;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> buffer(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) {
    ADD_FAILURE() << "cannot decode: " << image.message;
    return out;
  }
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  for (size_t i = 0; i + 2 < buffer.size(); i += 3) {
    out.pixels.push_back(Rgb{buffer[i], buffer[i + 1], buffer[i + 2]});
  }
  return out;
}

// How much of `ink` a pixel holds, from 0 (paper) to 1, when it lies on the way from paper to
// that ink alone; -1 otherwise (another ink, a mix, the line, a caption).
double ink_amount(Rgb pixel, Rgb ink) {
  const auto channel = [](uint8_t p, uint8_t i) { return (255.0 - p) / (255.0 - i); };
  // The channel the ink moves furthest from paper tells the amount; the others must agree.
  const double t = ink == kZoomedInk ? channel(pixel.b, ink.b) : channel(pixel.r, ink.r);
  const auto fits = [&](uint8_t p, uint8_t i) {
    return std::abs(255.0 - (255.0 - i) * t - p) <= 1.0;
  };
  return fits(pixel.r, ink.r) && fits(pixel.g, ink.g) && fits(pixel.b, ink.b) ? t : -1.0;
}

bool is_caption(Rgb pixel) { return pixel.r == pixel.g && pixel.g == pixel.b && pixel != kPaper; }

// The rows and columns each kind of pixel was found in.
struct Found {
  std::set<int> reference_rows, zoomed_rows, caption_rows;
  std::map<int, std::set<int>> limit_columns;  // by row
  std::set<int> mixed_rows;                    // both inks in one pixel
};

Found find(const Decoded& decoded) {
  Found found;
  for (int y = 0; y < decoded.height; ++y) {
    for (int x = 0; x < decoded.width; ++x) {
      const Rgb pixel = decoded.pixels[static_cast<size_t>(y) * decoded.width + x];
      if (pixel == kPaper) continue;
      if (pixel == kLimitLine) {
        found.limit_columns[y].insert(x);
      } else if (is_caption(pixel)) {
        found.caption_rows.insert(y);
      } else if (ink_amount(pixel, kReferenceInk) > 0.0) {
        found.reference_rows.insert(y);
      } else if (ink_amount(pixel, kZoomedInk) > 0.0) {
        found.zoomed_rows.insert(y);
      } else {
        found.mixed_rows.insert(y);
      }
    }
  }
  return found;
}

// The line's columns over the rows [top, bottom], where it is not hidden behind ink.
std::set<int> limit_columns(const Found& found, int top, int bottom) {
  std::set<int> columns;
  for (auto it = found.limit_columns.lower_bound(top);
       it != found.limit_columns.end() && it->first <= bottom; ++it) {
    columns.insert(it->second.begin(), it->second.end());
  }
  return columns;
}

// A maker on a Layouter of its own for both sides, as a core's drawer has one per variant and
// hinting mode.
class OwnMaker {
 public:
  OwnMaker(Hinting hinting, const EngineSettings& settings)
      : layouter_(hinting, settings), maker_(layouter_, layouter_, settings) {}
  Picture draw(const Label& label, const Pass& pass, size_t first_row, int scale = 1) {
    return maker_.draw(label, pass, first_row, scale);
  }
  Picture draw_for_reading(const Label& label, const Pass& pass, size_t first_row) {
    return maker_.draw_for_reading(label, pass, first_row);
  }

 private:
  Layouter layouter_;
  PictureMaker maker_;
};

class PictureTest : public testing::Test {
 protected:
  // A folder of this test's own: ctest runs tests side by side, each in a process of its own.
  std::string path(const std::string& name) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = testing::TempDir() + "explore_picture_test-" + std::to_string(::getpid()) + "-" +
           test->name();
    std::filesystem::create_directories(dir_);
    return dir_ + "/" + name;
  }
  void TearDown() override {
    if (dir_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // The picture as a browser would see it: through the PNG file.
  Decoded written(const Picture& picture) {
    const std::string file = path("p.png");
    write_png(picture, file, "p.png");
    return decode(file);
  }

 private:
  std::string dir_;
};

TEST_F(PictureTest, DecodesToBothInksAndTheLimitAtThePassesPixels) {
  // At 200 % the rows of this label break elsewhere than scaled reference rows would.
  const Label label{"The regulator keeps the rail within tolerance while the load steps", 96.0f,
                    12.0f};
  struct Case {
    Hinting hinting;
    const char* variant;
    Pass pass;
    int scale;
  };
  // Rows of at least 24 pixels: the scale asked for is the scale drawn at.
  const Case cases[] = {
      {Hinting::Off, "measured", {2.0f, 1.0f}, 1},
      {Hinting::On, "whole-pixel", {2.0f, 1.5f}, 3},
      {Hinting::On, "unrounded", {4.0f, 2.0f}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.variant << " " << to_string(c.hinting) << " " << pass_name(c.pass));
    const EngineSettings& settings = find_variant(c.variant)->settings;
    OwnMaker maker(c.hinting, settings);
    const Picture picture = maker.draw(label, c.pass, 0, c.scale);
    ASSERT_EQ(picture.scale, c.scale);
    const std::string file = path("p.png");
    ASSERT_NO_THROW(write_png(picture, file, "p.png"));
    const Decoded decoded = decode(file);
    EXPECT_EQ(decoded.width, picture.width);
    EXPECT_EQ(decoded.height, picture.height);
    EXPECT_EQ(decoded.width % c.scale, 0);
    // The wrap limit column sits inside the picture: the whole-point limit plus slack, scaled.
    const double limit = Layouter(c.hinting, settings).wrap_limit(label, c.pass.zoom);
    EXPECT_GT(decoded.width / c.scale, static_cast<int>(limit * c.pass.pixel_ratio) -
                                           400);  // long rows are shown by their right end
    std::set<std::tuple<int, int, int>> colours;
    for (const Rgb& rgb : decoded.pixels) colours.insert({rgb.r, rgb.g, rgb.b});
    const auto has = [&](Rgb rgb) { return colours.count({rgb.r, rgb.g, rgb.b}) > 0; };
    EXPECT_TRUE(has(kReferenceInk));
    EXPECT_TRUE(has(kZoomedInk));
    EXPECT_TRUE(has(kLimitLine));
    EXPECT_TRUE(has(kPaper));
    // Nearest-neighbour enlargement: every block of scale × scale pixels is one colour, but
    // where captions, drawn at screen pixels, cover it.
    for (int y = 0; y < decoded.height; y += c.scale) {
      for (int x = 0; x < decoded.width; x += c.scale) {
        const Rgb& corner = decoded.pixels[static_cast<size_t>(y) * decoded.width + x];
        const Rgb& far =
            decoded.pixels[static_cast<size_t>(y + c.scale - 1) * decoded.width + x + c.scale - 1];
        if (is_caption(corner) || is_caption(far)) continue;
        ASSERT_EQ(corner, far) << x << "," << y;
      }
    }
  }
}

// The picture's two strips folded into one band, the zoomed strip's colours multiplied over the
// reference strip's, their first inked physical rows aligned: an overlay from the public pieces.
std::vector<Rgb> overlay_of(const Picture& picture) {
  const int width = picture.physical_width;
  const int height = static_cast<int>(picture.physical.size()) / width;
  const auto colour = [&](int x, int y) {
    return picture.palette[picture.physical[static_cast<size_t>(y) * width + x]];
  };
  const auto first_row_of = [&](Rgb ink) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (ink_amount(colour(x, y), ink) > 0.0) return y;
      }
    }
    return height;
  };
  const int reference = first_row_of(kReferenceInk);
  const int zoomed = first_row_of(kZoomedInk);
  std::vector<Rgb> band;
  for (int y = 0; reference + y < zoomed && zoomed + y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb a = colour(x, reference + y), b = colour(x, zoomed + y);
      const auto times = [](uint8_t p, uint8_t q) { return static_cast<uint8_t>(p * q / 255); };
      band.push_back(Rgb{times(a.r, b.r), times(a.g, b.g), times(a.b, b.b)});
    }
  }
  return band;
}

TEST_F(PictureTest, UnchangedRowsDrawOneInkOverTheOther) {
  // At zoom 1 and ratio 1 the zoomed layout is the reference: laid over each other, the inks
  // always meet.
  OwnMaker maker(Hinting::Off, kMeasured.settings);
  const std::vector<Rgb> band =
      overlay_of(maker.draw(Label{"office affinity", 200.0f, 14.0f}, {1.0f, 1.0f}, 0, 1));
  ASSERT_FALSE(band.empty());
  for (const Rgb& rgb : band) {
    ASSERT_NE(rgb, kReferenceInk);
    ASSERT_NE(rgb, kZoomedInk);
  }
  // A pass that moves the ink leaves one ink alone somewhere: the fold tells them apart.
  const std::vector<Rgb> moved =
      overlay_of(maker.draw(Label{"office affinity", 200.0f, 14.0f}, {1.3f, 1.0f}, 0, 1));
  EXPECT_TRUE(std::any_of(moved.begin(), moved.end(), [](Rgb rgb) {
    return ink_amount(rgb, kReferenceInk) > 0.0 || ink_amount(rgb, kZoomedInk) > 0.0;
  }));
}

TEST_F(PictureTest, RightToLeftRowsAreDrawnInDisplayOrder) {
  // A right-to-left override shows its letters from the right: "merol" under it is drawn as
  // "lorem" is, pixel for pixel (the override and its end draw nothing and take no room).
  OwnMaker maker(Hinting::Off, kMeasured.settings);
  for (const Pass& pass : {Pass{1.0f, 1.0f}, Pass{2.0f, 1.5f}}) {
    SCOPED_TRACE(pass_name(pass));
    const Picture shown = maker.draw(Label{"lorem ipsum", 60.0f, 14.0f}, pass, 0, 1);
    const Picture reversed =
        maker.draw(Label{"\u202Emerol\u202C \u202Emuspi\u202C", 60.0f, 14.0f}, pass, 0, 1);
    ASSERT_EQ(reversed.width, shown.width);
    ASSERT_EQ(reversed.height, shown.height);
    EXPECT_EQ(reversed.physical, shown.physical);
  }
}

// The columns holding ink of `ink`, left to right.
std::set<int> ink_columns(const Decoded& decoded, Rgb ink) {
  std::set<int> columns;
  for (int y = 0; y < decoded.height; ++y) {
    for (int x = 0; x < decoded.width; ++x) {
      if (ink_amount(decoded.pixels[static_cast<size_t>(y) * decoded.width + x], ink) > 0.0) {
        columns.insert(x);
      }
    }
  }
  return columns;
}

TEST_F(PictureTest, ARightToLeftRowWiderThanTheWindowKeepsItsStartAndItsBreak) {
  // Under an override the row reads from the right: its start is its right end, where the limit
  // is, and its break its left end, where its last word lies as that word alone would.
  const Label label{
      "\u202Esnoisiced ekam sreenigne llams no sliated fo tol a swohs tropxe eht "
      "nehw neve ti ti od\u202C",
      150.0f, 14.0f};
  const Pass pass{4.0f, 1.0f};
  Layouter layouter(Hinting::Off, kMeasured.settings);
  const std::vector<Row> rows = layouter.lay(label, 1.0f, 1.0f);
  ASSERT_GT(rows.size(), 1u);
  std::string first = rows[0].text;
  while (!first.empty() && first.back() == ' ') first.pop_back();
  const std::string last_word = first.substr(first.rfind(' ') + 1);
  const std::string first_word = first.substr(3, first.find(' ') - 3);  // after the override
  OwnMaker maker(Hinting::Off, kMeasured.settings);
  const auto alone = [&](const std::string& word) {
    return ink_columns(
        written(maker.draw(Label{"\u202E" + word + "\u202C", std::nullopt, 14.0f}, pass, 0)),
        kReferenceInk);
  };
  const std::set<int> whole = ink_columns(written(maker.draw(label, pass, 0)), kReferenceInk);
  const std::set<int> last = alone(last_word);
  const std::set<int> start = alone(first_word);
  ASSERT_FALSE(whole.empty());
  ASSERT_FALSE(last.empty());
  ASSERT_FALSE(start.empty());
  // The break: the row's left end is its last word, column for column.
  std::set<int> left_end;
  for (int x : whole) {
    if (x <= *last.rbegin()) left_end.insert(x);
  }
  EXPECT_EQ(left_end, last) << last_word;
  // The start: its right end is its first word (placed to a fraction of a pixel, so nearly).
  const int shift = *whole.rbegin() - *start.rbegin();
  const size_t matched =
      std::count_if(start.begin(), start.end(), [&](int x) { return whole.contains(x + shift); });
  EXPECT_GE(matched * 10, start.size() * 9) << first_word;
}

TEST_F(PictureTest, RowsTooSmallToReadAreAlsoRenderedLarge) {
  const struct {
    float font_size;
    Pass pass;
    int reading;  // 0: its own pixels are read
  } cases[] = {
      {14.0f, {0.1f, 1.0f}, 9}, {14.0f, {0.1f, 2.0f}, 5}, {12.0f, {0.25f, 1.0f}, 4},
      {12.0f, {0.5f, 1.0f}, 0}, {14.0f, {1.0f, 1.0f}, 0}, {12.0f, {0.5f, 2.0f}, 0},
  };
  OwnMaker maker(Hinting::Off, kMeasured.settings);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.font_size << " pt " << pass_name(c.pass));
    const Label label{"Calibration of the sensor array", 60.0f, c.font_size};
    EXPECT_EQ(reading_scale(label, c.pass), c.reading);
    if (c.reading == 0) continue;
    const Picture evidence = maker.draw(label, c.pass, 0);
    const Picture large = maker.draw_for_reading(label, c.pass, 0);
    EXPECT_EQ(large.scale, 1);  // rendered, not enlarged
    // The same rows at the same place: the limit lies where the enlarged pass puts it, to a pixel
    // of the larger grid, past the pads.
    const std::set<int> evidence_limit = limit_columns(find(written(evidence)), 0, evidence.height);
    const std::set<int> large_limit = limit_columns(find(written(large)), 0, large.height);
    ASSERT_FALSE(evidence_limit.empty());
    ASSERT_FALSE(large_limit.empty());
    const int physical = *evidence_limit.begin() / evidence.scale - 2;
    EXPECT_NEAR(*large_limit.begin() - 2, physical * c.reading, c.reading);
    // Each strip's text at least the readable em: ink rows of the reference span several pixels
    // where the evidence's span one or two physical ones.
    const Found found = find(written(large));
    ASSERT_FALSE(found.reference_rows.empty());
    ASSERT_FALSE(found.zoomed_rows.empty());
    EXPECT_GE(*found.reference_rows.rbegin() - *found.reference_rows.begin(), 8);
  }
}

TEST_F(PictureTest, EveryGlyphOfAClusterIsDrawn) {
  // Roboto has no "q" with an acute: HarfBuzz gives the letter and the mark, which the font's
  // anchors place above it. The mark adds ink on paper; the letters' own ink stays as it was.
  OwnMaker maker(Hinting::Off, kMeasured.settings);
  for (const Pass& pass : {Pass{1.0f, 1.0f}, Pass{2.0f, 1.5f}}) {
    SCOPED_TRACE(pass_name(pass));
    const Picture plain = maker.draw(Label{"qqq", 60.0f, 14.0f}, pass, 0, 1);
    const Picture marked = maker.draw(Label{"qqq\u0301", 60.0f, 14.0f}, pass, 0, 1);
    ASSERT_EQ(marked.width, plain.width);
    ASSERT_EQ(marked.height, plain.height);
    size_t added = 0;
    for (int y = 0; y < plain.height; ++y) {
      for (int x = 0; x < plain.width; ++x) {
        if (marked.at(x, y) == plain.at(x, y)) continue;
        EXPECT_EQ(plain.at(x, y), kPaper) << x << "," << y;
        ++added;
      }
    }
    EXPECT_GT(added, 0u) << "the mark is drawn";
  }
}

TEST_F(PictureTest, ABorrowedLayouterDrawsWhatAFreshMakerDraws) {
  // A job's pictures share its Layouter with the measurement: its cached layouts, and one atlas
  // holding the glyph images of every size drawn before, must not show in the pixels.
  const EngineSettings settings = find_variant("whole-pixel")->settings;
  Layouter shared(Hinting::On, settings);
  PictureMaker borrowing(shared, shared, settings);
  const Label labels[] = {
      {"The regulator keeps the rail within tolerance while the load steps", 96.0f, 12.0f},
      {"office affinity waffle", 60.0f, 14.0f},
      {"Pack the spare fuses beside the relay before the inspection", 150.0f, 11.0f},
  };
  const Pass passes[] = {{2.0f, 1.0f}, {0.5f, 2.0f}, {4.0f, 1.5f}, {2.0f, 1.0f}};
  for (const Pass& pass : passes) {
    for (const Label& label : labels) {
      SCOPED_TRACE(testing::Message() << label.text << " " << pass_name(pass));
      shared.lay(label, pass.zoom, pass.pixel_ratio);  // what the pass measured first
      const Picture seen = borrowing.draw(label, pass, 0, 1);
      OwnMaker fresh(Hinting::On, settings);
      const Picture expected = fresh.draw(label, pass, 0, 1);
      ASSERT_EQ(seen.width, expected.width);
      ASSERT_EQ(seen.height, expected.height);
      EXPECT_EQ(seen.physical, expected.physical);
    }
  }
}

TEST_F(PictureTest, StripsShowTheReferenceAboveTheZoomedRowsCrossedByOneLimit) {
  struct Case {
    Label label;
    Pass pass;
    size_t first_row;
    Hinting hinting;
  };
  const Label calibration{"Calibration of the sensor array", 120.0f, 14.0f};
  const Label regulator{"The regulator keeps the rail within tolerance while the load steps", 96.0f,
                        12.0f};
  const Case cases[] = {
      {calibration, {0.1f, 1.0f}, 0, Hinting::On}, {calibration, {2.0f, 1.0f}, 0, Hinting::Off},
      {calibration, {0.5f, 2.0f}, 0, Hinting::On}, {regulator, {2.0f, 1.5f}, 0, Hinting::On},
      {regulator, {1.25f, 1.0f}, 1, Hinting::Off},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.label.text << " " << pass_name(c.pass) << " row "
                                    << c.first_row << " " << to_string(c.hinting));
    OwnMaker maker(c.hinting, kMeasured.settings);
    const Picture picture = maker.draw(c.label, c.pass, c.first_row);
    const Found found = find(written(picture));
    ASSERT_FALSE(found.reference_rows.empty());
    ASSERT_FALSE(found.zoomed_rows.empty());
    EXPECT_TRUE(found.mixed_rows.empty());
    const int reference_top = *found.reference_rows.begin();
    const int reference_bottom = *found.reference_rows.rbegin();
    const int zoomed_top = *found.zoomed_rows.begin();
    const int zoomed_bottom = *found.zoomed_rows.rbegin();
    EXPECT_LT(reference_bottom, zoomed_top);
    // A caption heads each strip, in rows of its own.
    const auto captions_between = [&](int top, int bottom) {
      const auto first = found.caption_rows.lower_bound(top);
      return first != found.caption_rows.end() && *first <= bottom;
    };
    EXPECT_TRUE(captions_between(0, reference_top - 1));
    EXPECT_FALSE(captions_between(reference_top, reference_bottom));
    EXPECT_TRUE(captions_between(reference_bottom + 1, zoomed_top - 1));
    EXPECT_FALSE(captions_between(zoomed_top, zoomed_bottom));
    // One physical pixel column of the line, the same in both strips.
    const std::set<int> reference_line = limit_columns(found, reference_top, reference_bottom);
    EXPECT_EQ(reference_line.size(), static_cast<size_t>(picture.scale));
    EXPECT_EQ(reference_line, limit_columns(found, zoomed_top, zoomed_bottom));
  }
}

TEST_F(PictureTest, AtTheReferenceBothStripsShowTheSameInk) {
  // At 100 % and a pixel ratio of 1 the zoomed layout is the reference: both strips must put
  // every glyph on the same columns, as high under their tops.
  for (const Hinting hinting : {Hinting::On, Hinting::Off}) {
    SCOPED_TRACE(to_string(hinting));
    OwnMaker maker(hinting, kMeasured.settings);
    const Decoded decoded = written(
        maker.draw(Label{"Calibration of the sensor array", 120.0f, 14.0f}, {1.0f, 1.0f}, 0));
    const Found found = find(decoded);
    ASSERT_FALSE(found.reference_rows.empty());
    ASSERT_FALSE(found.zoomed_rows.empty());
    const int top = *found.reference_rows.begin();
    const int height = *found.reference_rows.rbegin() - top;
    const int offset = *found.zoomed_rows.begin() - top;
    ASSERT_EQ(*found.zoomed_rows.rbegin() - *found.zoomed_rows.begin(), height);
    const auto amount = [&](int x, int y, Rgb ink) {
      return std::max(0.0,
                      ink_amount(decoded.pixels[static_cast<size_t>(y) * decoded.width + x], ink));
    };
    for (int y = top; y <= top + height; ++y) {
      for (int x = 0; x < decoded.width; ++x) {
        // Each ink has its own number of levels: half a level of each apart at most.
        ASSERT_NEAR(amount(x, y, kReferenceInk), amount(x, y + offset, kZoomedInk), 0.075)
            << x << "," << y;
      }
    }
  }
}

TEST_F(PictureTest, SmallPicturesAreEnlargedUntilAnEmIsTwelveScreenPixels) {
  struct Case {
    float font_size;
    Pass pass;
    int asked;
    int scale;
  };
  const Case cases[] = {
      {14.0f, {0.1f, 1.0f}, 1, 9},    // 1.4 px
      {14.0f, {0.1f, 2.0f}, 1, 5},    // 2.8 px
      {12.0f, {0.5f, 1.0f}, 1, 2},    // 6 px: just enough
      {12.0f, {0.25f, 1.0f}, 1, 4},   // 3 px
      {14.0f, {0.1f, 1.0f}, 12, 12},  // the caller asks for more
      {14.0f, {2.0f, 1.0f}, 3, 3},   {14.0f, {1.0f, 1.0f}, 1, 1},
      {4.0f, {0.1f, 1.0f}, 1, 16},                                 // 0.4 px: capped
      {14.0f, {1.0f, 1.0f}, 40, 16}, {14.0f, {0.1f, 1.0f}, 0, 9},  // asked for none: as for 1
  };
  OwnMaker maker(Hinting::On, kMeasured.settings);
  for (const Case& c : cases) {
    const Label label{"Calibration of the sensor array", 120.0f, c.font_size};
    SCOPED_TRACE(testing::Message()
                 << c.font_size << " pt " << pass_name(c.pass) << " asked " << c.asked);
    const Picture picture = maker.draw(label, c.pass, 0, c.asked);
    EXPECT_EQ(picture.scale, c.scale);
    const double em = double(c.font_size) * c.pass.zoom * c.pass.pixel_ratio;
    if (c.scale < 16) {
      EXPECT_GE(em * picture.scale, 12.0);
    }
    // The page shows the picture at the pass's physical size times its own factor.
    const Decoded decoded = written(picture);
    EXPECT_EQ(decoded.width % picture.scale, 0);
    EXPECT_EQ(decoded.height % picture.scale, 0);
  }
}

TEST_F(PictureTest, EveryScreenPixelDecodesToItsPaletteEntry) {
  struct Case {
    const char* name;
    int physical_width, physical_height, scale;
    int run;  // the longest run of one index, in physical pixels
    bool caption;
  };
  const Case cases[] = {
      {"one pixel", 1, 1, 1, 1, false},
      {"two screen pixels a row", 1, 3, 2, 1, false},
      {"no two neighbours alike", 300, 4, 1, 1, false},
      {"a run of 259", 259, 2, 1, 259, false},
      {"runs across rows, enlarged", 600, 5, 16, 600, false},
      {"enlarged three times, captioned", 97, 20, 3, 7, true},
      {"rows wider than the window", 2100, 3, 16, 40, true},
      {"a row of 257 bytes repeated", 256, 4, 1, 256, false},
  };
  std::vector<Rgb> palette;
  for (int i = 0; i < 256; ++i) {
    palette.push_back(
        Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
  }
  uint32_t seed = 12345;
  const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture;
    picture.scale = c.scale;
    picture.physical_width = c.physical_width;
    picture.width = c.physical_width * c.scale;
    picture.height = c.physical_height * c.scale;
    picture.palette = palette;
    while (picture.physical.size() < static_cast<size_t>(c.physical_width) * c.physical_height) {
      const auto index = static_cast<uint8_t>(next() % 256);
      const size_t run = 1 + next() % static_cast<uint32_t>(c.run);
      picture.physical.insert(picture.physical.end(), run, index);
    }
    picture.physical.resize(static_cast<size_t>(c.physical_width) * c.physical_height);
    if (c.caption) {
      Picture::Overlay& overlay = picture.overlays.emplace_back();
      overlay.x = picture.width - 30;
      overlay.y = 2;
      overlay.width = 45;
      overlay.height = 5;
      for (int i = 0; i < overlay.width * overlay.height; ++i) {
        overlay.indices.push_back(i % 3 == 0 ? 0 : static_cast<uint8_t>(240 + i % 16));
      }
    }
    const Decoded decoded = written(picture);
    ASSERT_EQ(decoded.width, picture.width);
    ASSERT_EQ(decoded.height, picture.height);
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        ASSERT_EQ(decoded.pixels[static_cast<size_t>(y) * decoded.width + x], picture.at(x, y))
            << x << "," << y;
      }
    }
  }
}

TEST_F(PictureTest, AFailedWriteNamesTheFile) {
  OwnMaker maker(Hinting::Off, kMeasured.settings);
  const Picture picture = maker.draw(Label{"office", 50.0f, 14.0f}, {1.0f, 1.0f}, 0);
  const auto failure_of = [&](const std::string& file) -> std::pair<std::string, int> {
    try {
      write_png(picture, file, "report/pictures/p.png");
    } catch (const OutputError& error) {
      return {error.message(), error.status()};
    }
    return {"written", 0};
  };
  EXPECT_EQ(failure_of(path("no/such/dir/p.png")),
            std::make_pair(std::string("report/pictures/p.png: No such file or directory"), 101));
  EXPECT_EQ(failure_of("/dev/full"),
            std::make_pair(std::string("report/pictures/p.png: No space left on device"), 101));
}

}  // namespace
}  // namespace text_export_spike::explore
