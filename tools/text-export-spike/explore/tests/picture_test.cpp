#include "text_export_explore/picture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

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

class PictureTest : public testing::Test {
 protected:
  std::string path(const std::string& name) {
    const std::string dir = testing::TempDir() + "explore_picture_test";
    std::filesystem::create_directories(dir);
    return dir + "/" + name;
  }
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
  const Case cases[] = {
      {Hinting::Off, "measured", {2.0f, 1.0f}, 1},
      {Hinting::On, "whole-pixel", {2.0f, 1.5f}, 3},
      {Hinting::On, "unrounded", {4.0f, 2.0f}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.variant << " " << to_string(c.hinting) << " "
                                    << pass_name(c.pass));
    const EngineSettings& settings = find_variant(c.variant)->settings;
    PictureMaker maker(c.hinting, settings);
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
    // Nearest-neighbour enlargement: every block of scale × scale pixels is one colour.
    for (int y = 0; y < decoded.height; y += c.scale) {
      for (int x = 0; x < decoded.width; x += c.scale) {
        const Rgb& corner = decoded.pixels[static_cast<size_t>(y) * decoded.width + x];
        const Rgb& far = decoded.pixels[static_cast<size_t>(y + c.scale - 1) * decoded.width + x +
                                        c.scale - 1];
        ASSERT_EQ(corner, far) << x << "," << y;
      }
    }
  }
}

TEST_F(PictureTest, UnchangedRowsDrawOneInkOverTheOther) {
  // At zoom 1 and ratio 1 the zoomed layout is the reference: the inks always meet.
  PictureMaker maker(Hinting::Off, kMeasured.settings);
  const Picture picture = maker.draw(Label{"office affinity", 200.0f, 14.0f}, {1.0f, 1.0f}, 0);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const Rgb rgb = picture.at(x, y);
      ASSERT_NE(rgb, kReferenceInk);
      ASSERT_NE(rgb, kZoomedInk);
    }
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
      const Picture seen = borrowing.draw(label, pass, 0);
      PictureMaker fresh(Hinting::On, settings);
      const Picture expected = fresh.draw(label, pass, 0);
      ASSERT_EQ(seen.width, expected.width);
      ASSERT_EQ(seen.height, expected.height);
      EXPECT_EQ(seen.pixels, expected.pixels);
    }
  }
}

TEST_F(PictureTest, AFailedWriteNamesTheFile) {
  PictureMaker maker(Hinting::Off, kMeasured.settings);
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
