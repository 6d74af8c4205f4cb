// t1_zoom_explore as a user runs it: the real binary, real files and pipes, a real terminal and a
// real browser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "child_process.h"
#include "csv_records.h"
#include "sqlite_rows.h"
#include "text_export_explore/measure.h"
#include "text_export_spike/draw_list_labels.h"
#include "text_export_spike/label_set.h"
#include "text_export_spike/sweep.h"

namespace text_export_spike::explore {
namespace {

namespace fs = std::filesystem;

using Outcome = testing_support::ChildOutcome;
using testing_support::ChildSetup;
using testing_support::drain;

Outcome run(const char* program, const std::vector<std::string>& args, ChildSetup setup = {}) {
  return testing_support::run_executable(program, args, setup);
}

ChildSetup with_file_size_limit(rlim_t bytes) {
  ChildSetup setup;
  setup.file_size = bytes;
  return setup;
}

ChildSetup with_stderr_on_terminal() {
  ChildSetup setup;
  setup.stderr_on_terminal = true;
  return setup;
}

Outcome explore(const std::vector<std::string>& args, ChildSetup setup = {}) {
  return run(T1_ZOOM_EXPLORE_PATH, args, setup);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class ExploreRun : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) /
           ("t1_zoom_explore_" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

// A scene of hostile label texts, each wrapped at several widths so that its breaks move and the
// page shows it.
// Wrapped labels whose texts a page must escape (as JSON string contents), each at widths that
// break them in several places.
std::vector<std::pair<std::string, double>> hostile_labels() {
  const std::string tail =
      " keeps the rail within tolerance while the load steps from idle to full";
  std::vector<std::pair<std::string, double>> labels;
  for (const std::string head :
       {R"(<script>document.title='x'</script>)", R"(Tom & \"Jerry\" 'quoted')",
        R"(nul\u0000inside)", R"(gnp.\u202Eevil override)"}) {
    for (double width : {96.3, 108.2, 121.7, 134.9, 150.2, 166.4, 181.6, 197.5}) {
      labels.emplace_back(head + tail, width);
    }
  }
  return labels;
}

std::string hostile_scene() {
  std::string scene = "[\n";
  for (const auto& [json_text, width] : hostile_labels()) {
    scene += R"({"TextWrapped": {"rect": {"min": {"x": 0, "y": 0}, "max": {"x": 1, "y": 1}}, )"
             R"("anchor": ["Min", "Min"], "text": ")" +
             json_text +
             R"(", "font": {"size": 12, "family": "Proportional"}, )"
             R"("color": [9, 9, 9, 9], "max_width": )" +
             std::to_string(width) + "}},\n";
  }
  scene.resize(scene.size() - 2);
  return scene + "\n]\n";
}

TEST_F(ExploreRun, TheMeasuredVariantReportsExactlyWhatT1ZoomReports) {
  const Outcome reference = run(T1_ZOOM_PATH, {});
  ASSERT_EQ(reference.exit_code(), 0) << reference.err;
  const Outcome outcome = explore({"--out", (dir_ / "r").string(), "--pictures", "1"});
  ASSERT_EQ(outcome.exit_code(), 0) << outcome.err;
  // Standard error is a pipe here: no progress bar without --quiet either.
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(read_file(dir_ / "r" / "experiment.md"), reference.out);
  EXPECT_EQ(entries(dir_ / "r"),
            (std::vector<std::string>{".t1_zoom_explore", "experiment.md", "index.html",
                                      "labels.csv", "pictures", "results.sqlite", "summary.json"}));
  // One line per variant, mode, pass and label, after the header.
  const std::string csv = read_file(dir_ / "r" / "labels.csv");
  const size_t labels = std::stoul(reference.out.substr(0, reference.out.find(' ')));
  size_t lines = 0;
  bool quoted = false;
  for (char c : csv) {
    if (c == '"') quoted = !quoted;
    lines += c == '\n' && !quoted;
  }
  EXPECT_EQ(lines, 1 + kVariants.size() * 2 * 12 * labels);
  EXPECT_NE(read_file(dir_ / "r" / "summary.json").find("\"variant\": \"whole-pixel\""),
            std::string::npos);
}

TEST_F(ExploreRun, AFailingSceneGivesT1ZoomsMessageAndWritesNothing) {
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
      message = scene + ": " + e.message();  // as t1_zoom writes it
    }
    ASSERT_TRUE(message);
    const Outcome outcome = explore({"--scene", scene, "--out", (dir_ / "r").string()});
    EXPECT_EQ(outcome.exit_code(), 101);
    EXPECT_EQ(outcome.err, *message + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "r"));
  }
}

// Debian's Noto fonts, installed by scripts/install-deps test.
const std::string kNotoSans = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
const std::string kNotoArabic = "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf";
const std::string kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

TEST_F(ExploreRun, FontsThatCannotBeUsedGiveOneLineNamingThemAndWriteNothing) {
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
      {missing, quoted(missing + ": No such file or directory")},
      {kNotoSans + "," + dir_.string(), quoted(dir_.string() + ": Is a directory")},
      {"/dev/zero", quoted("/dev/zero: not a regular file or a pipe")},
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

// An Arabic sentence wrapped at several widths, and a label of Latin, digits and Arabic.
std::string arabic_scene() {
  const auto wrapped = [](const std::string& text, double width) {
    return R"({"TextWrapped": {"rect": {"min": {"x": 0, "y": 0}, "max": {"x": 1, "y": 1}}, )"
           R"("anchor": ["Min", "Min"], "text": ")" +
           text + R"(", "font": {"size": 12, "family": "Proportional"}, )" +
           R"("color": [9, 9, 9, 9], "max_width": )" + std::to_string(width) + "}}";
  };
  const std::string arabic =
      "يعيش معظم السكان "
      "في المدن الكبيرة";
  std::string scene = "[";
  for (const double width : {60.0, 66.0, 72.0, 78.0}) scene += wrapped(arabic, width) + ",";
  return scene + wrapped("Population: 42 مليون نسمة in 2020", 101.0) + "]";
}

