// The web engines as receivers of exported files, run for real on small hand-written SVG and HTML
// files that follow the marking contract (data-label, data-row) with our embedded Roboto.
#include "text_export_explore/export_receiver.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "paint/font.h"
#include "text_export_explore/output.h"
#include "text_export_spike/layouter.h"

namespace text_export_spike::explore {
namespace {

namespace fs = std::filesystem;

std::string base64(std::span<const std::byte> bytes) {
  constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = std::to_integer<uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= std::to_integer<uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= std::to_integer<uint32_t>(bytes[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// Our embedded Roboto as the family "R", or a font that cannot load.
std::string font_face(bool loads = true) {
  return "@font-face{font-family:R;src:url(data:font/ttf;base64," +
         (loads ? base64(tamsel::paint::ROBOTO) : std::string("AAAAAAAA")) + ")}";
}

constexpr const char* kRow = "Tamsel keeps rows";
constexpr const char* kRewrapped = "alpha beta gamma delta";
constexpr float kSize = 20.0f;
constexpr float kRowX = 20.0f;
constexpr float kRewrapWidth = 80.0f;

// Our width of kRow at kSize, in CSS pixels.
double our_row_width() {
  Layouter layouter(Hinting::Off);
  return layouter.lay(Label{kRow, {}, kSize}, 1.0f, 1.0f).at(0).width;
}

// Label 0: one marked row of kRow at x kRowX, baseline 40. Label 1 in SVG: a 50 × 10 rectangle
// drawn as a path at (20, 60), no text; in HTML: kRewrapped in a box kRewrapWidth wide, which the
// browser breaks.
std::string svg_file(bool font_loads = true) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"100\"><style>" +
         font_face(font_loads) +
         "</style><text data-label=\"0\" x=\"20\" y=\"40\" font-family=\"R\" font-size=\"20\">"
         "<tspan data-row=\"0\">" +
         std::string(kRow) +
         "</tspan></text><g data-label=\"1\"><path data-row=\"0\" d=\"M20 60h50v10h-50z\"/>"
         "</g></svg>\n";
}

std::string html_file() {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><style>" + font_face() +
         "body{margin:0;font-family:R;font-size:20px}div{position:absolute}</style></head><body>"
         "<div data-label=\"0\" style=\"left:20px;top:20px;white-space:pre\"><span "
         "data-row=\"0\">" +
         std::string(kRow) +
         "</span></div><div data-label=\"1\" style=\"left:20px;top:60px;width:80px\">" +
         std::string(kRewrapped) + "</div></body></html>\n";
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct Ink {
  int64_t left = INT64_MAX, top = INT64_MAX, right = -1, bottom = -1;  // right, bottom exclusive
};

// The dark pixels' bounds within `[x0, x1) × [y0, y1)` of the PNG at `path`; its size in `width`,
// `height`.
Ink ink_of(const std::string& path, int64_t& width, int64_t& height, int64_t x0, int64_t y0,
           int64_t x1, int64_t y1) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Ink ink;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return ink;
  image.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> grey(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr)) return ink;
  width = image.width;
  height = image.height;
  for (int64_t y = std::max<int64_t>(y0, 0); y < std::min(y1, height); ++y) {
    for (int64_t x = std::max<int64_t>(x0, 0); x < std::min(x1, width); ++x) {
      if (grey[static_cast<size_t>(y * width + x)] >= 128) continue;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x + 1);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y + 1);
    }
  }
  return ink;
}

const ReceivedRow* find_row(const Rendering& rendering, int32_t label, int32_t row) {
  for (const ReceivedRow& r : rendering.rows) {
    if (r.label == label && r.row == row) return &r;
  }
  return nullptr;
}

// A private TMPDIR and a folder of files for each test, so that what a receiver leaves is seen.
class ReceiverTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(testing::TempDir()) /
            ("export_receiver_" +
             std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "files");
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) {
      setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    if (!HasFailure()) fs::remove_all(root_);
  }
  fs::path root_;
  std::optional<std::string> old_tmpdir_;
};

