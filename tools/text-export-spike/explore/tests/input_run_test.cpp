// What a run reads: scenes from files, pipes and FIFOs within a bound, and scenes and fonts that
// cannot be read, each ending the run with one line before the report directory is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "explore_run.h"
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

}  // namespace
}  // namespace text_export_spike::explore