TEST_F(ExploreRun, AUsersFontsLayOutEveryLabelAndThePageNamesEachRunsFont) {
  write_file(dir_ / "scene.json", arabic_scene());
  const Outcome outcome = explore(
      {"--scene", (dir_ / "scene.json").string(), "--font", kNotoSans + "," + kNotoArabic,
       "--zooms", "0.5,2", "--pixel-ratios", "1", "--out", (dir_ / "r").string(), "--quiet"});
  ASSERT_EQ(outcome.exit_code(), 0) << outcome.err;
  const std::string page = read_file(dir_ / "r" / "index.html");
  // Each run in its font, isolated, in reading order.
  EXPECT_NE(page.find("fonts: <bdi>Population: 42 </bdi> <code>" + kNotoSans +
                      "</code> · <bdi>مليون نسمة "
                      "</bdi> <code>" +
                      kNotoArabic + "</code> · <bdi>in 2020</bdi> <code>" + kNotoSans + "</code>"),
            std::string::npos);
  // The Arabic labels moved and were pictured.
  size_t arabic_pictures = 0;
  for (const std::string& name : entries(dir_ / "r" / "pictures")) {
    arabic_pictures += std::regex_search(name, std::regex("-[0-3]\\.png$"));
  }
  EXPECT_GT(arabic_pictures, 0u);
}

TEST_F(ExploreRun, UsageAndBadOptions) {
  const Outcome help = explore({"--help"});
  EXPECT_EQ(help.exit_code(), 0);
  EXPECT_EQ(help.out.rfind("usage: t1_zoom_explore [options]\n", 0), 0u);
  EXPECT_NE(help.out.find("--preset NAME"), std::string::npos);
  const Outcome bad = explore({"--zooms", "0.5,0", "--out", (dir_ / "r").string()});
  EXPECT_EQ(bad.exit_code(), 2);
  EXPECT_EQ(bad.err,
            "t1_zoom_explore: --zooms: '0.5,0' is not a comma-separated list of decimals, each "
            "finite and > 0\n");
  EXPECT_FALSE(fs::exists(dir_ / "r"));
}

TEST_F(ExploreRun, NeverWritesIntoADirectoryOfSomeoneElses) {
  const fs::path theirs = dir_ / "theirs";
  fs::create_directories(theirs);
  write_file(theirs / "index.html", "my own page");
  const Outcome refused =
      explore({"--no-scene", "--zooms", "2", "--pixel-ratios", "1", "--out", theirs.string()});
  EXPECT_EQ(refused.exit_code(), 2);
  EXPECT_EQ(refused.err, "t1_zoom_explore: --out " + theirs.string() +
                             " holds files that are not a report of this program; choose an "
                             "empty or new directory\n");
  EXPECT_EQ(entries(theirs), std::vector<std::string>{"index.html"});
  EXPECT_EQ(read_file(theirs / "index.html"), "my own page");

  write_file(dir_ / "file", "not a directory");
  const Outcome not_directory = explore({"--no-scene", "--out", (dir_ / "file").string()});
  EXPECT_EQ(not_directory.exit_code(), 2);
  EXPECT_EQ(not_directory.err,
            "t1_zoom_explore: --out " + (dir_ / "file").string() + " is not a directory\n");
  EXPECT_EQ(read_file(dir_ / "file"), "not a directory");
}

TEST_F(ExploreRun, ASecondRunReplacesItsOwnReport) {
  const fs::path out = dir_ / "r";
  const std::vector<std::string> args = {"--no-scene", "--zooms", "0.1",   "--pixel-ratios",
                                         "1",          "--quiet", "--out", out.string()};
  ASSERT_EQ(explore(args).exit_code(), 0);
  write_file(out / "pictures" / "stale.png", "from before");
  const Outcome again = explore(args);
  ASSERT_EQ(again.exit_code(), 0) << again.err;
  EXPECT_FALSE(fs::exists(out / "pictures" / "stale.png"));
  EXPECT_FALSE(entries(out / "pictures").empty());
  EXPECT_EQ(entries(out),
            (std::vector<std::string>{".t1_zoom_explore", "experiment.md", "index.html",
                                      "labels.csv", "pictures", "results.sqlite", "summary.json"}));
}

TEST_F(ExploreRun, AnUnwritableReportIsOneLineAndNothingClaimedDone) {
  write_file(dir_ / "file", "x");
  const Outcome under_file = explore({"--no-scene", "--out", (dir_ / "file" / "r").string()});
  EXPECT_EQ(under_file.exit_code(), 101);
  EXPECT_EQ(under_file.err.find((dir_ / "file" / "r").string() + ": "), 0u) << under_file.err;
  EXPECT_EQ(std::count(under_file.err.begin(), under_file.err.end(), '\n'), 1);

  // A file size limit makes the first large write fail half-way.
  const fs::path out = dir_ / "limited";
  const Outcome limited =
      explore({"--no-scene", "--zooms", "0.5,2", "--pixel-ratios", "1", "--out", out.string()},
              with_file_size_limit(4096));
  EXPECT_EQ(limited.exit_code(), 101) << limited.err;
  EXPECT_TRUE(
      std::regex_match(limited.err, std::regex(out.string() + "/[a-z./_0-9-]+: File too large\n")))
      << limited.err;
  EXPECT_EQ(entries(out), std::vector<std::string>{".t1_zoom_explore"});
}

