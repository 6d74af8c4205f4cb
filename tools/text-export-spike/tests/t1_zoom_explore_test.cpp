// t1_zoom_explore as a user runs it: the real binary, real files and pipes, a real terminal and a
// real browser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "base/error.h"
#include "text_export_spike/draw_list_labels.h"
#include "text_export_spike/label_set.h"

namespace text_export_spike {
namespace {

namespace fs = std::filesystem;

using Outcome = testing_support::ChildOutcome;
using testing_support::ChildSetup;
using testing_support::drain;

// Runs an executable with the given arguments and child setup, and returns its exit code, stdout
// and stderr.
Outcome run(const char* program, const std::vector<std::string>& args, ChildSetup setup = {}) {
  return testing_support::run_executable(program, args, setup);
}

// Gives the child a file size limit in bytes, used to make a large write fail partway through.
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
  // A directory named after the test. Anything left from an earlier failed run is removed first,
  // because TearDown keeps the directory when a test fails.
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) /
           ("t1_zoom_explore_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // On failure the directory is kept so its files can be inspected.
    if (!HasFailure()) fs::remove_all(dir_);
  }
  std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    // Names are sorted so that comparisons against expected lists do not depend on directory
    // order.
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

// A scene of hostile label texts, each wrapped at several widths so that its breaks move and the
// page shows it.
std::string hostile_scene() {
  // Builds one TextWrapped draw-list entry. json_text is inserted verbatim, so it must already be
  // escaped for JSON, as the heads below are.
  const auto wrapped = [](const std::string& json_text, double width) {
    return R"({"TextWrapped": {"rect": {"min": {"x": 0, "y": 0}, "max": {"x": 1, "y": 1}}, )"
           R"("anchor": ["Min", "Min"], "text": ")" +
           json_text + R"(", "font": {"size": 12, "family": "Proportional"}, )"
           R"("color": [9, 9, 9, 9], "max_width": )" +
           std::to_string(width) + "}}";
  };
  const std::string tail = " keeps the rail within tolerance while the load steps from idle to full";
  std::string scene = "[\n";
  // Three heads (markup, quotes with an ampersand, and an escaped NUL) at eight widths each make
  // 24 entries.
  for (const std::string head : {R"(<script>document.title='x'</script>)",
                                 R"(Tom & \"Jerry\" 'quoted')", R"(nul\u0000inside)"}) {
    for (double width : {96.3, 108.2, 121.7, 134.9, 150.2, 166.4, 181.6, 197.5}) {
      scene += wrapped(head + tail, width) + ",\n";
    }
  }
  // Drops the last ",\n" so the JSON array has no trailing comma.
  scene.resize(scene.size() - 2);
  return scene + "\n]\n";
}

TEST_F(ExploreRun, TheMeasuredVariantReportsExactlyWhatT1ZoomReports) {
  // t1_zoom with no arguments prints its report on stdout, and experiment.md must match that
  // output byte for byte.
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
                                      "labels.csv", "pictures", "summary.json"}));
  // One line per variant, mode, pass and label, after the header.
  const std::string csv = read_file(dir_ / "r" / "labels.csv");
  // The label count is the first number on the report's summary line; for example, "235 distinct
  // labels, …" gives 235.
  const size_t labels = std::stoul(reference.out.substr(0, reference.out.find(' ')));
  size_t lines = 0;
  bool quoted = false;
  // Only newlines outside double-quoted fields count, since a quoted field may contain a newline.
  // An escaped "" toggles twice, so the state stays right.
  for (char c : csv) {
    if (c == '"') quoted = !quoted;
    lines += c == '\n' && !quoted;
  }
  // One header line plus 3·2·12 lines per label. For example, 235 labels give 1 + 72·235 = 16921
  // lines.
  EXPECT_EQ(lines, 1 + 3 * 2 * 12 * labels);
  EXPECT_NE(read_file(dir_ / "r" / "summary.json").find("\"variant\": \"whole-pixel\""),
            std::string::npos);
}

TEST_F(ExploreRun, AFailingSceneGivesT1ZoomsMessageAndWritesNothing) {
  write_file(dir_ / "broken.json", "[{\"Text\": 3}]");
  write_file(dir_ / "latin1.json", "[\"caf\xE9\"]");
  for (const std::string& scene : {(dir_ / "missing.json").string(), (dir_ / "broken.json").string(),
                                  (dir_ / "latin1.json").string(), dir_.string()}) {
    SCOPED_TRACE(scene);
    LabelKeySet set;
    std::vector<Label> corpus;
    std::optional<std::string> message;
    try {
      // The expected message comes from the library in-process, so the test follows whatever text
      // the library gives and only checks that the program passes it on unchanged.
      add_draw_list_labels(scene, set, corpus);
    } catch (const tamsel::base::Error& e) {
      message = scene + ": " + e.message();  // as t1_zoom writes it
    }
    ASSERT_TRUE(message);
    const Outcome outcome = explore({"--scene", scene, "--out", (dir_ / "r").string()});
    // Each scene failure must exit with 101 before the --out directory is even created.
    EXPECT_EQ(outcome.exit_code(), 101);
    EXPECT_EQ(outcome.err, *message + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "r"));
  }
}

