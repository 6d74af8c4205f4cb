// What a run reads: scenes from files, pipes and FIFOs within a bound, and scenes and fonts that
// cannot be read, each ending the run with one line before the report directory is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "explore_run.h"
#include "paint/font.h"
#include "text_export_spike/draw_list_labels.h"
#include "text_export_spike/label_set.h"

namespace text_export_spike::explore {
namespace {

class InputRun : public ExploreRun {};

TEST_F(InputRun, AFailingSceneGivesT1ZoomsMessageAndWritesNothing) {
  write_file(dir_ / "broken.json", "[{\"Text\": 3}]");
  write_file(dir_ / "latin1.json", "[\"caf\xE9\"]");
  for (const std::string& scene :
       {(dir_ / "missing.json").string(), (dir_ / "broken.json").string(),
        (dir_ / "latin1.json").string(), dir_.string()}) {
    SCOPED_TRACE(scene);
    LabelKeySet set;
    std::vector<Label> corpus;
    std::optional<std::string> message;
    try {
      add_draw_list_labels(scene, set, corpus);
    } catch (const tamsel::base::Error& e) {
      message = "--scene " + scene + ": " + e.message();  // as t1_zoom writes it, after the option
    }
    ASSERT_TRUE(message);
    const Outcome outcome = explore({"--scene", scene, "--out", (dir_ / "r").string()});
    EXPECT_EQ(outcome.exit_code(), 101);
    EXPECT_EQ(outcome.err, *message + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "r"));
  }
}

TEST_F(InputRun, FontsThatCannotBeUsedGiveOneLineNamingThemAndWriteNothing) {
  write_file(dir_ / "notes.txt", std::string(4096, 'x'));
  const std::string missing = (dir_ / "missing.ttf").string();
  const std::string notes = (dir_ / "notes.txt").string();
  struct Case {
    std::string fonts;
    std::string message;  // a regular expression for the whole of standard error
  };
  const auto quoted = [](const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.#()\[\]])"), R"(\$&)");
  };
  const Case cases[] = {
      {missing, quoted("--font " + missing + ": No such file or directory")},
      {kNotoSans + "," + dir_.string(), quoted("--font " + dir_.string() + ": Is a directory")},
      {"/dev/zero", quoted("--font /dev/zero: not a regular file or a pipe")},
      // A fallback is read as a font before anything is laid out, as the first font is.
      {kNotoSans + "," + notes, quoted("font " + notes + ": not a font file")},
      {kNotoCjk + "#99",
       quoted("font " + kNotoCjk + "#99: no face 99") + " \\(the file holds [0-9]+\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fonts);
    const Outcome outcome =
        explore({"--font", c.fonts, "--no-scene", "--out", (dir_ / "r").string(), "--quiet"});
    EXPECT_EQ(outcome.exit_code(), 101);
    EXPECT_TRUE(std::regex_match(outcome.err, std::regex(c.message + "\n"))) << outcome.err;
    EXPECT_FALSE(fs::exists(dir_ / "r"));
  }
}

TEST_F(InputRun, ScenesAreFilesOrPipesWithinABound) {
  // Devices are refused before a byte is read: no endless read, no report directory.
  for (const char* device : {"/dev/zero", "/dev/urandom"}) {
    const Outcome endless = explore({"--scene", device, "--out", (dir_ / "r").string()});
    EXPECT_EQ(endless.exit_code(), 101);
    EXPECT_EQ(endless.err, "--scene " + std::string(device) + ": not a regular file or a pipe\n");
    EXPECT_FALSE(fs::exists(dir_ / "r"));
  }

  // The same scene from a file, from standard input and from a FIFO gives the same report.
  scene("scene.json", {wrapped_label("a piped label that wraps over rows", 70.0f, 13.0f)});
  const std::string text = read_file(dir_ / "scene.json");
  const auto summary_of = [&](const std::string& scene_arg, const fs::path& out, ChildSetup setup) {
    const Outcome made = explore({"--scene", scene_arg, "--zooms", "2", "--pixel-ratios", "1",
                                  "--quiet", "--out", out.string()},
                                 std::move(setup));
    EXPECT_EQ(made.exit_code(), 0) << made.err;
    std::string summary = read_file(out / "summary.json");
    // Only the scene's name differs.
    return summary.substr(summary.find("\"labels\""));
  };
  const std::string from_file = summary_of((dir_ / "scene.json").string(), dir_ / "a", {});
  ChildSetup piped;
  piped.stdin_file = (dir_ / "scene.json").string();
  EXPECT_EQ(summary_of("-", dir_ / "b", piped), from_file);
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << text; });
  EXPECT_EQ(summary_of(fifo.string(), dir_ / "c", {}), from_file);
  writer.join();
  // The scene's one label among the built-in ones.
  LabelKeySet set;
  std::vector<Label> built_in;
  add_built_in_labels(set, built_in);
  EXPECT_NE(from_file.find("\"labels\": " + std::to_string(built_in.size() + 1)), std::string::npos)
      << from_file.substr(0, 200);
}