TEST_F(ExploreRun, ProgressOnlyOnATerminalAndNeverWhenQuiet) {
  const std::vector<std::string> args = {
      "--no-scene", "--zooms", "0.5,2", "--pixel-ratios",     "1",
      "--pictures", "0",       "--out", (dir_ / "r").string()};
  const Outcome shown = explore(args, with_stderr_on_terminal());
  EXPECT_EQ(shown.exit_code(), 0);
  const std::string all = std::to_string(kVariants.size() * 2 * 2);
  EXPECT_NE(shown.err.find("] " + all + "/" + all), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("whole-pixel · hinting On · 200 % at dpr 1"), std::string::npos);
  // The label-passes measured, and the time left at the rate so far.
  LabelKeySet set;
  std::vector<Label> built_in;
  add_built_in_labels(set, built_in);
  const auto grouped = [](size_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
      if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
      out += digits[i];
    }
    return out;
  };
  // Label-passes are counted as each range of labels is measured, before its passes are done.
  const size_t passes = kVariants.size() * 2 * 2;
  const std::string label_passes = " label-passes · ";
  EXPECT_NE(shown.err.find("] 0/" + all + " passes · " + grouped(built_in.size()) + "/" +
                           grouped(passes * built_in.size()) + label_passes),
            std::string::npos)
      << shown.err;
  EXPECT_NE(
      shown.err.find("] " + all + "/" + all + " passes · " + grouped(passes * built_in.size()) +
                     "/" + grouped(passes * built_in.size()) + label_passes),
      std::string::npos)
      << shown.err;
  EXPECT_NE(shown.err.find(" s left  "), std::string::npos) << shown.err;
  std::vector<std::string> quiet = args;
  quiet.push_back("--quiet");
  const Outcome silent = explore(quiet, with_stderr_on_terminal());
  EXPECT_EQ(silent.exit_code(), 0);
  EXPECT_EQ(silent.err, "");
}

// t1_zoom_explore started in the background, its outputs discarded.
pid_t start_explore(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(T1_ZOOM_EXPLORE_PATH)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(T1_ZOOM_EXPLORE_PATH, argv.data());
    ::_exit(127);
  }
  return pid;
}

// The staging directories in `out`; waits up to 20 s for one to appear when `wait` is set.
std::vector<std::string> staging_in(const fs::path& out, bool wait = false) {
  for (int tries = 0;; ++tries) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(out, ignored)) {
      const std::string name = entry.path().filename();
      if (name.starts_with(".staging-")) found.push_back(name);
    }
    if (!found.empty() || !wait || tries == 2000) return found;
    ::usleep(10'000);
  }
}

TEST_F(ExploreRun, LinksInTheReportDirectoryAreRefusedOrReplacedNeverFollowed) {
  const fs::path victim = dir_ / "victim";
  write_file(victim, "someone's file");
  fs::create_directories(dir_ / "elsewhere");
  write_file(dir_ / "elsewhere" / "keep.png", "someone's picture");
  const std::string refused_message =
      " holds files that are not a report of this program; choose an empty or new directory\n";
  // A marker that is anything but a regular file: refused, nothing touched.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make_marker;
  } cases[] = {
      {"link to a file", [&](const fs::path& m) { fs::create_symlink(victim, m); }},
      {"dangling link", [&](const fs::path& m) { fs::create_symlink(dir_ / "nowhere", m); }},
      {"link to a directory",
       [&](const fs::path& m) { fs::create_symlink(dir_ / "elsewhere", m); }},
      {"directory", [&](const fs::path& m) { fs::create_directory(m); }},
      {"FIFO", [&](const fs::path& m) { ::mkfifo(m.c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir_ / (std::string("o-") + c.name);
    fs::create_directories(out);
    c.make_marker(out / ".t1_zoom_explore");
    const Outcome refused = explore(
        {"--no-scene", "--zooms", "2", "--pixel-ratios", "1", "--quiet", "--out", out.string()});
    EXPECT_EQ(refused.exit_code(), 2);
    EXPECT_EQ(refused.err, "t1_zoom_explore: --out " + out.string() + refused_message);
    EXPECT_EQ(entries(out), std::vector<std::string>{".t1_zoom_explore"});
    EXPECT_EQ(read_file(victim), "someone's file");
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  }

  // An earlier report whose files were replaced by links: each link is replaced, its target kept.
  const fs::path out = dir_ / "report";
  const std::vector<std::string> args = {"--no-scene", "--zooms", "0.1",   "--pixel-ratios",
                                         "1",          "--quiet", "--out", out.string()};
  ASSERT_EQ(explore(args).exit_code(), 0);
  for (const char* name : {"index.html", "labels.csv", "results.sqlite", "summary.json"}) {
    fs::remove(out / name);
    fs::create_symlink(victim, out / name);
  }
  fs::remove_all(out / "pictures");
  fs::create_directory_symlink(dir_ / "elsewhere", out / "pictures");
  const Outcome again = explore(args);
  ASSERT_EQ(again.exit_code(), 0) << again.err;
  EXPECT_EQ(read_file(victim), "someone's file");
  EXPECT_EQ(read_file(dir_ / "elsewhere" / "keep.png"), "someone's picture");
  EXPECT_EQ(entries(dir_ / "elsewhere"), std::vector<std::string>{"keep.png"});
  for (const char* name :
       {"index.html", "labels.csv", "results.sqlite", "summary.json", "pictures"}) {
    EXPECT_FALSE(fs::is_symlink(out / name)) << name;
  }

  // A marker hard-linked to someone's file is a regular file: the report goes there, the file
  // stays as it was.
  const fs::path linked = dir_ / "linked";
  fs::create_directories(linked);
  fs::create_hard_link(victim, linked / ".t1_zoom_explore");
  const Outcome hard = explore(
      {"--no-scene", "--zooms", "2", "--pixel-ratios", "1", "--quiet", "--out", linked.string()});
  EXPECT_EQ(hard.exit_code(), 0) << hard.err;
  EXPECT_EQ(read_file(victim), "someone's file");
}

TEST_F(ExploreRun, OneRunAtATimeAndWhatAKilledRunLeftIsCleanedUp) {
  const fs::path out = dir_ / "r";
  const std::vector<std::string> quick = {"--no-scene", "--zooms", "0.5",   "--pixel-ratios",
                                          "1",          "--quiet", "--out", out.string()};
  ASSERT_EQ(explore(quick).exit_code(), 0);
  const std::string first_page = read_file(out / "index.html");
  const std::vector<std::string> slow = {"--no-scene", "--preset", "displays",
                                         "--quiet",    "--out",    out.string()};

  // A run stopped in the middle of its work holds the directory: a second run is turned away
  // and changes nothing; the first then finishes its own report.
  const pid_t first = start_explore(slow);
  ASSERT_GT(first, 0);
  ASSERT_EQ(staging_in(out, true).size(), 1u);
  ::kill(first, SIGSTOP);
  const Outcome second = explore(quick);
  EXPECT_EQ(second.exit_code(), 101);
  EXPECT_EQ(second.err, "t1_zoom_explore: --out " + out.string() +
                            " is in use by another run of this program; wait for it to end\n");
  EXPECT_EQ(read_file(out / "index.html"), first_page);
  EXPECT_EQ(staging_in(out).size(), 1u);
  ::kill(first, SIGCONT);
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string displays_page = read_file(out / "index.html");
  EXPECT_NE(displays_page.find("300 % at dpr 3"), std::string::npos);
  EXPECT_TRUE(staging_in(out).empty());

  // A killed run leaves its staging behind and the report before it whole; the next run,
  // holding the lock, removes it.
  const pid_t killed = start_explore(slow);
  ASSERT_EQ(staging_in(out, true).size(), 1u);
  ::kill(killed, SIGKILL);
  ::waitpid(killed, &status, 0);
  EXPECT_EQ(staging_in(out).size(), 1u);
  EXPECT_EQ(read_file(out / "index.html"), displays_page);
  ASSERT_EQ(explore(quick).exit_code(), 0);
  EXPECT_TRUE(staging_in(out).empty());
  EXPECT_EQ(entries(out),
            (std::vector<std::string>{".t1_zoom_explore", "experiment.md", "index.html",
                                      "labels.csv", "pictures", "results.sqlite", "summary.json"}));
}

TEST_F(ExploreRun, ScenesAreFilesOrPipesWithinABound) {
  // Devices are refused before a byte is read: no endless read, no report directory.
  for (const char* device : {"/dev/zero", "/dev/urandom"}) {
    const Outcome endless = explore({"--scene", device, "--out", (dir_ / "r").string()});
    EXPECT_EQ(endless.exit_code(), 101);
    EXPECT_EQ(endless.err, std::string(device) + ": not a regular file or a pipe\n");
    EXPECT_FALSE(fs::exists(dir_ / "r"));
  }

  // The same scene from a file, from standard input and from a FIFO gives the same report.
  const std::string scene =
      R"([{"TextWrapped": {"rect": {"min": {"x": 0, "y": 0}, "max": {"x": 1, "y": 1}}, )"
      R"("anchor": ["Min", "Min"], "text": "a piped label that wraps over rows", )"
      R"("font": {"size": 13, "family": "Proportional"}, "color": [9, 9, 9, 9], "max_width": 70}}])";
  write_file(dir_ / "scene.json", scene);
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
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << scene; });
  EXPECT_EQ(summary_of(fifo.string(), dir_ / "c", {}), from_file);
  writer.join();
  EXPECT_NE(from_file.find("\"labels\": 236"), std::string::npos) << from_file.substr(0, 200);
}

