// What a report holds, run by run: the experiment's own numbers, the user's fonts, the CSV as a
// spreadsheet reads it, the help text and the progress bar.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "csv_records.h"
#include "explore_run.h"
#include "text_export_explore/variants.h"
#include "text_export_spike/sweep.h"

namespace text_export_spike::explore {
namespace {

class ReportRun : public ExploreRun {};

// Each variant's reused-break overflows counted from labels.csv's own widths (1/64 px or more, rows
// too wide at the reference apart) are the ones summary.json's passes and recommendation count:
// float noise of 1e-7 px is no overflow anywhere.
void overflows_agree(const std::string& csv, const std::string& json) {
  const std::vector<std::vector<std::string>> records = csv_records(csv);
  ASSERT_GT(records.size(), 1u);
  const auto column = [&](std::string_view name) {
    const auto& header = records[0];
    return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const size_t variant = column("variant"), overflow = column("overflow_px"),
               too_wide = column("too_wide_at_reference");
  std::map<std::string, int64_t> counted, noise;
  for (size_t i = 1; i < records.size(); ++i) {
    const std::vector<std::string>& r = records[i];
    if (r[overflow].empty() || r[too_wide] == "true") continue;
    const double px = std::stod(r[overflow]);
    counted[r[variant]] += px >= 1.0 / 64;
    noise[r[variant]] += px > 0 && px < 1.0 / 64;
  }
  int64_t all_noise = 0;
  for (const auto& [name, n] : noise) all_noise += n;
  EXPECT_GT(all_noise, 0) << "the recorded scene has overflows of float noise to leave out";
  std::map<std::string, int64_t> summed;
  const std::regex item(
      R"re("variant": "([a-z-]+)", "hinting"|"overflowing_reused_breaks": (\d+))re");
  std::string current;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), item); it != std::sregex_iterator();
       ++it) {
    if ((*it)[1].matched) {
      current = (*it)[1];
    } else {
      summed[current] += std::stoll((*it)[2]);
    }
  }
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(summed[std::string(v.name)], counted[std::string(v.name)]);
  }
  std::smatch recommended;
  ASSERT_TRUE(std::regex_search(
      json, recommended,
      std::regex(
          R"re("recommendation": \{"variant": "([a-z-]+)".*"overflow_threshold_px": 0.015625.*"reused_breaks_overflowing": (\d+))re")));
  EXPECT_EQ(std::stoll(recommended[2]), counted[recommended[1]]);
}

TEST_F(ReportRun, TheMeasuredVariantReportsExactlyWhatT1ZoomReports) {
  const Outcome reference = run(T1_ZOOM_PATH, {});
  ASSERT_EQ(reference.exit_code(), 0) << reference.err;
  const Outcome outcome = explore({"--out", (dir_ / "r").string(), "--pictures", "1"});
  ASSERT_EQ(outcome.exit_code(), 0) << outcome.err;
  // Standard error is a pipe here: no progress bar without --quiet either; where the report went.
  EXPECT_EQ(outcome.err, "wrote " + (dir_ / "r").string() + "/index.html\n");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(read_file(dir_ / "r" / "experiment.md"), reference.out);
  EXPECT_EQ(entries(dir_ / "r"), kReportEntries);
  // One line per variant, mode, pass and label, after the header.
  const std::string csv = read_file(dir_ / "r" / "labels.csv");
  const size_t labels = std::stoul(reference.out.substr(0, reference.out.find(' ')));
  size_t lines = 0;
  bool quoted = false;
  for (char c : csv) {
    if (c == '"') quoted = !quoted;
    lines += c == '\n' && !quoted;
  }
  EXPECT_EQ(lines, 1 + kVariants.size() * kHintingModes.size() * kZooms.size() *
                           kPixelRatios.size() * labels);
  EXPECT_NE(read_file(dir_ / "r" / "summary.json").find("\"variant\": \"whole-pixel\""),
            std::string::npos);
  overflows_agree(csv, read_file(dir_ / "r" / "summary.json"));
}