// Debian's colour emoji font, installed by scripts/install-deps test: bitmaps (CBDT) alone.
const std::string kNotoEmoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// The bytes of `font` with every byte of its table `tag` set to `fill`.
std::string with_table_filled(std::string font, std::string_view tag, char fill) {
  const auto be = [&](size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<unsigned char>(font[at + i]);
    return value;
  };
  for (size_t t = 0; t < be(4, 2); ++t) {
    const size_t record = 12 + t * 16;
    if (font.compare(record, 4, tag) == 0) {
      std::fill_n(font.begin() + be(record + 8, 4), be(record + 12, 4), fill);
    }
  }
  return font;
}

// A font the engine would fail on part-way, or lay out wrongly, is refused whole before anything
// is written: truncated anywhere, bitmaps without outlines, glyph outlines or hinting programs
// that do not run. One line naming the font and why, 101, no report directory.
TEST_F(InputRun, FontsAreCheckedWholeBeforeTheReportIsTouched) {
  const std::string roboto(reinterpret_cast<const char*>(tamsel::paint::ROBOTO.data()),
                           tamsel::paint::ROBOTO.size());
  struct Case {
    std::string name;
    std::string bytes;    // written to a file; empty: kNotoEmoji
    std::string message;  // after "PATH: "
  };
  std::vector<Case> cases;
  for (int percent : {10, 50, 90, 99}) {
    const std::string prefix = roboto.substr(0, roboto.size() * percent / 100);
    cases.push_back({"first " + std::to_string(percent) + " %", prefix,
                     "truncated or damaged: its '[A-Za-z/ 2]{4}' table runs past the end of the "
                     "file \\(" +
                         std::to_string(prefix.size()) + " bytes\\)"});
  }
  cases.push_back({"a colour emoji font", "",
                   "a bitmap-only font \\(no outlines, as colour emoji fonts are\\); the engine "
                   "lays out and draws outline fonts"});
  cases.push_back({"broken outlines", with_table_filled(roboto, "glyf", '\xFF'),
                   "glyph [0-9]+ does not load and render at 16 px: .+"});
  cases.push_back({"broken hinting program", with_table_filled(roboto, "fpgm", '\x8F'),
                   "glyph [0-9]+ does not load and render at 16 px hinted: invalid opcode"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.bytes.empty() ? fs::path(kNotoEmoji) : dir_ / "font.ttf";
    if (!c.bytes.empty()) write_file(path, c.bytes);
    const Outcome outcome =
        explore({"--font", path.string(), "--no-scene", "--zooms", "1", "--pixel-ratios", "1",
                 "--quiet", "--out", (dir_ / "r").string()});
    EXPECT_EQ(outcome.exit_code(), 101);
    EXPECT_TRUE(std::regex_match(
        outcome.err,
        std::regex(std::regex_replace(path.string(), std::regex(R"([.#()])"), R"(\$&)") + ": " +
                   c.message + "\n")))
        << outcome.err;
    EXPECT_FALSE(fs::exists(dir_ / "r"));
  }
  // The whole font passes, as does a fallback chain that needs each of its fonts.
  write_file(dir_ / "font.ttf", roboto);
  EXPECT_EQ(explore({"--font", (dir_ / "font.ttf").string() + "," + kNotoArabic, "--no-scene",
                     "--zooms", "1", "--pixel-ratios", "1", "--pictures", "0", "--quiet", "--out",
                     (dir_ / "r").string()})
                .exit_code(),
            0);
}

}  // namespace
}  // namespace text_export_spike::explore