TEST_F(ExploreRun, APeerThatCannotMeasureEndsTheRunAndLeavesTheEarlierReport) {
  const fs::path out = dir_ / "r";
  const Outcome first = explore({"--no-scene", "--zooms", "1", "--pixel-ratios", "1", "--pictures",
                                 "0", "--out", out.string()});
  ASSERT_EQ(first.exit_code(), 0) << first.err;
  const std::string page = read_file(out / "index.html");
  const Outcome outcome =
      explore({"--no-scene", "--zooms", "1", "--pixel-ratios", "1", "--pictures", "0", "--out",
               out.string(), "--peers", "pango,chromium", "--chromium", "/nonexistent/chromium"});
  EXPECT_EQ(outcome.exit_code(), 101);
  EXPECT_EQ(outcome.err,
            "chromium: cannot start '/nonexistent/chromium': No such file or directory (Debian's "
            "chromium package provides it)\n");
  EXPECT_EQ(read_file(out / "index.html"), page);
  EXPECT_FALSE(fs::exists(out / "peers.csv"));
}

// A ratio WebKitGTK cannot take is skipped with a line saying so, never measured as another: no
// pass of WebKit at it anywhere in the report, and its sentence says why.
TEST_F(ExploreRun, WebKitSkipsAPixelRatioItCannotTake) {
  const fs::path out = dir_ / "r";
  const Outcome outcome =
      explore({"--no-scene", "--zooms", "1", "--pixel-ratios", "1.5", "--pictures", "0", "--quiet",
               "--out", out.string(), "--peers", "webkit"});
  ASSERT_EQ(outcome.exit_code(), 0) << outcome.err;
  const std::string why = "WebKitGTK takes whole pixel ratios only, 1 to 8 (GDK_SCALE)";
  EXPECT_EQ(outcome.err, "t1_zoom_explore: webkit skips pixel ratio 1.5: " + why + "\n");
  const std::string summary = read_file(out / "summary.json");
  EXPECT_NE(summary.find("\"passes\": [],\n     \"skipped\": [{\"pixel_ratio\": 1.5, \"why\": \"" +
                         why + "\"}]"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("WebKit was not measured at pixel ratio 1.5: " + why + "."),
            std::string::npos);
  EXPECT_EQ(csv_records(read_file(out / "peers.csv")).size(), 1u);  // the header alone
  EXPECT_NE(read_file(out / "index.html").find("WebKit was not measured at pixel ratio 1.5"),
            std::string::npos);
}

// The peers follow --font: Pango lays the Arabic labels out in the user's chain, so it agrees with
// our rows; a browser cannot choose a face of a collection, which ends the run and leaves the
// earlier report.
TEST_F(ExploreRun, PeersLayOutWithTheUsersFonts) {
  write_file(dir_ / "scene.json", arabic_scene());
  const fs::path out = dir_ / "r";
  const std::vector<std::string> run = {"--scene",        (dir_ / "scene.json").string(),
                                        "--zooms",        "1",
                                        "--pictures",     "0",
                                        "--pixel-ratios", "1",
                                        "--out",          out.string(),
                                        "--quiet"};
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), run.begin(), run.end());
    return explore(more);
  };
  const Outcome pango = with({"--font", kNotoSans + "," + kNotoArabic, "--peers", "pango"});
  ASSERT_EQ(pango.exit_code(), 0) << pango.err;
  EXPECT_NE(read_file(out / "summary.json").find(R"({"name": "pango", "wrapped": )"),
            std::string::npos);
  // The scene's labels come first. In Roboto, which lacks Arabic, Pango would break all but one
  // of them otherwise than we do.
  int identical = 0;
  for (const std::vector<std::string>& record :
       csv_records(read_file(out / "peer_agreement.csv"))) {
    ASSERT_GE(record.size(), 8u);
    if (record[0] == "pango" && record[1] == "measured" && record[2] == "Off" &&
        (record[3] == "0" || record[3] == "1" || record[3] == "2" || record[3] == "3" ||
         record[3] == "4")) {
      identical += record[7] == "true";
    }
  }
  EXPECT_GE(identical, 4);

  const std::string page = read_file(out / "index.html");
  const Outcome chromium = with({"--font", kNotoCjk + "#2", "--peers", "chromium"});
  EXPECT_EQ(chromium.exit_code(), 2);
  EXPECT_EQ(chromium.err, "chromium: " + kNotoCjk +
                              "#2 is a font collection, and a page's @font-face cannot choose one "
                              "of its faces: --peers chromium takes no collection in --font\n");
  EXPECT_EQ(read_file(out / "index.html"), page);
}