TEST_F(ReportRun, AUsersFontsLayOutEveryLabelAndThePageNamesEachRunsFont) {
  scene("scene.json", arabic_scene());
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

TEST_F(ReportRun, FormulasInLabelsAreTextInTheCsv) {
  const std::vector<std::string> texts = {"=HYPERLINK(\"http://example.invalid\",\"open\")",
                                          "+1+1",
                                          "-2+3",
                                          "@SUM(A1:A2)",
                                          "\tstarts with a tab",
                                          "\rstarts with a return",
                                          "plain = text"};
  std::vector<tamsel::paint::DrawOp> ops;
  for (const std::string& text : texts) ops.push_back(wrapped_label(text, 90.0f));
  scene("scene.json", ops);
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

TEST_F(ReportRun, UsageAndBadOptions) {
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

TEST_F(ReportRun, ProgressOnlyOnATerminalAndNeverWhenQuiet) {
  const size_t labels = 3;
  write_file(dir_ / "labels.csv",
             "text,font_size,wrap_width\nA label that wraps,12,40\nOpen,12,\nSave it all,11,30\n");
  const std::vector<std::string> args = {"--labels",       (dir_ / "labels.csv").string(),
                                         "--zooms",        "0.5,2",
                                         "--pixel-ratios", "1",
                                         "--pictures",     "0",
                                         "--out",          (dir_ / "r").string()};
  ChildSetup on_terminal;
  on_terminal.stderr_on_terminal = true;
  const Outcome shown = explore(args, on_terminal);
  EXPECT_EQ(shown.exit_code(), 0);
  const size_t passes = kVariants.size() * kHintingModes.size() * 2;
  const std::string all = std::to_string(passes);
  EXPECT_NE(shown.err.find("] " + all + "/" + all), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("whole-pixel · hinting On · 200 % at dpr 1"), std::string::npos);
  // The label-passes measured, and the time left at the rate so far. Label-passes are counted as
  // each range of labels is measured, before its passes are done.
  const std::string label_passes = " label-passes · ";
  const std::string every = std::to_string(passes * labels);
  EXPECT_NE(shown.err.find("] 0/" + all + " passes · " + std::to_string(labels) + "/" + every +
                           label_passes),
            std::string::npos)
      << shown.err;
  EXPECT_NE(
      shown.err.find("] " + all + "/" + all + " passes · " + every + "/" + every + label_passes),
      std::string::npos)
      << shown.err;
  EXPECT_NE(shown.err.find(" s left  "), std::string::npos) << shown.err;
  const std::string wrote = "wrote " + (dir_ / "r").string() + "/index.html\n";
  // Last, after the bar is erased (the terminal ends the line with "\r\n").
  EXPECT_TRUE(shown.err.ends_with("\x1b[K" + wrote.substr(0, wrote.size() - 1) + "\r\n"))
      << shown.err;
  // Off a terminal the one line is all.
  EXPECT_EQ(explore(args).err, wrote);
  std::vector<std::string> quiet = args;
  quiet.push_back("--quiet");
  const Outcome silent = explore(quiet, on_terminal);
  EXPECT_EQ(silent.exit_code(), 0);
  EXPECT_EQ(silent.err, "");
}

// The program run from its own folder, as `./t1_zoom_explore`: the default report is a directory
// of another name beside it.
TEST_F(ReportRun, TheDefaultReportNeverClashesWithTheProgramBesideIt) {
  write_file(dir_ / "t1_zoom_explore", "the program");
  const Outcome made =
      run("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" --no-scene --zooms 2 --pixel-ratios 1",
                      dir_.string(), T1_ZOOM_EXPLORE_PATH});
  EXPECT_EQ(made.exit_code(), 0) << made.err;
  EXPECT_EQ(made.err, "wrote t1_zoom_explore_report/index.html\n");
  EXPECT_TRUE(fs::is_regular_file(dir_ / "t1_zoom_explore_report" / "index.html"));
  EXPECT_EQ(read_file(dir_ / "t1_zoom_explore"), "the program");
}

// However --out is spelled, the line names the page by a clean path.
TEST_F(ReportRun, WhereThePageWentIsSaidByACleanPath) {
  const struct {
    std::string out;
    std::string said;
  } cases[] = {
      {(dir_ / "a/").string(), (dir_ / "a").string()},
      {(dir_ / "b//").string(), (dir_ / "b").string()},
      {(dir_ / "c").string(), (dir_ / "c").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const Outcome made =
        explore({"--no-scene", "--zooms", "2", "--pixel-ratios", "1", "--out", c.out});
    EXPECT_EQ(made.exit_code(), 0) << made.err;
    EXPECT_EQ(made.err, "wrote " + c.said + "/index.html\n");
  }
}

}  // namespace
}  // namespace text_export_spike::explore