TEST_F(ExploreRun, UsageAndBadOptions) {
  const Outcome help = explore({"--help"});
  EXPECT_EQ(help.exit_code(), 0);
  EXPECT_EQ(help.out.rfind("usage: t1_zoom_explore [options]\n", 0), 0u);
  EXPECT_NE(help.out.find("--preset NAME"), std::string::npos);
  // A zero among the zooms is rejected as a usage error (exit code 2) before anything is written.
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
  // The directory already holds a file and lacks the program's own marker, so the program must
  // refuse it and leave the file untouched.
  const Outcome refused = explore({"--no-scene", "--zooms", "2", "--pixel-ratios", "1", "--out",
                                   theirs.string()});
  EXPECT_EQ(refused.exit_code(), 2);
  EXPECT_EQ(refused.err, "t1_zoom_explore: --out " + theirs.string() +
                             " holds files that are not a report of this program; choose an "
                             "empty or new directory\n");
  EXPECT_EQ(entries(theirs), std::vector<std::string>{"index.html"});
  EXPECT_EQ(read_file(theirs / "index.html"), "my own page");

  write_file(dir_ / "file", "not a directory");
  // A path to a regular file is refused the same way, and the file's contents stay as they were.
  const Outcome not_directory = explore({"--no-scene", "--out", (dir_ / "file").string()});
  EXPECT_EQ(not_directory.exit_code(), 2);
  EXPECT_EQ(not_directory.err,
            "t1_zoom_explore: --out " + (dir_ / "file").string() + " is not a directory\n");
  EXPECT_EQ(read_file(dir_ / "file"), "not a directory");
}

TEST_F(ExploreRun, ASecondRunReplacesItsOwnReport) {
  const fs::path out = dir_ / "r";
  const std::vector<std::string> args = {"--no-scene", "--zooms", "0.1", "--pixel-ratios", "1",
                                         "--quiet", "--out", out.string()};
  ASSERT_EQ(explore(args).exit_code(), 0);
  // A stale picture is planted in the earlier report. The second run must replace the pictures
  // directory rather than merge into it.
  write_file(out / "pictures" / "stale.png", "from before");
  const Outcome again = explore(args);
  ASSERT_EQ(again.exit_code(), 0) << again.err;
  EXPECT_FALSE(fs::exists(out / "pictures" / "stale.png"));
  EXPECT_FALSE(entries(out / "pictures").empty());
  EXPECT_EQ(entries(out), (std::vector<std::string>{".t1_zoom_explore", "experiment.md",
                                                    "index.html", "labels.csv", "pictures",
                                                    "summary.json"}));
}

TEST_F(ExploreRun, AnUnwritableReportIsOneLineAndNothingClaimedDone) {
  write_file(dir_ / "file", "x");
  // The directory cannot be created under a regular file. The message must start with that path
  // and fit on one line.
  const Outcome under_file = explore({"--no-scene", "--out", (dir_ / "file" / "r").string()});
  EXPECT_EQ(under_file.exit_code(), 101);
  EXPECT_EQ(under_file.err.find((dir_ / "file" / "r").string() + ": "), 0u) << under_file.err;
  EXPECT_EQ(std::count(under_file.err.begin(), under_file.err.end(), '\n'), 1);

  // A file size limit makes the first large write fail half-way.
  const fs::path out = dir_ / "limited";
  const Outcome limited = explore({"--no-scene", "--zooms", "0.5,2", "--pixel-ratios", "1",
                                   "--out", out.string()},
                                  with_file_size_limit(4096));
  EXPECT_EQ(limited.exit_code(), 101) << limited.err;
  // The failing file is named under the output directory with the system's "File too large" text.
  // After the failure only the marker is left.
  EXPECT_TRUE(std::regex_match(limited.err, std::regex(out.string() +
                                                       "/[a-z./_0-9-]+: File too large\n")))
      << limited.err;
  EXPECT_EQ(entries(out), std::vector<std::string>{".t1_zoom_explore"});
}