TEST_F(ExploreRun, FormulasInLabelsAreTextInTheCsv) {
  const auto wrapped = [](const std::string& json_text) {
    return R"({"TextWrapped": {"rect": {"min": {"x": 0, "y": 0}, "max": {"x": 1, "y": 1}}, )"
           R"("anchor": ["Min", "Min"], "text": ")" +
           json_text +
           R"(", "font": {"size": 12, "family": "Proportional"}, )"
           R"("color": [9, 9, 9, 9], "max_width": 90}})";
  };
  const std::vector<std::string> texts = {"=HYPERLINK(\"http://example.invalid\",\"open\")",
                                          "+1+1",
                                          "-2+3",
                                          "@SUM(A1:A2)",
                                          "\tstarts with a tab",
                                          "\rstarts with a return",
                                          "plain = text"};
  std::string scene = "[";
  for (const std::string& text : texts) {
    std::string escaped;
    for (char c : text) {
      if (c == '"')
        escaped += "\\\"";
      else if (c == '\t')
        escaped += "\\t";
      else if (c == '\r')
        escaped += "\\r";
      else
        escaped += c;
    }
    if (scene.size() > 1) scene += ',';
    scene += wrapped(escaped);
  }
  write_file(dir_ / "scene.json", scene + "]");
  const fs::path out = dir_ / "r";
  const Outcome made = explore({"--scene", (dir_ / "scene.json").string(), "--zooms", "2",
                                "--pixel-ratios", "1", "--quiet", "--out", out.string()});
  ASSERT_EQ(made.exit_code(), 0) << made.err;
  // Python's csv module reads the fields a spreadsheet would show.
  const Outcome read =
      run("python3", {"-c",
                      "import csv, json, sys\n"
                      "rows = list(csv.DictReader(open(sys.argv[1], newline='')))\n"
                      "seen = []\n"
                      "for r in rows:\n"
                      "    if r['label'] not in [s[0] for s in seen]:\n"
                      "        seen.append((r['label'], r['text']))\n"
                      "print(json.dumps([t for _, t in seen[:7]]))\n",
                      (out / "labels.csv").string()});
  ASSERT_EQ(read.exit_code(), 0) << read.err;
  std::string expected = "[";
  for (const std::string& text : texts) {
    const bool formula = std::string("=+-@\t\r").find(text.front()) != std::string::npos;
    std::string json;
    for (char c : (formula ? "'" : "") + text) {
      if (c == '"')
        json += "\\\"";
      else if (c == '\t')
        json += "\\t";
      else if (c == '\r')
        json += "\\r";
      else
        json += c;
    }
    expected += (expected.size() > 1 ? ", \"" : "\"") + json + "\"";
  }
  EXPECT_EQ(read.out, expected + "]\n");
}

// The page of a small hostile scene, opened by a real browser.
class BrowserTest : public ExploreRun {
 protected:
  // Runs headless Chromium with its own fresh profile, bounded in time.
  Outcome chromium(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-k",
                                     "10",
                                     "120",
                                     "/usr/bin/chromium",
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + (dir_ / "profile").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run("timeout", args);
  }
};

