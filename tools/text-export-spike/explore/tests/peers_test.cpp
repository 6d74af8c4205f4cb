// The peers' harnesses against the real Pango, Chromium, Firefox and WebKitGTK: what a correct
// harness reproduces, and every way a browser start can fail.
#include "text_export_explore/peers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "base/error.h"
#include "text_export_explore/measure.h"
#include "text_export_explore/output.h"
#include "text_export_explore/schedule.h"
#include "text_export_explore/variants.h"
#include "text_export_spike/label_set.h"
#include "text_export_spike/layouter.h"
#include "text_export_spike/sweep.h"

namespace text_export_spike::explore {
namespace {

namespace fs = std::filesystem;

// Wrapped labels of the recorded scene and the experiment's own kind: long sentences that break
// near their limits, an over-long word, a line feed.
std::vector<Label> test_labels() {
  return {
      {"\u201CNight lights\u201D has no tiles at this zoom level. Zoom in past 1 : 10,000,000 to "
       "load them.",
       190.5f, 10.5f},
      {"Residents of areas that the national statistical office classifies as urban, as a share "
       "of the total population.",
       226.5f, 10.5f},
      {"Sensor fusion: accelerometer, gyroscope and magnetometer feed an extended Kalman filter",
       63.0f, 12.0f},
      {"The regulator keeps the rail within tolerance\nwhile the load steps from idle to full "
       "draw; the loop compensation trades overshoot for settling time.",
       121.7f, 12.0f},
  };
}

PeerWork work_of(const std::vector<Label>& labels, std::vector<float> zooms) {
  PeerWork work;
  work.wrapped = labels;
  for (const Label& label : labels) {
    work.lines.push_back(
        Label{label.text.substr(0, label.text.find(' ', 20)), {}, label.font_size});
  }
  work.zooms = std::move(zooms);
  return work;
}

// Our rows at the reference scale, as a peer's rows are compared with them.
std::vector<std::string> our_rows(const Label& label) {
  Layouter layouter(Hinting::Off);
  std::vector<std::string> rows;
  for (const Row& row : layouter.lay(label, 1.0f, 1.0f)) rows.push_back(row.text);
  return rows;
}

// A private TMPDIR for each test, so that what a peer leaves behind is seen.
class PeerTest : public testing::Test {
 protected:
  void SetUp() override {
    tmp_ = fs::path(testing::TempDir()) /
           ("peers_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) {
      setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    if (!HasFailure()) fs::remove_all(tmp_);
  }
  bool tmp_is_empty() const { return fs::is_empty(tmp_); }
  fs::path tmp_;
  std::optional<std::string> old_tmpdir_;
};

// The rows hold each label's text: nothing lost, nothing added but the line feed's place.
void expect_rows_hold_their_text(const PeerWork& work, const PeerLayout& layout) {
  for (size_t k = 0; k < work.wrapped.size(); ++k) {
    std::string joined;
    for (const std::string& row : layout.rows[k]) joined += row;
    std::string text = work.wrapped[k].text;
    std::erase(text, '\n');
    std::erase(joined, '\n');
    EXPECT_EQ(joined, text);
  }
}

// Pango and Chromium lay out in device pixels: 50 % at ratio 2 is 100 % at ratio 1, row for row and
// width for width; and for a peer at ratio 1 the zoom alone changes its rows. `at_1` and `at_2`
// are the peer's layouts of `work` at ratios 1 and 2.
void expect_device_pixel_invariance(const PeerWork& work, const std::vector<PeerLayout>& at_1,
                                    const std::vector<PeerLayout>& at_2) {
  ASSERT_EQ(at_1.size(), 3u);
  ASSERT_EQ(at_2.size(), 3u);
  const std::pair<size_t, size_t> same_device_size[] = {{1, 0}, {2, 1}};  // (zoom at 1, at 2)
  for (const auto& [z1, z2] : same_device_size) {
    SCOPED_TRACE("zoom " + std::to_string(work.zooms[z1]) + " at ratio 1");
    ASSERT_EQ(at_1[z1].rows.size(), work.wrapped.size());
    EXPECT_EQ(at_1[z1].rows, at_2[z2].rows);
    ASSERT_EQ(at_1[z1].widths_px.size(), work.lines.size());
    for (size_t i = 0; i < work.lines.size(); ++i) {
      EXPECT_GT(at_1[z1].widths_px[i], 0.0);
      EXPECT_NEAR(at_1[z1].widths_px[i], at_2[z2].widths_px[i], 1.0 / 64);
    }
  }
  expect_rows_hold_their_text(work, at_1[1]);
}

// Firefox (in 1/60 CSS pixel) and WebKitGTK (in whole CSS pixels) lay out in CSS pixels: a
// zoom's rows and CSS widths are the same at ratios 1 and 2, its device widths twice as wide to
// within `tolerance_px`.
void expect_css_pixel_invariance(const PeerWork& work, const std::vector<PeerLayout>& at_1,
                                 const std::vector<PeerLayout>& at_2, double tolerance_px) {
  ASSERT_EQ(at_1.size(), 3u);
  ASSERT_EQ(at_2.size(), 3u);
  for (size_t z = 0; z < work.zooms.size(); ++z) {
    SCOPED_TRACE("zoom " + std::to_string(work.zooms[z]));
    ASSERT_EQ(at_1[z].rows.size(), work.wrapped.size());
    EXPECT_EQ(at_1[z].rows, at_2[z].rows);
    ASSERT_EQ(at_1[z].widths_px.size(), work.lines.size());
    ASSERT_EQ(at_2[z].widths_px.size(), work.lines.size());
    for (size_t i = 0; i < work.lines.size(); ++i) {
      EXPECT_GT(at_1[z].widths_px[i], 0.0);
      EXPECT_NEAR(at_1[z].widths_px[i] * 2, at_2[z].widths_px[i], tolerance_px);
    }
  }
  expect_rows_hold_their_text(work, at_1[1]);
}

// Where the engines part from ours at 100 %: the same words, other rows. `theirs` is the peer's
// rows of test_labels()[0] at 100 % and ratio 1; Pango, Chromium and Firefox part from ours on
// its second row, WebKitGTK (whose glyphs are wider) on its first.
void expect_other_breaks_than_ours(
    const std::vector<std::string>& theirs, size_t parts_at = 1,
    const std::string& parting_row = "level. Zoom in past 1 : 10,000,000 to load") {
  const std::vector<std::string> ours = our_rows(test_labels()[0]);
  ASSERT_EQ(ours.size(), 3u);
  EXPECT_EQ(ours[2], "load them.");
  ASSERT_EQ(theirs.size(), 3u);
  if (parts_at > 0) {
    EXPECT_TRUE(same_row(theirs[0], ours[0])) << theirs[0];
  }
  EXPECT_EQ(trim_trailing_white_space(theirs[parts_at]), parting_row);
  EXPECT_EQ(first_differing_row(ours, theirs), std::optional<size_t>(parts_at));
}

TEST_F(PeerTest, PangoLaysOutInDevicePixelsAndBreaksOtherwiseThanWe) {
  std::unique_ptr<Peer> pango = make_pango_peer();
  const PeerWork work = work_of(test_labels(), {0.5f, 1.0f, 2.0f});
  const std::vector<PeerLayout> at_1 = pango->lay(work, 1.0f);
  expect_device_pixel_invariance(work, at_1, pango->lay(work, 2.0f));
  expect_other_breaks_than_ours(at_1.at(1).rows.at(0));
  EXPECT_FALSE(tmp_is_empty());  // fontconfig reads the font from a file while Pango lives
  pango.reset();
  EXPECT_TRUE(tmp_is_empty());
}

// A browser started once per pixel ratio for a whole suite (one process, see CMakeLists.txt):
// every case reads the same two layouts of the test labels.
enum class Browser { chromium, firefox, webkit };

template <Browser kBrowser>
class BrowserPeerTest : public testing::Test {
 protected:
  static std::unique_ptr<Peer> make() {
    switch (kBrowser) {
      case Browser::chromium:
        return make_chromium_peer();
      case Browser::firefox:
        return make_firefox_peer();
      case Browser::webkit:
        return make_webkit_peer();
    }
    return nullptr;
  }
  static void SetUpTestSuite() {
    const fs::path tmp = fs::path(testing::TempDir()) /
                         ("peers_suite_" + std::to_string(static_cast<int>(kBrowser)));
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    const char* old = std::getenv("TMPDIR");
    const std::optional<std::string> old_tmpdir =
        old ? std::optional<std::string>(old) : std::nullopt;
    setenv("TMPDIR", tmp.c_str(), 1);
    shared_ = new Shared{work_of(test_labels(), {0.5f, 1.0f, 2.0f}), {}, {}, {}, false};
    try {
      const std::unique_ptr<Peer> peer = make();
      shared_->at_1 = peer->lay(shared_->work, 1.0f);
      shared_->at_2 = peer->lay(shared_->work, 2.0f);
    } catch (const OutputError& error) {
      shared_->error = error.message();
    }
    shared_->left_behind = !fs::is_empty(tmp);
    if (old_tmpdir) {
      setenv("TMPDIR", old_tmpdir->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    fs::remove_all(tmp);
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(shared_->error, "") << "the browser did not measure"; }

  struct Shared {
    PeerWork work;
    std::vector<PeerLayout> at_1, at_2;
    std::string error;
    bool left_behind;
  };
  static inline Shared* shared_ = nullptr;
};
using ChromiumPeerTest = BrowserPeerTest<Browser::chromium>;
using FirefoxPeerTest = BrowserPeerTest<Browser::firefox>;
using WebKitPeerTest = BrowserPeerTest<Browser::webkit>;

TEST_F(ChromiumPeerTest, LaysOutInDevicePixelsAndLeavesNothingBehind) {
  expect_device_pixel_invariance(shared_->work, shared_->at_1, shared_->at_2);
  EXPECT_FALSE(shared_->left_behind) << "a profile or page left in TMPDIR";
}

TEST_F(ChromiumPeerTest, BreaksALabelOtherwiseThanWe) {
  expect_other_breaks_than_ours(shared_->at_1.at(1).rows.at(0));
}

// Firefox lays out in app units, 1/60 of a CSS pixel: the device pixel ratio changes no row and
// no CSS width, and 50 % at ratio 2 need not give the rows of 100 % at ratio 1.
TEST_F(FirefoxPeerTest, LaysOutInCssPixelsAndLeavesNothingBehind) {
  expect_css_pixel_invariance(shared_->work, shared_->at_1, shared_->at_2, 1.0 / 64);
  EXPECT_FALSE(shared_->left_behind) << "a profile or page left in TMPDIR";
}

TEST_F(FirefoxPeerTest, BreaksALabelOtherwiseThanWe) {
  expect_other_breaks_than_ours(shared_->at_1.at(1).rows.at(0));
}

// WebKitGTK here advances glyphs by whole CSS pixels: the ratio changes nothing but the device
// pixels' size, exactly.
TEST_F(WebKitPeerTest, LaysOutInWholeCssPixelsAndLeavesNothingBehind) {
  expect_css_pixel_invariance(shared_->work, shared_->at_1, shared_->at_2, 0.0);
  EXPECT_FALSE(shared_->left_behind) << "a profile, page or display left in TMPDIR";
}

TEST_F(WebKitPeerTest, BreaksALabelOtherwiseThanWe) {
  expect_other_breaks_than_ours(shared_->at_1.at(1).rows.at(0), 0,
                                "\u201CNight lights\u201D has no tiles at this");
}

// A ratio WebKitGTK cannot take is refused before any start, never measured as another.
TEST_F(PeerTest, WebKitRefusesARatioThatIsNotWhole) {
  const std::unique_ptr<Peer> webkit = make_webkit_peer();
  for (float ratio : {1.5f, 0.5f, 1.25f, 9.0f}) {
    SCOPED_TRACE(ratio);
    ASSERT_TRUE(webkit->refuses_pixel_ratio(ratio).has_value());
    try {
      webkit->lay(work_of(test_labels(), {1.0f}), ratio);
      ADD_FAILURE() << "laid out";
    } catch (const OutputError& error) {
      EXPECT_EQ(error.message(), "webkit: pixel ratio " + testing::PrintToString(ratio) + ": " +
                                     *webkit->refuses_pixel_ratio(ratio));
    }
  }
  for (float ratio : {1.0f, 2.0f, 3.0f, 8.0f}) {
    EXPECT_FALSE(webkit->refuses_pixel_ratio(ratio).has_value()) << ratio;
  }
  EXPECT_TRUE(tmp_is_empty());
}

// A scene's degenerate numbers reach Pango as sizes it can take: every label still gives rows
// holding its whole text, and widths are numbers.
TEST_F(PeerTest, PangoTakesDegenerateNumbers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::string text = "Zoom in past 1 : 10,000,000 to load them.";
  const std::vector<Label> labels = {
      {text, 100.0f, 0.0f}, {text, 50.0f, nan},  {text, -5.0f, 12.0f}, {text, 0.0f, 12.0f},
      {text, nan, 12.0f},   {text, inf, -12.0f}, {text, 1e30f, 1e30f},
  };
  const std::unique_ptr<Peer> pango = make_pango_peer();
  testing::internal::CaptureStderr();  // Pango warns there of sizes FreeType refuses
  const std::vector<PeerLayout> layouts = pango->lay(work_of(labels, {1.0f, 4.0f}), 3.0f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (const PeerLayout& layout : layouts) {
    for (size_t k = 0; k < labels.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "label " << k);
      std::string joined;
      for (const std::string& row : layout.rows[k]) joined += row;
      EXPECT_EQ(joined, text);
    }
    for (double width : layout.widths_px) EXPECT_TRUE(std::isfinite(width)) << width;
  }
}

TEST(PeerRows, AreComparedWithoutTheWhiteSpaceAtTheirEnds) {
  struct Case {
    std::vector<std::string> a, b;
    std::optional<size_t> first;
  };
  const Case cases[] = {
      {{"one two ", "three"}, {"one two", "three"}, std::nullopt},
      {{"one two", "three"}, {"one", "two three"}, 0},
      {{"one", "two"}, {"one", "two", "three"}, 2},
      {{"one", "two three"}, {"one", "two"}, 1},
      {{" one"}, {"one"}, 0},
      {{}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " against " + testing::PrintToString(c.b));
    EXPECT_EQ(first_differing_row(c.a, c.b), c.first);
  }
}

// Rounded glyph positions make widths step with the size, so re-wrapped rows move at most
// passes: the setting the harness turns off does matter, and it is off.
TEST_F(PeerTest, PangoRowsMoveAtMostPassesWithRoundedPositions) {
  LabelKeySet set;
  std::vector<Label> corpus;
  add_built_in_labels(set, corpus);
  std::vector<Label> wrapped;
  for (const Label& label : corpus) {
    if (label.wrap_width) wrapped.push_back(label);
  }
  const auto moved_passes = [&](bool rounded) {
    const std::unique_ptr<Peer> pango = make_pango_peer({.round_glyph_positions = rounded});
    PeerWork work = work_of(wrapped, {1.0f});
    work.lines.clear();
    const std::vector<PeerLayout> reference = pango->lay(work, 1.0f);
    work.zooms.assign(kZooms.begin(), kZooms.end());
    int moved = 0, passes = 0;
    for (float ratio : kPixelRatios) {
      for (const PeerLayout& layout : pango->lay(work, ratio)) {
        ++passes;
        moved += layout.rows != reference[0].rows ? 1 : 0;
      }
    }
    return std::pair(moved, passes);
  };
  const auto [rounded, passes] = moved_passes(true);
  const auto [unrounded, same_passes] = moved_passes(false);
  EXPECT_GT(rounded * 2, passes) << rounded << " of " << passes;
  EXPECT_LT(unrounded, rounded);
}

// Debian's Noto fonts, installed by scripts/install-deps test.
const std::string kNoto = "/usr/share/fonts/truetype/noto/";
const std::string kNotoSans = kNoto + "NotoSans-Regular.ttf";
const std::string kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// A run's fonts as RunFonts holds them: read once, borrowed by the chains.
class Fonts {
 public:
  const LayouterFont& operator()(const std::string& path, uint32_t face_index = 0) {
    std::ifstream in(path, std::ios::binary);
    bytes_.push_back(std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_FALSE(bytes_.back().empty()) << path;
    return fonts_.emplace_back(
        LayouterFont{path + (face_index ? "#" + std::to_string(face_index) : ""),
                     std::as_bytes(std::span(bytes_.back())), face_index});
  }

 private:
  std::deque<std::string> bytes_;
  std::deque<LayouterFont> fonts_;
};

struct PeerMaker {
  std::string name;
  std::function<std::unique_ptr<Peer>(std::span<const LayouterFont>)> make;
};
const PeerMaker kPeerMakers[] = {
    {"pango", [](auto fonts) { return make_pango_peer({.fonts = fonts}); }},
    {"chromium", [](auto fonts) { return make_chromium_peer({.fonts = fonts}); }},
    {"firefox", [](auto fonts) { return make_firefox_peer({.fonts = fonts}); }},
    {"webkit", [](auto fonts) { return make_webkit_peer({.fonts = fonts}); }},
};

// Peers are compared, never trusted: a font of the chain that does not load, first or fallback,
// ends the run with a message naming it.
TEST_F(PeerTest, AFontThatDoesNotLoadIsAnErrorInEveryPeer) {
  const std::string not_a_font = "this is not a font file at all";
  const LayouterFont junk{"not-a-font",
                          std::as_bytes(std::span(not_a_font.data(), not_a_font.size()))};
  Fonts fonts;
  const std::vector<LayouterFont> chains[] = {{junk}, {fonts(kNotoSans), junk}};
  for (const std::vector<LayouterFont>& chain : chains) {
    SCOPED_TRACE(chain.front().name);
    const std::string chromium_said = [&] {
      try {
        make_chromium_peer({.fonts = chain})->lay(work_of(test_labels(), {1.0f}), 1.0f);
      } catch (const OutputError& error) {
        return error.message();
      }
      return std::string("no error");
    }();
    EXPECT_TRUE(
        chromium_said.starts_with("chromium: the font did not load in the page (not-a-font: "))
        << chromium_said;
    EXPECT_TRUE(tmp_is_empty());
    try {
      make_pango_peer({.fonts = chain});
      ADD_FAILURE() << "Pango measured with a font that is not one";
    } catch (const OutputError& error) {
      EXPECT_EQ(error.message(),
                "pango: fontconfig does not read not-a-font; its numbers would not be our font's");
    }
    EXPECT_TRUE(tmp_is_empty());
  }
  // The other browsers read the page's own account of its fonts: a fallback that did not load.
  for (const PeerMaker& maker : {kPeerMakers[2], kPeerMakers[3]}) {
    SCOPED_TRACE(maker.name);
    try {
      maker.make(chains[1])->lay(work_of(test_labels(), {1.0f}), 1.0f);
      ADD_FAILURE() << "measured with a font that did not load";
    } catch (const OutputError& error) {
      EXPECT_TRUE(error.message().starts_with(maker.name +
                                              ": the font did not load in the page (not-a-font: "))
          << error.message();
      EXPECT_EQ(error.status(), 101);
    }
    EXPECT_TRUE(tmp_is_empty());
  }
}

// Each peer lays out with the user's chain and falls back along it: Hebrew, which Noto Sans lacks,
// is as wide as in the Hebrew font alone, not as in the first font alone (Pango's missing-glyph
// boxes, or the browser's system fallback: Noto Rashi Hebrew is no system default).
void expect_fallback_along_the_chain(const PeerMaker& maker) {
  Fonts fonts;
  const LayouterFont sans = fonts(kNotoSans);
  const LayouterFont hebrew = fonts(kNoto + "NotoRashiHebrew-Regular.ttf");
  const std::vector<LayouterFont> chain = {sans, hebrew};
  const std::string hebrew_word = "\u05E9\u05DC\u05D5\u05DD\u05E2\u05D5\u05DC\u05DD";
  PeerWork work;
  work.wrapped = {
      {"Shalom " + hebrew_word + " means peace, and Latin stays in Noto Sans", 80.0f, 12.0f}};
  work.lines = {{hebrew_word, {}, 12.0f}, {"Hamburgefonstiv", {}, 12.0f}};
  work.zooms = {1.0f};
  const auto lay = [&](const std::vector<LayouterFont>& with) {
    std::vector<PeerLayout> layouts = maker.make(with)->lay(work, 1.0f);
    EXPECT_EQ(layouts.size(), 1u);
    return layouts.empty() ? PeerLayout{} : layouts[0];
  };
  const PeerLayout both = lay(chain);
  const PeerLayout first = lay({sans});
  const PeerLayout second = lay({hebrew});
  const PeerLayout roboto = lay({});
  ASSERT_EQ(both.widths_px.size(), 2u);
  ASSERT_EQ(first.widths_px.size(), 2u);
  ASSERT_EQ(second.widths_px.size(), 2u);
  ASSERT_EQ(roboto.widths_px.size(), 2u);
  EXPECT_NEAR(both.widths_px[0], second.widths_px[0], 1.0 / 64);
  EXPECT_GT(std::abs(both.widths_px[0] - first.widths_px[0]), 1.0);
  // Latin from the first font, not from the embedded Roboto.
  EXPECT_NEAR(both.widths_px[1], first.widths_px[1], 1.0 / 64);
  EXPECT_GT(std::abs(both.widths_px[1] - roboto.widths_px[1]), 1.0);
  ASSERT_EQ(both.rows.size(), 1u);
  EXPECT_GT(both.rows[0].size(), 1u);
  std::string joined;
  for (const std::string& row : both.rows[0]) joined += row;
  EXPECT_EQ(joined, work.wrapped[0].text);
}

// A case per peer: each fails on its own, and the browser's four starts (one per chain) run
// beside the other cases.
TEST_F(PeerTest, PangoFallsBackAlongTheUsersFonts) {
  expect_fallback_along_the_chain(kPeerMakers[0]);
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(PeerTest, ChromiumFallsBackAlongTheUsersFonts) {
  expect_fallback_along_the_chain(kPeerMakers[1]);
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(PeerTest, FirefoxFallsBackAlongTheUsersFonts) {
  expect_fallback_along_the_chain(kPeerMakers[2]);
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(PeerTest, WebKitFallsBackAlongTheUsersFonts) {
  expect_fallback_along_the_chain(kPeerMakers[3]);
  EXPECT_TRUE(tmp_is_empty());
}

// Pango reaches a face of a collection by the face's own family: the monospaced face 5 of Noto
// Sans CJK gives "iiii" the width of "MMMM", the proportional face 0 does not.
TEST_F(PeerTest, PangoLaysOutTheFaceOfACollectionTheIndexNames) {
  Fonts fonts;
  PeerWork work;
  work.lines = {{"iiiiiiii", {}, 12.0f}, {"MMMMMMMM", {}, 12.0f}};
  work.zooms = {1.0f};
  struct Case {
    uint32_t face;
    bool monospaced;
  };
  for (const Case c : {Case{5, true}, Case{0, false}, Case{7, true}, Case{2, false}}) {
    SCOPED_TRACE(c.face);
    const LayouterFont chain[] = {fonts(kNotoCjk, c.face)};
    const std::vector<PeerLayout> layouts = make_pango_peer({.fonts = chain})->lay(work, 1.0f);
    ASSERT_EQ(layouts.size(), 1u);
    ASSERT_EQ(layouts[0].widths_px.size(), 2u);
    EXPECT_EQ(std::abs(layouts[0].widths_px[0] - layouts[0].widths_px[1]) < 1.0 / 64, c.monospaced)
        << layouts[0].widths_px[0] << " " << layouts[0].widths_px[1];
  }
}

// What a peer cannot lay out with the user's fonts is refused with one line, never laid out in
// another face: Pango names a font by its family only, and @font-face takes no face index.
TEST_F(PeerTest, FontsAPeerCannotSelectAreRefused) {
  Fonts fonts;
  const std::string bold = kNoto + "NotoSans-Bold.ttf";
  struct Case {
    size_t peer;  // into kPeerMakers
    std::vector<LayouterFont> chain;
    std::string message;
    int status;
  };
  const Case cases[] = {
      {0,
       {fonts(kNotoSans), fonts(bold)},
       "pango: the face loaded for " + bold +
           " is another (fontconfig finds faces by family, and another face has 'Noto Sans'); its "
           "numbers would not be our font's",
       101},
      {1,
       {fonts(kNotoSans), fonts(kNotoCjk, 2)},
       "chromium: " + kNotoCjk +
           "#2 is a font collection, and a page's @font-face cannot choose one of its faces: "
           "--peers chromium takes no collection in --font",
       2},
      {1,
       {fonts(kNotoCjk)},
       "chromium: " + kNotoCjk +
           " is a font collection, and a page's @font-face cannot choose one of its faces: "
           "--peers chromium takes no collection in --font",
       2},
      {2,
       {fonts(kNotoSans), fonts(kNotoCjk, 2)},
       "firefox: " + kNotoCjk +
           "#2 is a font collection, and a page's @font-face cannot choose one of its faces: "
           "--peers firefox takes no collection in --font",
       2},
      {3,
       {fonts(kNotoCjk)},
       "webkit: " + kNotoCjk +
           " is a font collection, and a page's @font-face cannot choose one of its faces: "
           "--peers webkit takes no collection in --font",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      kPeerMakers[c.peer].make(c.chain)->lay(work_of(test_labels(), {1.0f}), 1.0f);
      ADD_FAILURE() << "laid out";
    } catch (const OutputError& error) {
      EXPECT_EQ(error.message(), c.message);
      EXPECT_EQ(error.status(), c.status);
    }
    EXPECT_TRUE(tmp_is_empty());
  }
}

// A browser that is missing, crashes or hangs: one line saying so, the status 101, no process and
// no file left behind, in every browser peer (WebKit's virtual display ended with it).
TEST_F(PeerTest, ABrowserThatCannotMeasureIsAnErrorAndIsEnded) {
  const auto script = [&](const char* name, const std::string& body) {
    const fs::path path = tmp_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path;
  };
  const fs::path pid_file = tmp_ / "pid";
  const fs::path hang = tmp_ / "hang.sh";
  const fs::path crash = tmp_ / "crash.sh";
  const fs::path noisy = tmp_ / "noisy.sh";
  const std::vector<fs::path> ours = {hang, crash, noisy, pid_file};
  using Make = std::function<std::unique_ptr<Peer>(const std::string&)>;
  const std::pair<std::string, Make> browsers[] = {
      {"chromium",
       [](const std::string& program) {
         return make_chromium_peer({.program = program, .timeout = std::chrono::seconds(1)});
       }},
      {"firefox",
       [](const std::string& program) {
         return make_firefox_peer({.program = program, .timeout = std::chrono::seconds(1)});
       }},
      {"webkit",
       [](const std::string& program) {
         return make_webkit_peer({.program = program, .timeout = std::chrono::seconds(1)});
       }},
  };
  for (const auto& [name, make] : browsers) {
    // Chromium makes its own temporary folder and never removes it: the harness points it into
    // ours. The others keep the TMPDIR they are given.
    const std::string own_temp =
        name == "chromium" ? "mkdir -p \"${TMPDIR:-/tmp}/org.chromium.Chromium.fake\"\n" : "";
    script("hang.sh", own_temp + "echo $$ > '" + pid_file.string() + "'\nexec sleep 60\n");
    script("crash.sh", own_temp + "echo 'it broke' >&2\nkill -SEGV $$\n");
    // A last line of 60 KiB, coloured for a terminal.
    script("noisy.sh", own_temp +
                           "awk 'BEGIN { for (i = 0; i < 4000; ++i) printf \"\\033[31mnoise "
                           "%d\\033[0m\\tx\", i; print \"\" }' >&2\nexit 3\n");
    // Chromium prints its results and exits; the others post them and are ended, so for them an
    // exit is always early.
    const std::string early = name == "chromium" ? "" : " before the page gave its results";
    struct Case {
      std::string program;
      std::string message_start;
    };
    const Case cases[] = {
        {"/nonexistent/" + name,
         name + ": cannot start '/nonexistent/" + name + "': No such file or directory"},
        {"false", name + ": exited with status 1 at pixel ratio 2" + early},
        {crash.string(), name + ": ended by signal 11 at pixel ratio 2" + early + ": it broke"},
        {noisy.string(),
         name + ": exited with status 3 at pixel ratio 2" + early + ": noise 0 xnoise 1 x"},
        // Last: the pid file it writes is read after the cases.
        {hang.string(), name + ": no answer within 1 s at pixel ratio 2; the browser was ended"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.program);
      fs::remove(pid_file);
      try {
        make(c.program)->lay(work_of(test_labels(), {1.0f}), 2.0f);
        ADD_FAILURE() << "no error";
      } catch (const OutputError& error) {
        EXPECT_EQ(error.status(), 101);
        const std::string& message = error.message();
        EXPECT_TRUE(message.starts_with(c.message_start)) << message;
        // One printable line: what the browser said is cut to 300 bytes.
        const size_t said = message.find(": ", message.find(" at pixel ratio 2"));
        if (said != std::string::npos) {
          EXPECT_LE(message.size() - said - 2, 300u) << message;
        }
        EXPECT_TRUE(std::none_of(message.begin(), message.end(), [](char byte) {
          return byte >= 0 && byte < 0x20;
        })) << message;
      }
      for (const auto& entry : fs::directory_iterator(tmp_)) {
        EXPECT_NE(std::find(ours.begin(), ours.end(), entry.path()), ours.end())
            << entry.path() << " left behind";
      }
    }
    // The hung browser was ended, not left sleeping.
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(errno, ESRCH);
  }
}

// The real browser under a TMPDIR whose path is longer than a socket's may be: it measures, and
// its own temporary folder goes with ours.
TEST_F(PeerTest, ChromiumMeasuresUnderALongTmpdirAndLeavesNothingThere) {
  const fs::path deep = tmp_ / std::string(100, 'd') / std::string(100, 'e');
  fs::create_directories(deep);
  setenv("TMPDIR", deep.c_str(), 1);
  const PeerWork work = work_of(test_labels(), {1.0f});
  const std::vector<PeerLayout> layouts = make_chromium_peer()->lay(work, 1.0f);
  ASSERT_EQ(layouts.size(), 1u);
  EXPECT_EQ(layouts[0].rows.size(), work.wrapped.size());
  EXPECT_TRUE(fs::is_empty(deep));
}

// A peer's answers are checked before they become numbers: a width that is no length, or rows
// that are not the label's text cut in order, end the run naming the peer and the label. A fake
// browser gives its answers for one wrapped label, the corpus's second.
TEST_F(PeerTest, APeersAnswersThatAreNoLayoutOfTheLabelAreRefused) {
  const std::vector<Label> corpus = {{"not wrapped", std::nullopt, 12.0f},
                                     {"ab cd\nef", 40.0f, 12.0f}};
  const RunKey measured{&kMeasured, Hinting::Off};
  const std::vector<std::string> ours = {"ab ", "cd", "ef"};
  struct Case {
    const char* name;
    std::string answer;   // the rows and widths of the page's results
    std::string message;  // empty: measured
  };
  const std::string refused = "; its numbers cannot be compared with ours";
  const Case cases[] = {
      {"its own layout", "R 0 0 3 3 5 6 8\nW 0 10.5\nW 1 9\nW 2 9", ""},
      {"a width of nan", "R 0 0 3 3 5 6 8\nW 0 10.5\nW 1 nan\nW 2 9",
       "chromium: a row width of NaN px at 100 % at dpr 1 for label 1" + refused},
      {"an infinite width", "R 0 0 3 3 5 6 8\nW 0 inf\nW 1 9\nW 2 9",
       "chromium: a row width of inf px at 100 % at dpr 1 for label 1" + refused},
      {"a negative width", "R 0 0 3 3 5 6 8\nW 0 10.5\nW 1 9\nW 2 -4",
       "chromium: a row width of -4.00 px at 100 % at dpr 1 for label 1" + refused},
      {"a row twice", "R 0 0 3 0 3 3 5 6 8\nW 0 10.5\nW 1 9\nW 2 9",
       "chromium: rows that are not the label's text cut in order at 100 % at dpr 1 for label 1" +
           refused},
      {"a character lost", "R 0 0 2 3 5 6 8\nW 0 10.5\nW 1 9\nW 2 9",
       "chromium: rows that are not the label's text cut in order at 100 % at dpr 1 for label 1" +
           refused},
      {"rows swapped", "R 0 3 5 0 3 6 8\nW 0 10.5\nW 1 9\nW 2 9",
       "chromium: rows that are not the label's text cut in order at 100 % at dpr 1 for label 1" +
           refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path fake = tmp_ / "fake.sh";
    std::ofstream(fake) << "#!/bin/sh\nprintf '<pre>T1PEER-BEGIN\\nFONT-LOADED\\nZ 0\\n%b\\n"
                           "T1PEER-END</pre>\\n' '"
                        << std::regex_replace(c.answer, std::regex("\n"), "\\n") << "'\n";
    fs::permissions(fake, fs::perms::owner_all);
    const std::unique_ptr<Peer> peer = make_chromium_peer({.program = fake.string()});
    try {
      Peer* const peers[] = {peer.get()};
      const PeersMeasured m = measure_peers(
          peers, PeerRun{.corpus = corpus,
                         .ours = {measured},
                         .our_rows = [&](const RunKey&, const Label&) { return ours; },
                         .zooms = {1.0f},
                         .pixel_ratios = {1.0f},
                         .shown = {}});
      EXPECT_EQ(c.message, "");
      ASSERT_EQ(m.peers.size(), 1u);
      EXPECT_EQ(m.peers[0].wrapped, 1u);
      EXPECT_EQ(m.peers[0].agreement.at(0).identical, 1) << "its rows at 100 % are ours";
    } catch (const OutputError& error) {
      EXPECT_EQ(error.message(), c.message);
      EXPECT_EQ(error.status(), 101);
    }
  }
}

// Pango has --peer-timeout as a browser has: work that takes it longer ends with the peer named,
// within about the timeout, instead of holding the run for as long as it takes.
TEST_F(PeerTest, PangoStopsAtItsTimeout) {
  // Many layouts of a few milliseconds each: more than a second together, on any build.
  std::string text;
  for (int i = 0; text.size() < 20'000; ++i) text += i % 5 ? "words " : "longer words ";
  const PeerWork work =
      work_of(std::vector<Label>(200, Label{text, 150.0f, 12.0f}), {0.5f, 1.0f, 2.0f, 3.0f});
  try {
    make_pango_peer({.timeout = std::chrono::seconds(1)})->lay(work, 1.0f);
    ADD_FAILURE() << "no error";
  } catch (const OutputError& error) {
    EXPECT_EQ(error.message(),
              "pango: no answer within 1 s at pixel ratio 1 (--peer-timeout gives it longer)");
    EXPECT_EQ(error.status(), 101);
  }
  EXPECT_TRUE(tmp_is_empty());
}

// Pango is ended at its timeout even inside one layout: a label of a mebibyte takes it minutes to
// lay out (126 s on the machine this was written on), the timeout one second.
TEST_F(PeerTest, PangoIsEndedAtItsTimeoutInsideOneLayout) {
  if (!pango_timeout_ends_a_layout()) GTEST_SKIP() << "this build lays Pango out in process";
  std::string text;
  while (text.size() < (size_t{1} << 20)) text += "words of a long label ";
  // Far more than a second of Pango's own: two 1 MiB labels at three zooms.
  const PeerWork work =
      work_of({Label{text, 12.0f, 150.0f}, Label{text + " ", 150.0f, 12.0f}}, {1.0f, 2.0f, 4.0f});
  const auto start = std::chrono::steady_clock::now();
  try {
    make_pango_peer({.timeout = std::chrono::seconds(1)})->lay(work, 2.0f);
    ADD_FAILURE() << "no error";
  } catch (const OutputError& error) {
    EXPECT_EQ(error.message(),
              "pango: no answer within 1 s at pixel ratio 2 (--peer-timeout gives it longer)");
    EXPECT_EQ(error.status(), 101);
  }
  // Far below the layout's own time on any build: the child was ended, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_TRUE(tmp_is_empty());
}

// Each label's results as the peers hand them over, in order.
class RecordedPeers final : public PeerRecords {
 public:
  void pass_label(size_t p, const PeerSummary& peer, size_t pass, size_t label,
                  const PeerLabelPass& result) override {
    lines.push_back(std::to_string(p) + " " + pass_name(peer.passes[pass].pass) + " label " +
                    std::to_string(label) + ": " + testing::PrintToString(result.rows) +
                    (result.differs ? " differs" : "") + " overflow " +
                    std::to_string(result.overflow_px));
  }
  void agreement_label(size_t p, const PeerSummary& peer, size_t a, size_t label,
                       const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
                       std::optional<size_t> first) override {
    lines.push_back(std::to_string(p) + " " + std::string(peer.agreement[a].variant->name) +
                    " label " + std::to_string(label) + ": " + testing::PrintToString(ours) +
                    " against " + testing::PrintToString(theirs) + " first " +
                    (first ? std::to_string(*first) : "none"));
  }
  std::vector<std::string> lines;
};

// The peers measure a chunk of labels at a time and keep only totals and a few labels: whatever
// the chunks, every total, kept label and handed-over result is the one a single chunk gives.
TEST_F(PeerTest, PeersMeasuredChunkByChunkGiveWhatOneChunkGives) {
  std::vector<Label> corpus;
  for (int i = 0; i < 15; ++i) {
    corpus.push_back(test_labels()[static_cast<size_t>(i) % test_labels().size()]);
    if (i % 4 == 1) corpus.back().wrap_width.reset();
    if (i % 3 == 0 && corpus.back().wrap_width) *corpus.back().wrap_width *= 0.6f;
  }
  const std::vector<RunKey> ours = {{&kMeasured, Hinting::Off},
                                    {find_variant("scale-true"), Hinting::Off}};
  RunLayouters layouters({}, corpus.size());
  const auto measure = [&](size_t chunk, RecordedPeers& records) {
    std::unique_ptr<Peer> pango = make_pango_peer();
    Peer* const peers[] = {pango.get()};
    return measure_peers(peers,
                         PeerRun{.corpus = corpus,
                                 .ours = ours,
                                 .our_rows =
                                     [&](const RunKey& key, const Label& label) {
                                       return layouters.reference_rows(key, label);
                                     },
                                 .zooms = {0.6f, 1.37f},
                                 .pixel_ratios = {1.0f, 2.0f},
                                 .shown = {{7, Pass{1.37f, 2.0f}, {}}, {3, Pass{1.0f, 2.0f}, {}}},
                                 .records = &records,
                                 .chunk_labels = chunk});
  };
  RecordedPeers whole_records;
  const PeersMeasured whole = measure(kPeerChunkLabels, whole_records);
  const PeerSummary& w = whole.peers.at(0);
  ASSERT_EQ(w.wrapped, 11u);
  ASSERT_EQ(w.passes.size(), 4u);
  EXPECT_FALSE(w.differing.empty()) << "nothing to compare";
  ASSERT_EQ(w.shown.size(), 1u) << "a pass the peer laid out";
  EXPECT_EQ(w.shown[0].label, 7u);
  EXPECT_FALSE(w.shown[0].rows.empty());
  // Each label handed over once per pass and once per variant of ours.
  EXPECT_EQ(whole_records.lines.size(), 11u * (w.passes.size() + ours.size()));
  for (size_t chunk : {1u, 4u}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    RecordedPeers records;
    const PeersMeasured chunked = measure(chunk, records);
    const PeerSummary& c = chunked.peers.at(0);
    EXPECT_EQ(c.wrapped, w.wrapped);
    for (size_t p = 0; p < w.passes.size(); ++p) {
      EXPECT_EQ(c.passes[p].wraps_differ, w.passes[p].wraps_differ);
      EXPECT_EQ(c.passes[p].overflowing, w.passes[p].overflowing);
      EXPECT_EQ(c.passes[p].overflow_max_px, w.passes[p].overflow_max_px);
      EXPECT_EQ(c.passes[p].overflow_max_label, w.passes[p].overflow_max_label);
    }
    for (size_t a = 0; a < ours.size(); ++a) {
      EXPECT_EQ(c.agreement[a].identical, w.agreement[a].identical);
      EXPECT_EQ(c.agreement[a].same_row_count, w.agreement[a].same_row_count);
      EXPECT_EQ(c.agreement[a].same_first_row, w.agreement[a].same_first_row);
    }
    EXPECT_EQ(c.labels_overflowing, w.labels_overflowing);
    ASSERT_EQ(c.differing.size(), w.differing.size());
    for (size_t d = 0; d < w.differing.size(); ++d) {
      EXPECT_EQ(c.differing[d].label, w.differing[d].label);
      EXPECT_EQ(c.differing[d].theirs, w.differing[d].theirs);
    }
    ASSERT_EQ(c.shown.size(), 1u);
    EXPECT_EQ(c.shown[0].rows, w.shown[0].rows);
    std::vector<std::string> sorted = records.lines, whole_sorted = whole_records.lines;
    std::sort(sorted.begin(), sorted.end());
    std::sort(whole_sorted.begin(), whole_sorted.end());
    EXPECT_EQ(sorted, whole_sorted);
  }
}

}  // namespace
}  // namespace text_export_spike::explore