TEST_F(ExploreRun, ProgressOnlyOnATerminalAndNeverWhenQuiet) {
  const std::vector<std::string> args = {"--no-scene", "--zooms", "0.5,2", "--pixel-ratios",
                                         "1", "--pictures", "0", "--out", (dir_ / "r").string()};
  const Outcome shown = explore(args, with_stderr_on_terminal());
  EXPECT_EQ(shown.exit_code(), 0);
  // With stderr on a terminal, the bar shows the count of passes done and the current pass's
  // description. The same run with --quiet must write nothing.
  EXPECT_NE(shown.err.find("] 12/12"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("whole-pixel · hinting On · 200 % at dpr 1"), std::string::npos);
  std::vector<std::string> quiet = args;
  quiet.push_back("--quiet");
  const Outcome silent = explore(quiet, with_stderr_on_terminal());
  EXPECT_EQ(silent.exit_code(), 0);
  EXPECT_EQ(silent.err, "");
}

// The page of a small hostile scene, opened by a real browser.
class BrowserTest : public ExploreRun {
 protected:
  // Runs headless Chromium with its own fresh profile, bounded in time.
  Outcome chromium(const std::vector<std::string>& extra) {
    // timeout sends a stop signal after 120 seconds and a kill signal 10 seconds later. The
    // profile lives in the test directory, so each run starts fresh.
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

TEST_F(BrowserTest, ThePageShowsItsTablesAndEveryPicture) {
  write_file(dir_ / "scene.json", hostile_scene());
  const fs::path out = dir_ / "report";
  // Every moved label on the page, the scene's among the built-in ones.
  const Outcome made = explore({"--scene", (dir_ / "scene.json").string(), "--zooms", "0.25",
                                "--pixel-ratios", "1.5", "--pictures", "1000", "--out",
                                out.string()});
  ASSERT_EQ(made.exit_code(), 0) << made.err;
  const std::string page = read_file(out / "index.html");
  // Escaped, never live: the scene's markup is text on the page, row by row.
  for (const char* escaped : {"&lt;script&gt;document", "&#39;x&#39;&lt;/script&gt;", "Tom &amp; ",
                              "&quot;Jerry&quot;", "&#39;quoted&#39;", "nul\xEF\xBF\xBDinside"}) {
    EXPECT_NE(page.find(escaped), std::string::npos) << escaped;
  }
  // No raw "<script" and no NUL byte may reach the page; everything from the scene must appear as
  // escaped text.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find('\0'), std::string::npos);

  // A test-only copy of the page counts, once everything has loaded, the pictures that decoded.
  const std::string probe =
      "<script>addEventListener('load', () => { const images = [...document.images];"
      "document.body.dataset.images = images.length;"
      "document.body.dataset.loaded = images.filter(i => i.complete && i.naturalWidth > 0)"
      ".length; });</script></body>";
  std::string copy = page;
  // Replaces the page's last "</body>" (7 characters) with the probe script followed by "</body>".
  copy.replace(copy.rfind("</body>"), 7, probe);
  // Every picture in view.
  for (size_t at = 0; (at = copy.find("<details ", at)) != std::string::npos; at += 14) {
    copy.replace(at, 9, "<details open ");
  }
  write_file(out / "probe.html", copy);

  // On a loaded machine the DOM can be dumped before the load event has run; that is the
  // browser's timing, not the page's fault, so such a dump is taken again (a few times at most).
  const std::regex counted("data-images=\"(\\d+)\" data-loaded=\"(\\d+)\"");
  Outcome dom;
  std::smatch counts;
  // At most three dumps. The virtual time budget gives the load event time to run before the DOM
  // is written out.
  for (int attempt = 0; attempt < 3; ++attempt) {
    dom = chromium({"--virtual-time-budget=10000", "--dump-dom",
                    "file://" + (out / "probe.html").string()});
    ASSERT_EQ(dom.exit_code(), 0) << dom.err;
    if (std::regex_search(dom.out, counts, counted)) break;
  }
  ASSERT_FALSE(counts.empty()) << dom.out.substr(0, 2000);
  EXPECT_GT(std::stoi(counts[1]), 0);
  // The two counts must be equal, meaning every image on the page decoded to a non-zero width.
  EXPECT_EQ(counts[1], counts[2]);
  EXPECT_NE(dom.out.find("id=\"experiment\""), std::string::npos);
  EXPECT_NE(dom.out.find("<table>"), std::string::npos);
  EXPECT_NE(dom.out.find("reused<br>overflow"), std::string::npos);
  // The page's own title stands: the scene's script never ran.
  EXPECT_NE(dom.out.find("<title>t1_zoom_explore"), std::string::npos);

  const fs::path shot = dir_ / "shot.png";
  // The screenshot is taken of the real page, not the probe copy, and read back as one grey byte
  // per pixel with libpng's simplified API.
  const Outcome screenshot = chromium({"--window-size=1200,1600", "--screenshot=" + shot.string(),
                                       "file://" + (out / "index.html").string()});
  ASSERT_EQ(screenshot.exit_code(), 0) << screenshot.err;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, shot.c_str())) << image.message;
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> grey(PNG_IMAGE_SIZE(image));
  // A row stride of 0 tells libpng to use the default tightly packed stride.
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr)) << image.message;
  EXPECT_EQ(image.width, 1200u);
  // Not blank: text and shaded cells darken a good share of the page.
  const size_t dark = std::count_if(grey.begin(), grey.end(), [](uint8_t v) { return v < 160; });
  EXPECT_GT(dark, grey.size() / 200);
}

}  // namespace
}  // namespace text_export_spike