// The four peers on a small scene of hostile labels: their tables in summary.json, their rows in
// peers.csv, their sentences and the web engines' against each other on the page (as headless
// Chromium shows it) stating those numbers; a run without peers takes their files away again.
TEST_F(BrowserTest, PeersLayTheLabelsOutAndThePageSaysWhatTheirNumbersMean) {
  // The hostile labels alone (a label file, without the built-in ones): every browser start
  // lays out few labels.
  std::string jsonl;
  for (const auto& [json_text, width] : hostile_labels()) {
    jsonl += R"({"text": ")" + json_text + R"(", "font_size": 12, "wrap_width": )" +
             std::to_string(width) + "}\n";
  }
  write_file(dir_ / "labels.jsonl", jsonl);
  write_file(dir_ / "scene.json", hostile_scene());
  const fs::path out = dir_ / "r";
  const Outcome outcome = explore({"--labels", (dir_ / "labels.jsonl").string(), "--zooms",
                                   "0.5,1,2", "--pixel-ratios", "1,2", "--pictures", "2", "--out",
                                   out.string(), "--peers", "webkit,chromium,pango,firefox"});
  ASSERT_EQ(outcome.exit_code(), 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const std::string summary = read_file(out / "summary.json");
  const std::string page = read_file(out / "index.html");
  EXPECT_NE(page.find("<h2 id=\"receiving\">On the receiving side</h2>"), std::string::npos);

  const std::regex peer_re(
      R"re(\{"name": "([a-z]+)", "wrapped": (\d+), "text": "([^"]+)",\n\s+"agreement": \[\n\s+\{"variant": "measured", "hinting": "Off", "identical": (\d+), "same_row_count": (\d+), "same_first_row": (\d+)\}[^\]]*\],\n\s+"passes": \[([^\]]*)\]\})re");
  const std::regex pass_re(
      R"re("zoom": ([0-9.]+), "pixel_ratio": ([0-9.]+), "wraps_differ": (\d+), "overflowing_our_rows": (\d+))re");
  std::vector<std::string> names;
  std::vector<std::vector<int>> numbers;  // per peer: wrapped, identical with measured, moved
  for (auto m = std::sregex_iterator(summary.begin(), summary.end(), peer_re);
       m != std::sregex_iterator(); ++m) {
    const std::smatch& peer = *m;
    names.push_back(peer[1]);
    SCOPED_TRACE(names.back());
    const int wrapped = std::stoi(peer[2]);
    EXPECT_NE(summary.find("\"wrapped\": " + std::to_string(wrapped) + ","), std::string::npos);
    const std::string text = peer[3];
    int passes = 0, moved = 0, overflowing = 0;
    const std::string pass_list = peer[7];
    for (auto p = std::sregex_iterator(pass_list.begin(), pass_list.end(), pass_re);
         p != std::sregex_iterator(); ++p) {
      ++passes;
      moved += std::stoi((*p)[3]);
      overflowing += std::stoi((*p)[4]);
    }
    EXPECT_EQ(passes, 6);
    numbers.push_back({wrapped, std::stoi(peer[4]), moved});
    // The sentence states these numbers, and its verdict follows from them.
    const std::string differ = std::to_string(wrapped - std::stoi(peer[4]));
    EXPECT_NE(text.find(" breaks " + differ + " of " + std::to_string(wrapped) +
                        " wrapped labels into other rows than "
                        "measured (" +
                        std::string(peer[5]) + " have as many rows, " + std::string(peer[6]) +
                        " the same first row)"),
              std::string::npos)
        << text;
    const std::string of = " of " + std::to_string(wrapped * passes) + " wrapped label-passes";
    EXPECT_NE(text.find(moved ? "in " + std::to_string(moved) + of : "in all" + of),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("keeping our breaks is safe there") != std::string::npos, overflowing == 0)
        << text;
    if (overflowing) {
      EXPECT_NE(text.find("in " + std::to_string(overflowing) + of), std::string::npos) << text;
      const std::string relation = overflowing < moved    ? "fewer"
                                   : overflowing == moved ? "as many"
                                                          : "more";
      EXPECT_NE(text.find("fails in " + relation + " label-passes"), std::string::npos) << text;
    }
    EXPECT_NE(page.find(text), std::string::npos) << "the page does not say it";
  }
  EXPECT_EQ(names, (std::vector<std::string>{"pango", "chromium", "firefox", "webkit"}));

  // The database holds the same: per peer its label-passes, their moved breaks, and at 100 % the
  // labels whose rows are measured's with hinting Off.
  const Rows in_db = query(out / "results.sqlite",
                           "SELECT p.name, count(*), sum(o.moved), (SELECT count(*) FROM "
                           "peer_agreement a JOIN variants v ON v.id = a.variant_id WHERE "
                           "a.peer_id = p.id AND v.name = 'measured' AND a.hinted = 0 AND "
                           "a.first_differing_row IS NULL) FROM peers p JOIN peer_outcomes o ON "
                           "o.peer_id = p.id GROUP BY p.id ORDER BY p.id");
  ASSERT_EQ(in_db.size(), names.size());
  for (size_t p = 0; p < names.size(); ++p) {
    SCOPED_TRACE(names[p]);
    EXPECT_EQ(in_db[p][0], names[p]);
    EXPECT_EQ(in_db[p][1], std::to_string(numbers[p][0] * 6));
    EXPECT_EQ(in_db[p][2], std::to_string(numbers[p][2]));
    EXPECT_EQ(in_db[p][3], std::to_string(numbers[p][1]));
  }

  // Each engine's own invariance: in device pixels (Pango, Chromium) 50 % at ratio 2 gives the
  // rows of 100 % at ratio 1; in CSS pixels (Firefox's 1/60 of one, WebKitGTK's whole ones) a
  // zoom's rows are the same at every ratio.
  const auto records = csv_records(read_file(out / "peers.csv"));
  ASSERT_FALSE(records.empty());
  ASSERT_EQ(records[0].size(), 11u);
  std::map<std::string, std::string> rows;  // peer, zoom, ratio, label -> rows
  for (size_t r = 1; r < records.size(); ++r) {
    ASSERT_EQ(records[r].size(), 11u) << r;
    const auto& f = records[r];
    rows[f[0] + " " + f[1] + " " + f[2] + " " + f[3]] = f[7];
  }
  size_t compared = 0;
  for (const auto& [key, peer_rows] : rows) {
    std::istringstream fields(key);
    std::string peer, zoom, ratio, label;
    fields >> peer >> zoom >> ratio >> label;
    const bool css_pixels = peer == "firefox" || peer == "webkit";
    if (ratio != "1" || (!css_pixels && zoom != "1")) continue;
    const std::string same =
        css_pixels ? peer + " " + zoom + " 2 " + label : peer + " 0.5 2 " + label;
    const auto other = rows.find(same);
    ASSERT_NE(other, rows.end()) << key;
    ++compared;
    EXPECT_EQ(other->second, peer_rows) << key << " against " << same;
  }
  // Per label: one comparison for each device-pixel engine, three (one per zoom) for the others.
  EXPECT_EQ(compared * 3, rows.size());

  // The web engines against each other: which labels they all break alike at 100 %, from their
  // rows in peers.csv, and the variant of ours most of them agree with, from peer_agreement.csv.
  std::map<std::string, std::set<std::string>> at_100;  // label -> each web engine's rows
  for (const auto& [key, peer_rows] : rows) {
    std::istringstream fields(key);
    std::string peer, zoom, ratio, label;
    fields >> peer >> zoom >> ratio >> label;
    if (peer == "pango" || zoom != "1" || ratio != "1") continue;
    std::string trimmed;  // each row without the white space at its end
    std::istringstream lines(peer_rows);
    for (std::string line; std::getline(lines, line);) {
      trimmed += std::string(trim_trailing_white_space(line)) + "\n";
    }
    at_100[label].insert(trimmed);
  }
  int alike = 0;
  std::vector<int> split;
  for (const auto& [label, kinds] : at_100) {
    if (kinds.size() == 1) {
      ++alike;
    } else {
      split.push_back(std::stoi(label));
    }
  }
  std::sort(split.begin(), split.end());
  std::map<std::string, int> agreeing;  // variant · hinting -> label-engine pairs with our rows
  std::vector<std::string> order;
  const auto agreement = csv_records(read_file(out / "peer_agreement.csv"));
  ASSERT_GT(agreement.size(), 1u);
  for (size_t r = 1; r < agreement.size(); ++r) {
    const auto& f = agreement[r];
    const std::string ours = f[1] + " with hinting " + f[2];
    if (!agreeing.contains(ours)) order.push_back(ours);
    agreeing[ours] += f[0] != "pango" && f[7] == "true" ? 1 : 0;
  }
  ASSERT_FALSE(order.empty());
  std::string most = order[0];
  for (const std::string& ours : order) {
    if (agreeing[ours] > agreeing[most]) most = ours;
  }
  const auto wrapped_labels = at_100.size();
  std::smatch said;
  ASSERT_TRUE(std::regex_search(summary, said,
                                std::regex("\"web_engines\": \\{[\\s\\S]*?\"text\": \"([^\"]+)\"")))
      << summary;
  const std::string web = said[1];
  EXPECT_TRUE(web.starts_with("At 100 %, Chromium, Firefox and WebKit break " +
                              std::to_string(alike) + " of " + std::to_string(wrapped_labels) +
                              " wrapped labels alike"))
      << web;
  if (!split.empty()) {
    EXPECT_NE(
        web.find(std::to_string(split.size()) + " split them (labels " + std::to_string(split[0])),
        std::string::npos)
        << web;
  }
  EXPECT_NE(web.find("Of our variants, " + most), std::string::npos) << web;
  EXPECT_NE(web.find(std::to_string(agreeing[most]) + " of " + std::to_string(wrapped_labels * 3) +
                     " label-engine pairs"),
            std::string::npos)
      << web;

  // The receiving side as a browser shows it: the web engines' sentence on the first screen,
  // before the experiment's tables, and each engine's section with its sentence.
  Outcome dom;
  for (int attempt = 0; attempt < 3 && dom.out.find("id=\"peer-webkit\"") == std::string::npos;
       ++attempt) {
    dom = chromium(
        {"--virtual-time-budget=10000", "--dump-dom", "file://" + (out / "index.html").string()});
    ASSERT_EQ(dom.exit_code(), 0) << dom.err;
  }
  const size_t first_screen = dom.out.find("<p id=\"web-engines\">" + web);
  EXPECT_NE(first_screen, std::string::npos) << web;
  EXPECT_LT(first_screen, dom.out.find("id=\"experiment\""));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const size_t section = dom.out.find("<h3 id=\"peer-" + name + "\">");
    ASSERT_NE(section, std::string::npos);
    EXPECT_GT(section, dom.out.find("<h2 id=\"receiving\">"));
  }
  EXPECT_GT(csv_records(read_file(out / "peer_agreement.csv")).size(), 1u);

  // Without peers, a run leaves no peer's numbers of an earlier run behind.
  const Outcome plain = explore({"--scene", (dir_ / "scene.json").string(), "--zooms", "1",
                                 "--pixel-ratios", "1", "--out", out.string()});
  ASSERT_EQ(plain.exit_code(), 0) << plain.err;
  EXPECT_EQ(entries(out),
            (std::vector<std::string>{".t1_zoom_explore", "experiment.md", "index.html",
                                      "labels.csv", "pictures", "results.sqlite", "summary.json"}));
  EXPECT_EQ(read_file(out / "summary.json").find("\"peers\""), std::string::npos);
  EXPECT_EQ(read_file(out / "index.html").find("receiving"), std::string::npos);
}

