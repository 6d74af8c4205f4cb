#pragma once

// t1_zoom_explore as a user runs it: the real binary in a child process, on scenes written with
// the draw-list writer and files of its own, each test in a directory of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "paint/record.h"
#include "paint/testing/draw_list_writer.h"

namespace text_export_spike::explore {

namespace fs = std::filesystem;
using Outcome = testing_support::ChildOutcome;
using testing_support::ChildSetup;

inline Outcome run(const char* program, const std::vector<std::string>& args,
                   ChildSetup setup = {}) {
  return testing_support::run_executable(program, args, setup);
}

inline Outcome explore(const std::vector<std::string>& args, ChildSetup setup = {}) {
  return run(T1_ZOOM_EXPLORE_PATH, args, std::move(setup));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The names in `dir`, sorted; a report folder's (whose name is the run's own) as ".report-*".
inline std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    names.push_back(name.starts_with(".report-") ? ".report-*" : name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What a report directory holds after a run without peers: the report link, its folder, the
// marker and each name of the report.
inline const std::vector<std::string> kReportEntries = {
    ".report",    ".report-*", ".t1_zoom_explore", "experiment.md", "index.html",
    "labels.csv", "pictures",  "results.sqlite",   "summary.json"};

// Every file of a report, read whole: pictures by name.
inline std::map<std::string, std::string> report_files(const fs::path& out) {
  std::map<std::string, std::string> files;
  for (const char* name : {"index.html", "summary.json", "experiment.md", "labels.csv",
                           "results.sqlite", "peers.csv", "peer_agreement.csv"}) {
    if (fs::exists(out / name)) files[name] = read_file(out / name);
  }
  for (const auto& entry : fs::directory_iterator(out / "pictures")) {
    files["pictures/" + entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

// Debian's Noto fonts, installed by scripts/install-deps test.
inline const std::string kNoto = "/usr/share/fonts/truetype/noto/";
inline const std::string kNotoSans = kNoto + "NotoSans-Regular.ttf";
inline const std::string kNotoArabic = kNoto + "NotoSansArabic-Regular.ttf";
inline const std::string kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// A label of a scene: `text` wrapped at `width` points.
inline tamsel::paint::DrawOp wrapped_label(std::string text, float width, float size = 12.0f) {
  namespace paint = tamsel::paint;
  return paint::op::TextWrapped{
      {{0, 0}, {1, 1}}, {tamsel::geom::Align::Min, tamsel::geom::Align::Min},
      std::move(text),  {size, paint::family::Proportional{}},
      {9, 9, 9, 9},     width};
}

// Hostile label texts (markup, quotes, NUL, a direction override), each wrapped at several widths
// so that its breaks move and the page shows it: text and width.
inline std::vector<std::pair<std::string, float>> hostile_labels() {
  const std::string tail =
      " keeps the rail within tolerance while the load steps from idle to full";
  std::vector<std::pair<std::string, float>> labels;
  for (const std::string& head :
       {std::string("<script>document.title='x'</script>"), std::string("Tom & \"Jerry\" 'quoted'"),
        std::string("nul\0inside", 10), std::string("gnp.\u202Eevil override")}) {
    for (float width : {96.3f, 108.2f, 121.7f, 134.9f, 150.2f, 166.4f, 181.6f, 197.5f}) {
      labels.emplace_back(head + tail, width);
    }
  }
  return labels;
}

inline std::vector<tamsel::paint::DrawOp> hostile_scene() {
  std::vector<tamsel::paint::DrawOp> ops;
  for (const auto& [text, width] : hostile_labels()) ops.push_back(wrapped_label(text, width));
  return ops;
}

// An Arabic sentence wrapped at several widths, and a label of Latin, digits and Arabic.
inline std::vector<tamsel::paint::DrawOp> arabic_scene() {
  const std::string arabic =
      "يعيش معظم السكان "
      "في المدن الكبيرة";
  std::vector<tamsel::paint::DrawOp> ops;
  for (const float width : {60.0f, 66.0f, 72.0f, 78.0f})
    ops.push_back(wrapped_label(arabic, width));
  ops.push_back(wrapped_label("Population: 42 مليون نسمة in 2020", 101.0f));
  return ops;
}

// Each test in a directory of its own, kept when it fails.
class ExploreRun : public testing::Test {
 protected:
  void SetUp() override {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(testing::TempDir()) /
           ("t1_zoom_explore_" + std::string(test->test_suite_name()) + "_" + test->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  // Writes the scene of `ops` to `name` in the test's directory; its path.
  std::string scene(const std::string& name, const std::vector<tamsel::paint::DrawOp>& ops) {
    write_file(dir_ / name,
               tamsel::paint::testing::write_draw_list(ops, tamsel::paint::testing::Form::Object));
    return (dir_ / name).string();
  }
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
  fs::path dir_;
};

}  // namespace text_export_spike::explore