// What a receiver says of an unreadable or malformed file, or a font that does not load: one
// message naming the receiver and the file. Only Chromium is started here: the page and its
// reading are the same in every engine.
TEST_F(ReceiverTest, AFileItCannotRenderIsNamedInItsMessage) {
  write_file(root_ / "files/broken.svg",
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><text>x</svg>");
  write_file(root_ / "files/nofont.svg", svg_file(false));
  struct Case {
    std::string file;
    int32_t labels;
    std::string says;
    bool starts;  // whether the browser has to start to tell
  };
  const Case cases[] = {
      {"missing.svg", 1,
       ": cannot read " + (root_ / "files/missing.svg").string() + ": No such file or directory",
       false},
      {"", 1, ": cannot read " + (root_ / "files/").string() + ": Is a directory", false},
      {"broken.svg", 0, "broken.svg: not well-formed", true},
      {"nofont.svg", 2, "nofont.svg: a font did not load (R:error)", true},
  };
  const PeerOptions options;
  for (const auto make : {make_chromium_receiver, make_firefox_receiver, make_webkit_receiver}) {
    const std::unique_ptr<ExportReceiver> receiver = make(options);
    for (const Case& c : cases) {
      if (c.starts && receiver->name() != "chromium") continue;
      SCOPED_TRACE(std::string(receiver->name()) + " " + c.file);
      const ExportFile file{
          .path = (root_ / "files" / c.file).string(),
          .format = c.file.ends_with(".html") ? ExportFormat::Html : ExportFormat::Svg,
          .width_css = 10,
          .height_css = 10,
          .pixel_ratio = 1.0f,
          .labels = c.labels};
      try {
        receiver->render(std::span(&file, 1), (root_ / "out").string());
        ADD_FAILURE() << "rendered";
      } catch (const OutputError& error) {
        EXPECT_EQ(error.status(), 101);
        EXPECT_TRUE(error.message().starts_with(std::string(receiver->name()) + ": "))
            << error.message();
        EXPECT_NE(error.message().find(c.says), std::string::npos) << error.message();
      }
    }
  }
  EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "a profile or page left in TMPDIR";
}

TEST_F(ReceiverTest, SaysWhenItsProgramIsMissingOrARatioIsRefused) {
  PeerOptions options;
  options.chromium = "/nonexistent/chromium";
  options.firefox = "no-such-firefox";
  options.webkit = "/nonexistent/MiniBrowser";
  for (const auto make : {make_chromium_receiver, make_firefox_receiver, make_webkit_receiver}) {
    const std::unique_ptr<ExportReceiver> receiver = make(options);
    SCOPED_TRACE(std::string(receiver->name()));
    const std::optional<std::string> why = receiver->unavailable();
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find("is not installed"), std::string::npos) << *why;
    EXPECT_TRUE(make(PeerOptions{})->unavailable() == std::nullopt);
  }
  const std::unique_ptr<ExportReceiver> webkit = make_webkit_receiver(PeerOptions{});
  EXPECT_TRUE(webkit->refuses_pixel_ratio(1.5f).has_value());
  EXPECT_FALSE(webkit->refuses_pixel_ratio(2.0f).has_value());
}

// One render of the test files at ratios 1 and 2 for a whole suite (one process, see
// CMakeLists.txt): a start per ratio, every case reading the same renderings.
enum class Browser { chromium, firefox, webkit };

