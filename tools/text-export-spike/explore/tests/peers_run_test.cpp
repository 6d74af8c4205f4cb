// The peers in a whole run: their numbers in summary.json, peers.csv and results.sqlite, their
// sentences on the page (in headless Chromium), the user's fonts, a ratio a peer skips, a
// peer that cannot measure, and signals during each peer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "csv_records.h"
#include "explore_run.h"
#include "sqlite_rows.h"
#include "text_export_spike/sweep.h"

namespace text_export_spike::explore {
namespace {

class PeersRun : public ExploreRun {};

using testing_support::drain;

// The four peers on a small scene of hostile labels: their tables in summary.json, their rows in
// peers.csv, their sentences and the web engines' against each other on the page (as headless
// Chromium shows it) stating those numbers; a run without peers takes their files away again.
TEST_F(PeersRun, PeersLayTheLabelsOutAndThePageSaysWhatTheirNumbersMean) {
  // The hostile labels alone (a label file, without the built-in ones): every browser start
  // lays out few labels.
  std::string csv = "text,font_size,wrap_width\n";
  for (const auto& [text, width] : hostile_labels()) {
    std::string quoted;
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    csv += "\"" + quoted + "\",12," + std::to_string(width) + "\n";
  }
  write_file(dir_ / "labels.csv", csv);
  scene("scene.json", hostile_scene());
  const fs::path out = dir_ / "r";
  const Outcome outcome = explore({"--labels", (dir_ / "labels.csv").string(), "--zooms", "0.5,1,2",
                                   "--pixel-ratios", "1,2", "--pictures", "2", "--out",
                                   out.string(), "--peers", "webkit,chromium,pango,firefox"});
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
  // Each peer's passes as summary.json has them, and its rows one by one as peer_outcomes joins
  // them.
  const Rows passes_in_db = query(out / "results.sqlite",
                                  "SELECT count(*), sum(wraps_differ) FROM peer_passes "
                                  "GROUP BY peer_id ORDER BY peer_id");
  ASSERT_EQ(passes_in_db.size(), names.size());
  for (size_t p = 0; p < names.size(); ++p) {
    SCOPED_TRACE(names[p]);
    EXPECT_EQ(passes_in_db[p][0], "6");
    EXPECT_EQ(passes_in_db[p][1], std::to_string(numbers[p][2]));
  }
  EXPECT_EQ(query(out / "results.sqlite",
                  "SELECT count(*) FROM peer_outcomes o WHERE o.rows IS NOT coalesce((SELECT "
                  "group_concat(text, char(10)) FROM (SELECT text FROM peer_rows r WHERE "
                  "r.peer_id = o.peer_id AND r.pass_id = o.pass_id AND r.label_id = o.label_id "
                  "ORDER BY r.row)), '')")[0][0],
            "0");
  EXPECT_NE(query(out / "results.sqlite", "SELECT count(*) FROM peer_rows")[0][0], "0");
  // The README's labels whose rows differ from a peer: as many per peer as summary.json says.
  const Rows differing =
      query(out / "results.sqlite", readme_query(readme_sql(), "differ between a peer"));
  for (size_t p = 0; p < names.size(); ++p) {
    SCOPED_TRACE(names[p]);
    const auto count = std::count_if(differing.begin(), differing.end(),
                                     [&](const auto& row) { return row[0] == names[p]; });
    EXPECT_EQ(count, numbers[p][0] - numbers[p][1]);
  }
  ASSERT_FALSE(differing.empty());
  for (const auto& row : differing) EXPECT_TRUE(row[4].has_value()) << "its rows at 100 %";

  // The recommendation's agreement with the receiving side is the peers' own: identical rows of
  // its variant and of each tie, summed over the peers and both hinting modes; the most agreeing of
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
  bool at_most = true, strictly = !ties.empty();
  for (const std::string& tie : ties) {
    tie_counts += (tie_counts.empty() ? "" : ", ") + std::to_string(identical[tie]);
    at_most = at_most && identical[tie] <= identical[winner];
    strictly = strictly && identical[tie] < identical[winner];
  }
  EXPECT_EQ(std::string(rec[5]), tie_counts);
  EXPECT_TRUE(at_most);
  EXPECT_EQ(std::string(rec[3]), ties.empty() ? "counts"
                                 : strictly   ? "receiving_side"
                                              : "table_order");
  EXPECT_EQ(page.find("The receiving side breaks the tie") != std::string::npos, strictly);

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
  EXPECT_EQ(entries(out), kReportEntries);
  EXPECT_EQ(read_file(out / "summary.json").find("\"peers\""), std::string::npos);
  EXPECT_EQ(read_file(out / "index.html").find("receiving"), std::string::npos);
}

// A ratio WebKitGTK cannot take is skipped with a line saying so, never measured as another: no
// pass of WebKit at it anywhere in the report, and its sentence says why.
TEST_F(PeersRun, WebKitSkipsAPixelRatioItCannotTake) {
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

// Labels none of which wraps give a peer nothing to compare: the run ends 0 and says so, never
// stops as though the peer had failed.
TEST_F(PeersRun, APeerWithNoWrappedLabelSaysThereIsNothingToCompare) {
  write_file(dir_ / "labels.csv", "text,font_size,wrap_width\nOK,12,\nCancel,14,\n");
  const fs::path out = dir_ / "r";
  const Outcome outcome =
      explore({"--labels", (dir_ / "labels.csv").string(), "--zooms", "1", "--pixel-ratios", "1",
               "--pictures", "0", "--quiet", "--out", out.string(), "--peers", "pango"});
  ASSERT_EQ(outcome.exit_code(), 0) << outcome.err;
  const std::string said = "Pango had no wrapped label to lay out: there is nothing to compare.";
  EXPECT_NE(read_file(out / "summary.json").find(said), std::string::npos);
  EXPECT_NE(read_file(out / "index.html").find(said), std::string::npos);
  EXPECT_EQ(csv_records(read_file(out / "peers.csv")).size(), 1u);  // the header alone
}

// A browser that is missing or crashes, in each browser peer: one line, status 101, and the
// earlier report as it was, with nothing of the failed run left in it.
TEST_F(PeersRun, APeerThatCannotMeasureEndsTheRunAndLeavesTheEarlierReport) {
  const fs::path out = dir_ / "r";
  const Outcome first = explore({"--no-scene", "--zooms", "1", "--pixel-ratios", "1", "--pictures",
                                 "0", "--out", out.string()});
  ASSERT_EQ(first.exit_code(), 0) << first.err;
  const std::string page = read_file(out / "index.html");
  const fs::path crash = dir_ / "crash.sh";
  write_file(crash, "#!/bin/sh\necho 'it broke' >&2\nkill -SEGV $$\n");
  fs::permissions(crash, fs::perms::owner_all);
  struct Case {
    std::string peer, program, err;
  };
  const std::string early = " before the page gave its results: it broke\n";
  const Case cases[] = {
      {"chromium", "/nonexistent/chromium",
       "chromium: cannot start '/nonexistent/chromium': No such file or directory (Debian's "
       "chromium package provides it)\n"},
      {"firefox", "/nonexistent/firefox",
       "firefox: cannot start '/nonexistent/firefox': No such file or directory (Debian's "
       "firefox-esr package provides it)\n"},
      {"webkit", "/nonexistent/MiniBrowser",
       "webkit: cannot start '/nonexistent/MiniBrowser': No such file or directory (Debian's "
       "libwebkit2gtk-4.1-0 package provides it)\n"},
      {"chromium", crash.string(), "chromium: ended by signal 11 at pixel ratio 1: it broke\n"},
      {"firefox", crash.string(), "firefox: ended by signal 11 at pixel ratio 1" + early},
      {"webkit", crash.string(), "webkit: ended by signal 11 at pixel ratio 1" + early},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer + " " + c.program);
    const Outcome outcome =
        explore({"--no-scene", "--zooms", "1", "--pixel-ratios", "1", "--pictures", "0", "--out",
                 out.string(), "--peers", "pango," + c.peer, "--" + c.peer, c.program});
    EXPECT_EQ(outcome.exit_code(), 101);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(read_file(out / "index.html"), page);
    EXPECT_EQ(entries(out), kReportEntries);
  }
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

// Whether process `pid` is gone: reaped, or a zombie nobody has reaped yet.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && line.substr(paren + 2, 1) == "Z";
}

// SIGINT, SIGTERM and SIGHUP while each peer measures: the run ends with the shell's status for
// the signal and one line naming it; the browser's whole process group is ended; the peers'
// temporary folders, the browser's own among them, and the unfinished report are gone; the
// earlier report is as it was.
TEST_F(PeersRun, ASignalDuringAPeerEndsEverythingItStartedAndLeavesTheEarlierReport) {
  const fs::path tmp = dir_ / "tmp";
  const fs::path out = dir_ / "r";
  // One long wrapped label keeps Pango busy for a while.
  std::string text;
  for (int i = 0; text.size() < 150'000; ++i) text += i % 7 ? "word " : "longer words ";
  write_file(dir_ / "labels.csv", "text,font_size,wrap_width\n" + text + ",12,150\n");
  const fs::path started = dir_ / "started";
  const fs::path pids = dir_ / "pids";
  // A browser that starts a helper in its group, makes chromium's temporary folder and hangs.
  const fs::path browser = dir_ / "browser.sh";
  write_file(browser,
             "#!/bin/sh\nmkdir -p \"${TMPDIR:-/tmp}/org.chromium.Chromium.fake\"\n"
             "sleep 60 &\necho $$ $! > '" +
                 pids.string() + "'\ntouch '" + started.string() + "'\nwait\n");
  fs::permissions(browser, fs::perms::owner_all);
  const std::vector<std::string> common = {"--labels",       (dir_ / "labels.csv").string(),
                                           "--zooms",        "1",
                                           "--pixel-ratios", "1",
                                           "--pictures",     "0",
                                           "--quiet",        "--out",
                                           out.string()};
  ASSERT_EQ(explore(common).exit_code(), 0);
  const std::map<std::string, std::string> earlier = report_files(out);
  const std::vector<std::string> earlier_entries = entries(out);

  struct Case {
    const char* peer;
    int signal;
    int status;
  };
  const Case cases[] = {{"pango", SIGINT, 130},     {"pango", SIGTERM, 143},
                        {"pango", SIGHUP, 129},     {"chromium", SIGINT, 130},
                        {"chromium", SIGTERM, 143}, {"chromium", SIGHUP, 129}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " " + strsignal(c.signal));
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    fs::remove(started);
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--peers", c.peer, "--chromium", browser.string()});
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("TMPDIR", tmp.c_str(), 1);
      ::dup2(err[1], STDERR_FILENO);
      ::close(err[0]);
      std::vector<char*> argv{const_cast<char*>(T1_ZOOM_EXPLORE_PATH)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(T1_ZOOM_EXPLORE_PATH, argv.data());
      ::_exit(127);
    }
    ::close(err[1]);
    // The peer is at work once its temporary folder is there (and the browser says it started).
    const std::string folder = std::string("t1_zoom_explore-") + c.peer + "-";
    bool at_work = false;
    for (int tries = 0; tries < 2000 && !at_work; ++tries) {
      for (const auto& entry : fs::directory_iterator(tmp)) {
        at_work = at_work || entry.path().filename().string().starts_with(folder);
      }
      if (std::string(c.peer) == "chromium") at_work = at_work && fs::exists(started);
      if (!at_work) ::usleep(5'000);
    }
    EXPECT_TRUE(at_work);
    ::kill(pid, c.signal);
    const std::string said = drain(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_EQ(said, std::string("t1_zoom_explore: stopped by SIG") + sigabbrev_np(c.signal) + "\n");
    EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
    EXPECT_EQ(entries(out), earlier_entries);
    EXPECT_TRUE(report_files(out) == earlier) << "the earlier report changed";
    if (std::string(c.peer) == "chromium") {
      pid_t shell = 0, helper = 0;
      std::ifstream(pids) >> shell >> helper;
      ASSERT_GT(helper, 0);
      for (int tries = 0; tries < 200 && !(process_gone(shell) && process_gone(helper)); ++tries) {
        ::usleep(10'000);
      }
      EXPECT_TRUE(process_gone(shell));
      EXPECT_TRUE(process_gone(helper));
    }
  }
}

}  // namespace
}  // namespace text_export_spike::explore
