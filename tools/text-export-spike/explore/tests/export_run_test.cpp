// --export as a user runs it: the real program, the real rsvg-convert, or none in PATH.
#include <sstream>
#include <string>
#include <vector>

#include "explore_run.h"
#include "text_export_explore/export_receiver.h"

namespace text_export_spike::explore {
namespace {

// Runs of the real program with a labels file and a report directory of the test's own, with the
// fixture's `dir_`, `write_file`, `run`, `explore` and `read_file`.
class ExportRun : public ExploreRun {
 protected:
  // Two labels: the first wraps at 110 CSS px at size 14, and the second has an empty wrap width,
  // so it stays one line. The path is returned for `--labels`.
  std::string labels() {
    write_file(dir_ / "labels.csv",
               "text,font_size,wrap_width\n"
               "\"The quick brown fox jumps over the lazy dog\",14,110\n"
               "Valve 3 open,12,\n");
    return (dir_ / "labels.csv").string();
  }
  // The program with PATH holding no rsvg-convert.
  Outcome without_librsvg(const std::vector<std::string>& args) {
    // `/usr/bin/env` replaces PATH for the child alone. PATH then names only `dir_/nothing`, so no
    // tool can be found through it, while the program is still started by its full path.
    std::vector<std::string> all = {"PATH=" + (dir_ / "nothing").string(), T1_ZOOM_EXPLORE_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return run("/usr/bin/env", all);
  }
};

TEST_F(ExportRun, WritesEveryStrategyMeasuredInLibrsvgIntoTheReport) {
  const fs::path out = dir_ / "report";
  // Named, so no browser starts here.
  const Outcome outcome =
      explore({"--labels", labels(), "--zooms", "1,2", "--pixel-ratios", "1", "--export-receivers",
               "librsvg", "--out", out.string(), "--quiet"});
  ASSERT_EQ(outcome.exit_code(), 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  // Each strategy is written once per zoom and format, named strategy-zoomZ-dprR.ext: 5 × 2 × 2 =
  // 20 files here.
  for (const char* strategy : {"rewrap", "rows", "rows-pinned", "glyphs", "outlines"}) {
    for (const char* zoom : {"1", "2"}) {
      for (const char* ext : {".svg", ".html"}) {
        const std::string name = std::string(strategy) + "-zoom" + zoom + "-dpr1" + ext;
        EXPECT_TRUE(fs::is_regular_file(out / "export" / name)) << name;
      }
    }
  }
  EXPECT_TRUE(fs::is_regular_file(out / "export" / "fonts" / "font0.ttf"));
  const std::string csv = read_file(out / "export.csv");
  // A header and a line per strategy, receiver, pass and label.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 5 * 1 * 2 * 2);
  const std::string json = read_file(out / "summary.json");
  EXPECT_NE(json.find("\"export\": {"), std::string::npos);
  EXPECT_NE(json.find("\"receivers\": [\"librsvg\"]"), std::string::npos);
  const std::string page = read_file(out / "index.html");
  EXPECT_NE(page.find("<section id=\"export\">"), std::string::npos);
  // The recommendation beside the wrapping one, before the first table.
  const size_t recommendation = page.find("id=\"export-recommendation\"");
  ASSERT_NE(recommendation, std::string::npos);
  EXPECT_LT(recommendation, page.find("<table"));
  EXPECT_LT(page.find("id=\"recommendation\""), recommendation);
}

// Firefox gives row boxes and no picture: its rows are measured, its ink said to be unmeasured,
// never a 0 that looks measured. One browser start.
TEST_F(ExportRun, AWebEngineWithoutAPictureIsMeasuredByItsRows) {
  const fs::path out = dir_ / "report";
  const Outcome outcome =
      explore({"--labels", labels(), "--zooms", "1", "--pixel-ratios", "1", "--export-strategies",
               "rows", "--export-receivers", "firefox", "--out", out.string(), "--quiet"});
  ASSERT_EQ(outcome.exit_code(), 0) << outcome.err;
  const std::string json = read_file(out / "summary.json");
  EXPECT_NE(json.find("\"receiver\": \"firefox\""), std::string::npos);
  // The trailing comma pins the value to exactly 0, not a number that merely starts with 0.
  EXPECT_NE(json.find("\"rows_differ\": 0,"), std::string::npos) << "rows keeps our breaks";
  EXPECT_NE(json.find("\"ink_off\": null"), std::string::npos);
  EXPECT_NE(read_file(out / "index.html").find("<td>no picture</td>"), std::string::npos);
  // Per label, the ink field left empty.
  const std::string csv = read_file(out / "export.csv");
  // An empty field before the last field, 0, on some label's line.
  EXPECT_NE(csv.find(",,0\n"), std::string::npos) << csv;
  EXPECT_FALSE(fs::exists(out / "export" / "pictures" / "rows-zoom1-dpr1-0-firefox-svg.png"));
}

TEST_F(ExportRun, AMissingReceiverIsSkippedUnlessNamed) {
  const fs::path out = dir_ / "report";
  // `--webkit` points at a program that does not exist and PATH holds nothing, so every receiver
  // is missing. As none is named in `--export-receivers`, each is skipped and the run still
  // succeeds.
  const Outcome skipped =
      without_librsvg({"--labels", labels(), "--zooms", "1", "--pixel-ratios", "1", "--webkit",
                       (dir_ / "nothing" / "MiniBrowser").string(), "--export-strategies", "rows",
                       "--out", out.string(), "--quiet"});
  ASSERT_EQ(skipped.exit_code(), 0) << skipped.err;
  // Every receiver missing here, each one line, in the report's order.
  std::vector<std::string> lines;
  std::istringstream err(skipped.err);
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), export_receiver_kinds().size()) << skipped.err;
  for (size_t i = 0; i < lines.size(); ++i) {
    // `rfind(prefix, 0) == 0` holds only when the line starts with the prefix.
    EXPECT_EQ(lines[i].rfind("t1_zoom_explore: export skips " +
                                 std::string(export_receiver_kinds()[i].name) + ": ",
                             0),
              0u)
        << lines[i];
  }
  // The last line is librsvg's, so it is last among `export_receiver_kinds()`. Its reason names
  // the package to install.
  EXPECT_EQ(lines.back(),
            "t1_zoom_explore: export skips librsvg: no rsvg-convert in PATH (Debian package "
            "librsvg2-bin)");
  EXPECT_TRUE(fs::is_regular_file(out / "export" / "rows-zoom1-dpr1.svg"));
  EXPECT_NE(read_file(out / "summary.json").find("\"librsvg: no rsvg-convert"), std::string::npos);

  const fs::path named_out = dir_ / "named";
  const Outcome named = without_librsvg({"--labels", labels(), "--export-receivers", "librsvg",
                                         "--out", named_out.string(), "--quiet"});
  // A receiver named on the command line but missing is a usage error: exit code 2 and a single
  // message.
  EXPECT_EQ(named.exit_code(), 2);
  EXPECT_EQ(named.err,
            "t1_zoom_explore: --export-receivers: librsvg: no rsvg-convert in PATH (Debian "
            "package librsvg2-bin)\n");
  EXPECT_FALSE(fs::exists(named_out)) << "nothing is written before the receivers are checked";
}

}  // namespace
}  // namespace text_export_spike::explore