template <Browser kBrowser>
class ReceiverSuite : public testing::Test {
 protected:
  static std::unique_ptr<ExportReceiver> make() {
    switch (kBrowser) {
      case Browser::chromium:
        return make_chromium_receiver(PeerOptions{});
      case Browser::firefox:
        return make_firefox_receiver(PeerOptions{});
      case Browser::webkit:
        return make_webkit_receiver(PeerOptions{});
    }
    return nullptr;
  }
  static void SetUpTestSuite() {
    const fs::path root = fs::path(testing::TempDir()) /
                          ("export_receiver_suite_" + std::to_string(static_cast<int>(kBrowser)));
    fs::remove_all(root);
    fs::create_directories(root / "tmp");
    fs::create_directories(root / "files");
    write_file(root / "files/row.svg", svg_file());
    write_file(root / "files/row.html", html_file());
    const char* old = std::getenv("TMPDIR");
    const std::optional<std::string> old_tmpdir =
        old ? std::optional<std::string>(old) : std::nullopt;
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
    shared_ = new Shared;
    shared_->root = root;
    for (const float ratio : {1.0f, 2.0f}) {
      for (const char* name : {"row.svg", "row.html"}) {
        const bool svg = std::string_view(name).ends_with(".svg");
        shared_->files.push_back({.path = (root / "files" / name).string(),
                                  .format = svg ? ExportFormat::Svg : ExportFormat::Html,
                                  .width_css = 300,
                                  .height_css = 160,
                                  .pixel_ratio = ratio,
                                  .labels = 2});
      }
    }
    try {
      shared_->renderings = make()->render(shared_->files, (root / "out").string());
    } catch (const OutputError& error) {
      shared_->error = error.message();
    }
    shared_->left_behind = !fs::is_empty(root / "tmp");
    if (old_tmpdir) {
      setenv("TMPDIR", old_tmpdir->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  static void TearDownTestSuite() {
    fs::remove_all(shared_->root);
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(shared_->error, "") << "the browser did not render";
    ASSERT_EQ(shared_->renderings.size(), shared_->files.size());
  }

  // Each file's label 0 row: where the file puts it, our width, in device pixels within
  // `tolerance_px` plus `tolerance_css` CSS pixels.
  static void expect_rows_where_the_files_put_them(double tolerance_px, double tolerance_css) {
    const double width = our_row_width();
    for (size_t i = 0; i < shared_->files.size(); ++i) {
      const ExportFile& file = shared_->files[i];
      const Rendering& rendering = shared_->renderings[i];
      SCOPED_TRACE(file.path + " at " + std::to_string(file.pixel_ratio));
      const double tolerance = tolerance_px + tolerance_css * file.pixel_ratio;
      ASSERT_TRUE(rendering.has_geometry);
      const ReceivedRow* row = find_row(rendering, 0, 0);
      ASSERT_NE(row, nullptr);
      EXPECT_NEAR(row->x, kRowX * file.pixel_ratio, tolerance);
      EXPECT_NEAR(row->width, width * file.pixel_ratio, tolerance);
      // The em box: the baseline (40 in the SVG) lies inside it.
      EXPECT_GT(row->height, kSize * file.pixel_ratio * 0.9);
      if (file.format == ExportFormat::Svg) {
        EXPECT_LT(row->y, 40 * file.pixel_ratio);
        EXPECT_GT(row->y + row->height, 40 * file.pixel_ratio);
        const ReceivedRow* path = find_row(rendering, 1, 0);
        ASSERT_NE(path, nullptr);
        EXPECT_NEAR(path->x, 20 * file.pixel_ratio, 1.0);
        EXPECT_NEAR(path->y, 60 * file.pixel_ratio, 1.0);
        EXPECT_NEAR(path->width, 50 * file.pixel_ratio, 1.0);
        EXPECT_NEAR(path->height, 10 * file.pixel_ratio, 1.0);
      } else {
        EXPECT_NEAR(row->y, 20 * file.pixel_ratio, 1.0);
      }
    }
  }

  // A reader who selects a label copies its text; a label drawn as paths copies nothing. The
  // browser breaks the re-wrapped label into a row a word, and the marked row into one.
  static void expect_selection_and_line_boxes() {
    for (size_t i = 0; i < shared_->files.size(); ++i) {
      const ExportFile& file = shared_->files[i];
      const Rendering& rendering = shared_->renderings[i];
      SCOPED_TRACE(file.path + " at " + std::to_string(file.pixel_ratio));
      ASSERT_EQ(rendering.selected_text.size(), 2u);
      ASSERT_EQ(rendering.row_count.size(), 2u);
      EXPECT_EQ(rendering.selected_text[0], std::optional<std::string>(kRow));
      if (file.format == ExportFormat::Svg) {
        EXPECT_EQ(rendering.selected_text[1], std::optional<std::string>(""));
        EXPECT_EQ(rendering.row_count[1], std::nullopt);
      } else {
        EXPECT_EQ(rendering.selected_text[1], std::optional<std::string>(kRewrapped));
        EXPECT_EQ(rendering.row_count[1], std::optional<int32_t>(4));
        EXPECT_EQ(rendering.row_count[0], std::optional<int32_t>(1));
      }
    }
  }

  struct Shared {
    fs::path root;
    std::vector<ExportFile> files;
    std::vector<Rendering> renderings;
    std::string error;
    bool left_behind = false;
  };
  static inline Shared* shared_ = nullptr;
};
using ChromiumReceiverTest = ReceiverSuite<Browser::chromium>;
using FirefoxReceiverTest = ReceiverSuite<Browser::firefox>;
using WebKitReceiverTest = ReceiverSuite<Browser::webkit>;

// The re-wrapped label's breaks are no close call: in our layout each word alone fits
// kRewrapWidth with room to spare and no two neighbours do, so a browser that counts 4 rows is
// right whatever its rounding.
TEST_F(ReceiverTest, TheRewrappedLabelTakesARowAWordWhateverTheRounding) {
  Layouter layouter(Hinting::Off);
  const auto width = [&](const std::string& text) {
    return layouter.lay(Label{text, {}, kSize}, 1.0f, 1.0f).at(0).width;
  };
  const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta"};
  for (size_t i = 0; i < words.size(); ++i) {
    SCOPED_TRACE(words[i]);
    EXPECT_LT(width(words[i]), kRewrapWidth * 0.9f);
    if (i + 1 < words.size()) {
      EXPECT_GT(width(words[i] + " " + words[i + 1]), kRewrapWidth * 1.1f);
    }
  }
}

// The box each row is reported in, the PNG's ink and the file's own placement agree within a
// pixel: the ink of "Tamsel keeps rows" starts at its box (T has almost no side bearing) and ends
// inside it; the path's ink is its rectangle.
TEST_F(ChromiumReceiverTest, RowsLandWhereTheFilePutsThemAndTheirInkIsInTheirBoxes) {
  expect_rows_where_the_files_put_them(1.0, 0.0);
  for (size_t i = 0; i < shared_->files.size(); ++i) {
    const ExportFile& file = shared_->files[i];
    const Rendering& rendering = shared_->renderings[i];
    SCOPED_TRACE(file.path + " at " + std::to_string(file.pixel_ratio));
    const double r = file.pixel_ratio;
    ASSERT_TRUE(fs::exists(rendering.png_path)) << rendering.png_path;
    const ReceivedRow* row = find_row(rendering, 0, 0);
    ASSERT_NE(row, nullptr);
    int64_t width = 0, height = 0;
    const Ink ink = ink_of(rendering.png_path, width, height, 0, 0, static_cast<int64_t>(300 * r),
                           static_cast<int64_t>(50 * r));
    EXPECT_EQ(width, static_cast<int64_t>(300 * r));
    EXPECT_EQ(height, static_cast<int64_t>(160 * r));
    EXPECT_NEAR(static_cast<double>(ink.left), row->x, 1.0 * r);
    EXPECT_LE(static_cast<double>(ink.right), row->x + row->width + 1.0);
    EXPECT_GT(static_cast<double>(ink.right), row->x + row->width - 2.0 * r);
    EXPECT_GE(static_cast<double>(ink.top), row->y - 1.0);
    EXPECT_LE(static_cast<double>(ink.bottom), row->y + row->height + 1.0);
    if (file.format == ExportFormat::Svg) {
      const Ink path =
          ink_of(rendering.png_path, width, height, 0, static_cast<int64_t>(52 * r), width, height);
      EXPECT_EQ(path.left, static_cast<int64_t>(20 * r));
      EXPECT_EQ(path.right, static_cast<int64_t>(70 * r));
      EXPECT_EQ(path.top, static_cast<int64_t>(60 * r));
      EXPECT_EQ(path.bottom, static_cast<int64_t>(70 * r));
    }
  }
  EXPECT_FALSE(shared_->left_behind) << "a profile or page left in TMPDIR";
}

TEST_F(ChromiumReceiverTest, SelectionCopiesTheLabelAndTheBrowserCountsItsRows) {
  expect_selection_and_line_boxes();
}

// Firefox gives no PNG (see export_receivers.cpp): geometry and text only.
TEST_F(FirefoxReceiverTest, RowsLandWhereTheFilePutsThemWithoutAPicture) {
  expect_rows_where_the_files_put_them(1.0, 0.0);
  for (const Rendering& rendering : shared_->renderings) EXPECT_EQ(rendering.png_path, "");
  EXPECT_FALSE(shared_->left_behind) << "a profile or page left in TMPDIR";
}

TEST_F(FirefoxReceiverTest, SelectionCopiesTheLabelAndTheBrowserCountsItsRows) {
  expect_selection_and_line_boxes();
}

// WebKitGTK advances glyphs by whole CSS pixels (as its peer found): the row's width is ours
// within one CSS pixel, at every ratio.
TEST_F(WebKitReceiverTest, RowsLandWhereTheFilePutsThemWithoutAPicture) {
  expect_rows_where_the_files_put_them(0.0, 1.0);
  for (const Rendering& rendering : shared_->renderings) EXPECT_EQ(rendering.png_path, "");
  EXPECT_FALSE(shared_->left_behind) << "a profile, page or display left in TMPDIR";
}

TEST_F(WebKitReceiverTest, SelectionCopiesTheLabelAndTheBrowserCountsItsRows) {
  expect_selection_and_line_boxes();
}

}  // namespace
}  // namespace text_export_spike::explore