TEST_F(BrowserTest, ThePageShowsItsTablesAndEveryPicture) {
  write_file(dir_ / "scene.json", hostile_scene());
  const fs::path out = dir_ / "report";
  // Every moved label on the page, the scene's among the built-in ones.
  const Outcome made =
      explore({"--scene", (dir_ / "scene.json").string(), "--zooms", "0.25", "--pixel-ratios",
               "1.5", "--pictures", "1000", "--out", out.string()});
  ASSERT_EQ(made.exit_code(), 0) << made.err;
  const std::string page = read_file(out / "index.html");
  // Escaped, never live: the scene's markup is text on the page, row by row.
  for (const char* escaped : {"&lt;script&gt;document", "&#39;x&#39;&lt;/script&gt;", "Tom &amp; ",
                              "&quot;Jerry&quot;", "&#39;quoted&#39;", "nul\xEF\xBF\xBDinside"}) {
    EXPECT_NE(page.find(escaped), std::string::npos) << escaped;
  }
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find('\0'), std::string::npos);

  // A test-only copy of the page counts, once everything has loaded, the pictures that decoded.
  const std::string probe =
      "<script>addEventListener('load', () => { const images = [...document.images];"
      "document.body.dataset.images = images.length;"
      "document.body.dataset.loaded = images.filter(i => i.complete && i.naturalWidth > 0)"
      ".length;"
      // Direction: no control left to obey, every row's text isolated, the controls shown.
      "const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);"
      "let raw = 0; for (let n; (n = walker.nextNode());) raw += /[\\u202A-\\u202E\\u2066-\\u2069]/"
      ".test(n.data);"
      "const cells = [...document.querySelectorAll('.rows > div:not(.head)')]"
      ".filter(d => d.textContent.length > 0);"
      "document.body.dataset.raw = raw;"
      "document.body.dataset.cells = cells.length;"
      "document.body.dataset.isolated = cells.filter(d => { const b = d.querySelector('bdi');"
      " return b && getComputedStyle(b).unicodeBidi === 'isolate'"
      " && b.textContent.length + d.querySelector('.n').textContent.length === "
      "d.textContent.length;"
      " }).length;"
      "document.body.dataset.shown = [...document.querySelectorAll('.cp')]"
      ".filter(c => c.textContent === 'U+202E').length;"
      // Pictures are drawn enlarged already: the page shows them pixel for pixel.
      "document.body.dataset.exact = images.filter(i => i.naturalWidth === i.width"
      " && i.naturalHeight === i.height).length; });</script></body>";
  std::string copy = page;
  copy.replace(copy.rfind("</body>"), 7, probe);
  // Every picture in view.
  for (size_t at = 0; (at = copy.find("<details ", at)) != std::string::npos; at += 14) {
    copy.replace(at, 9, "<details open ");
  }
  write_file(out / "probe.html", copy);

  // On a loaded machine the DOM can be dumped before the load event has run; that is the
  // browser's timing, not the page's fault, so such a dump is taken again (a few times at most).
  const std::regex counted(
      "data-images=\"(\\d+)\" data-loaded=\"(\\d+)\" data-raw=\"(\\d+)\" "
      "data-cells=\"(\\d+)\" data-isolated=\"(\\d+)\" data-shown=\"(\\d+)\" "
      "data-exact=\"(\\d+)\"");
  Outcome dom;
  std::smatch counts;
  for (int attempt = 0; attempt < 3; ++attempt) {
    dom = chromium(
        {"--virtual-time-budget=10000", "--dump-dom", "file://" + (out / "probe.html").string()});
    ASSERT_EQ(dom.exit_code(), 0) << dom.err;
    if (std::regex_search(dom.out, counts, counted)) break;
  }
  ASSERT_FALSE(counts.empty()) << dom.out.substr(0, 2000);
  EXPECT_GT(std::stoi(counts[1]), 0);
  EXPECT_EQ(counts[1], counts[2]);
  EXPECT_EQ(counts[3], "0") << "a direction control left in the page's text";
  EXPECT_GT(std::stoi(counts[4]), 0);
  EXPECT_EQ(counts[4], counts[5]) << "rows whose text is not isolated";
  EXPECT_GT(std::stoi(counts[6]), 0) << "the override is not shown";
  EXPECT_EQ(counts[7], counts[1]) << "pictures scaled by the page";
  // The recommendation comes first, in the words summary.json gives it.
  const std::string summary = read_file(out / "summary.json");
  std::smatch said;
  ASSERT_TRUE(std::regex_search(summary, said, std::regex("\"text\": \"([^\"]+)\"")));
  const size_t recommendation = dom.out.find("<h2>Recommendation</h2><p>" + said[1].str());
  EXPECT_NE(recommendation, std::string::npos) << said[1];
  EXPECT_LT(recommendation, dom.out.find("id=\"experiment\""));
  EXPECT_EQ(summary.find("{\n  \"recommendation\""), 0u);
  // Every variant's column, and the row tops beside the drift.
  for (const Variant& variant : kVariants) {
    EXPECT_NE(dom.out.find("<th colspan=\"2\">" + std::string(variant.name) + "</th>"),
              std::string::npos)
        << variant.name;
  }
  EXPECT_NE(dom.out.find("row tops off,<br>max px"), std::string::npos);
  EXPECT_NE(dom.out.find("id=\"experiment\""), std::string::npos);
  EXPECT_NE(dom.out.find("<table>"), std::string::npos);
  EXPECT_NE(dom.out.find("reused<br>overflow"), std::string::npos);
  // The page's own title stands: the scene's script never ran.
  EXPECT_NE(dom.out.find("<title>t1_zoom_explore"), std::string::npos);

  const fs::path shot = dir_ / "shot.png";
  const Outcome screenshot = chromium({"--window-size=1200,1600", "--screenshot=" + shot.string(),
                                       "file://" + (out / "index.html").string()});
  ASSERT_EQ(screenshot.exit_code(), 0) << screenshot.err;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, shot.c_str())) << image.message;
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> grey(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr)) << image.message;
  EXPECT_EQ(image.width, 1200u);
  // Not blank: text and shaded cells darken a good share of the page.
  const size_t dark = std::count_if(grey.begin(), grey.end(), [](uint8_t v) { return v < 160; });
  EXPECT_GT(dark, grey.size() / 200);
}

}  // namespace
}  // namespace text_export_spike::explore
