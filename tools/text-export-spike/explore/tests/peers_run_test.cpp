// The peers in a whole run: their numbers in summary.json and peers.csv, their sentences on the
// page, the user's fonts, and a peer that cannot measure.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "csv_records.h"
#include "explore_run.h"

namespace text_export_spike::explore {
namespace {

class PeersRun : public ExploreRun {};

// Both peers on a small scene of hostile labels: their tables in summary.json, their rows in
// peers.csv, their sentences on the page stating those numbers; a run without peers takes their
// files away again.
TEST_F(PeersRun, PeersLayTheLabelsOutAndThePageSaysWhatTheirNumbersMean) {
  scene("scene.json", hostile_scene());
  const fs::path out = dir_ / "r";
  const Outcome outcome =
      explore({"--scene", (dir_ / "scene.json").string(), "--zooms", "0.5,1,2", "--pixel-ratios",
               "1,2", "--pictures", "2", "--out", out.string(), "--peers", "chromium,pango"});
  ASSERT_EQ(outcome.exit_code(), 0) << outcome.err;
  EXPECT_EQ(outcome.err, "wrote " + out.string() + "/index.html\n");
  const std::string summary = read_file(out / "summary.json");
  const std::string page = read_file(out / "index.html");
  EXPECT_NE(page.find("<h2 id=\"receiving\">On the receiving side</h2>"), std::string::npos);

  const std::regex peer_re(
      R"re(\{"name": "([a-z]+)", "wrapped": (\d+), "text": "([^"]+)",\n\s+"agreement": \[\n\s+\{"variant": "measured", "hinting": "Off", "identical": (\d+), "same_row_count": (\d+), "same_first_row": (\d+)\}[^\]]*\],\n\s+"passes": \[([^\]]*)\]\})re");
  const std::regex pass_re(
      R"re("zoom": ([0-9.]+), "pixel_ratio": ([0-9.]+), "wraps_differ": (\d+), "overflowing_our_rows": (\d+))re");
  std::vector<std::string> names;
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
  EXPECT_EQ(names, (std::vector<std::string>{"pango", "chromium"}));

  // The recommendation's agreement with the receiving side is the peers' own: identical rows of
  // its variant and of each tie, summed over both peers and hinting modes; the most agreeing of
  // those equal on the counts is the one named, and the text says whether the peers decided.
  std::map<std::string, int64_t> identical;
  const std::regex agreement_re(
      R"re(\{"variant": "([a-z-]+)", "hinting": "(Off|On)", "identical": (\d+))re");
  const std::string peers_part = summary.substr(summary.find("\"peers\": ["));
  for (auto a = std::sregex_iterator(peers_part.begin(), peers_part.end(), agreement_re);
       a != std::sregex_iterator(); ++a) {
    identical[(*a)[1]] += std::stoll((*a)[3]);
  }
  std::smatch rec;
  ASSERT_TRUE(std::regex_search(
      summary, rec,
      std::regex(
          R"re("recommendation": \{"variant": "([a-z-]+)", .*"ties": \[([^\]]*)\], "decided_by": "([a-z_]+)", "peer_identical_rows": (\d+), "ties_peer_identical_rows": \[([^\]]*)\])re")));
  const std::string winner = rec[1];
  EXPECT_EQ(std::stoll(rec[4]), identical[winner]);
  std::vector<std::string> ties;
  const std::string tie_list = rec[2];
  const std::regex name_re("\"([a-z-]+)\"");
  for (auto t = std::sregex_iterator(tie_list.begin(), tie_list.end(), name_re);
       t != std::sregex_iterator(); ++t) {
    ties.push_back((*t)[1]);
  }
  std::string tie_counts;
  bool most = true, strictly = !ties.empty();
  for (const std::string& tie : ties) {
    tie_counts += (tie_counts.empty() ? "" : ", ") + std::to_string(identical[tie]);
    most = most && identical[tie] <= identical[winner];
    strictly = strictly && identical[tie] < identical[winner];
  }
  EXPECT_EQ(std::string(rec[5]), tie_counts);
  EXPECT_TRUE(most);
  EXPECT_EQ(std::string(rec[3]), ties.empty() ? "counts"
                                 : strictly   ? "receiving_side"
                                              : "table_order");
  EXPECT_EQ(page.find("The receiving side breaks the tie") != std::string::npos, strictly);

  // In device pixels both engines give 50 % at ratio 2 the rows of 100 % at ratio 1.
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
    if (zoom != "1" || ratio != "1") continue;
    const auto half = rows.find(peer + " 0.5 2 " + label);
    ASSERT_NE(half, rows.end()) << key;
    ++compared;
    EXPECT_EQ(half->second, peer_rows) << peer << " label " << label;
  }
  EXPECT_EQ(compared * 6, rows.size());
  EXPECT_GT(csv_records(read_file(out / "peer_agreement.csv")).size(), 1u);

  // Without peers, a run leaves no peer's numbers of an earlier run behind.
  const Outcome plain = explore({"--scene", (dir_ / "scene.json").string(), "--zooms", "1",
                                 "--pixel-ratios", "1", "--out", out.string()});
  ASSERT_EQ(plain.exit_code(), 0) << plain.err;
  EXPECT_EQ(entries(out), kReportEntries);
  EXPECT_EQ(read_file(out / "summary.json").find("\"peers\""), std::string::npos);
  EXPECT_EQ(read_file(out / "index.html").find("receiving"), std::string::npos);
}

TEST_F(PeersRun, APeerThatCannotMeasureEndsTheRunAndLeavesTheEarlierReport) {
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

// The peers follow --font: Pango lays the Arabic labels out in the user's chain, so it agrees with
// our rows; a browser cannot choose a face of a collection, which ends the run and leaves the
// earlier report.
TEST_F(PeersRun, PeersLayOutWithTheUsersFonts) {
  scene("scene.json", arabic_scene());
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

}  // namespace
}  // namespace text_export_spike::explore
