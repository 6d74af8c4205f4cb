// t1_zoom_explore on label files of its users' own, and results.sqlite read back with SQLite:
// the real binary, real files, the README's own queries.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "csv_records.h"
#include "explore_run.h"
#include "sqlite_rows.h"
#include "text_export_explore/corpus.h"
#include "text_export_explore/label_file.h"
#include "text_export_explore/measure.h"
#include "text_export_explore/options.h"
#include "text_export_explore/results_db.h"
#include "text_export_explore/summary.h"
#include "text_export_spike/corpus.h"
#include "text_export_spike/sweep.h"

namespace text_export_spike::explore {
namespace {

// summary.json's pass lines: (variant, hinting, zoom, pixel ratio) to its numbers by name.
using PassKey = std::tuple<std::string, std::string, std::string, std::string>;
// Scans the summary line by line and relies on its layout: a run's header line (variant and
// hinting) comes before that run's pass lines, and each pass sits on one line beginning with
// {"zoom": . Every pass is keyed by the last header seen, and its numbers are kept as the text the
// JSON spells them with, so "null" stays "null". A later line with the same key replaces an
// earlier one.
std::map<PassKey, std::map<std::string, std::string>> summary_passes(const std::string& json) {
  std::map<PassKey, std::map<std::string, std::string>> passes;
  const std::regex run(R"re(\{"variant": "([^"]+)", "hinting": "([^"]+)", "passes")re");
  // Only lower-case names whose value is a number or null are taken; string-valued fields are
  // skipped. For example, "zoom": 1.25, "pixel_ratio": 2 gives zoom → "1.25" and pixel_ratio →
  // "2".
  const std::regex field(R"re("([a-z_]+)": (-?[0-9.e+-]+|null))re");
  // These carry across lines, so a pass line before any header would be keyed with empty variant
  // and hinting.
  std::string variant, hinting;
  std::istringstream lines(json);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, run)) {
      variant = match[1];
      hinting = match[2];
    } else if (line.find("{\"zoom\": ") != std::string::npos) {
      std::map<std::string, std::string> numbers;
      for (std::sregex_iterator it(line.begin(), line.end(), field), end; it != end; ++it) {
        numbers[(*it)[1]] = (*it)[2];
      }
      // operator[] inserts an empty value for a missing name, so a pass line without zoom or
      // pixel_ratio would be keyed with an empty string in that place.
      passes[{variant, hinting, numbers["zoom"], numbers["pixel_ratio"]}] = numbers;
    }
  }
  return passes;
}

// The float a summary or CSV number spells, as it shows a double of the database.
std::string as_float(const std::string& number) {
  // strtof rounds the text to the nearest float, and to_chars then writes the shortest text that
  // reads back as that float. So "0.1", and a double 0.1 printed as 0.100000001, both come out as
  // "0.1". Text that is not a number parses as 0 and gives "0".
  char buffer[32];
  return std::string(
      buffer,
      std::to_chars(buffer, buffer + sizeof buffer, std::strtof(number.c_str(), nullptr)).ptr);
}

// labels.csv's records, each field by its header's name.
std::vector<std::map<std::string, std::string>> csv_by_name(const std::string& text) {
  // The first record is the header; each record after it becomes one map.
  const auto records = csv_records(text);
  std::vector<std::map<std::string, std::string>> named;
  // Starting at 1 skips the header, so input holding only a header, or nothing, gives an empty
  // vector.
  for (size_t r = 1; r < records.size(); ++r) {
    auto& record = named.emplace_back();
    // Bounded by both sizes: a short record simply lacks its trailing names, and fields beyond the
    // header are dropped.
    for (size_t f = 0; f < records[0].size() && f < records[r].size(); ++f) {
      record[records[0][f]] = records[r][f];
    }
  }
  return named;
}

// "200 % at dpr 1", as the query on moved labels spells a pass.
std::string pass_words(const std::string& zoom, const std::string& ratio) {
  char buffer[64];
  // %g drops trailing zeros and %% prints a literal percent. Zoom "1.25" with ratio "2" gives 1.25
  // × 100 = 125, so "125 % at dpr 2".
  std::snprintf(buffer, sizeof buffer, "%g %% at dpr %g", std::strtod(zoom.c_str(), nullptr) * 100,
                std::strtod(ratio.c_str(), nullptr));
  return buffer;
}

// The float nearest `value`, spelled as as_float spells it.
std::string float_text(double value) {
  // Narrowing to float first lets a width computed in double here compare, as text, with a width
  // read from the database through as_float.
  char buffer[32];
  return std::string(buffer,
                     std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value)).ptr);
}

// An empty subclass, so every test below shares ExploreRun's setup under the LabelsRun suite name.
class LabelsRun : public ExploreRun {};

// On the default passes, as a user first runs it: each README query answers there.
TEST_F(LabelsRun, TheSchemaAndTheReadmesQueriesAgreeWithTheSummary) {
  const fs::path out = dir_ / "r";
  // No --labels option: the run uses its built-in corpus, and --pictures 0 keeps the page free of
  // pictures.
  const Outcome made = explore({"--pictures", "0", "--quiet", "--out", out.string()});
  ASSERT_EQ(made.exit_code(), 0) << made.err;
  const fs::path db = out / "results.sqlite";
  // The README's SQL statements in order; the first must be exactly the schema the program
  // creates.
  const std::vector<std::string> sql = readme_sql();
  ASSERT_FALSE(sql.empty());
  EXPECT_EQ(sql[0], kResultsSchema);

  const std::string summary = read_file(out / "summary.json");
  const auto passes = summary_passes(summary);
  // One pass line for each variant, times two hinting modes, times 12 passes (the 6 zooms by 2
  // ratios the passes query below counts).
  ASSERT_EQ(passes.size(), kVariants.size() * 2 * 12);
  // 10 is the length of "labels": followed by its space; the count is the run of digits that
  // starts there.
  const size_t count_at = summary.find("\"labels\": ") + 10;
  const std::string labels =
      summary.substr(count_at, summary.find_first_not_of("0123456789", count_at) - count_at);
  EXPECT_EQ(query(db, "SELECT count(*) FROM labels")[0][0], labels);
  const Rows variants = query(db, "SELECT id, name FROM variants ORDER BY id");
  ASSERT_EQ(variants.size(), kVariants.size());
  // Variant ids follow kVariants order, so row v names kVariants[v].
  for (size_t v = 0; v < kVariants.size(); ++v) EXPECT_EQ(variants[v][1], kVariants[v].name);
  // A pass is found by the decimals its options gave: 0.1 is 0.1, not the float's 0.100000001.
  EXPECT_EQ(query(db,
                  "SELECT count(*) FROM passes WHERE zoom IN (0.1, 0.25, 0.5, 1, 2, 4) "
                  "AND pixel_ratio IN (1, 2)")[0][0],
            "12");

  // Moved breaks and overflows per variant: the summary's passes added up.
  std::map<std::string, std::pair<long, long>> totals;
  // Both hinting modes and every pass add into one total per variant, which is what the README's
  // per-variant query sums.
  for (const auto& [key, numbers] : passes) {
    totals[std::get<0>(key)].first += std::stol(numbers.at("wraps_differ"));
    totals[std::get<0>(key)].second += std::stol(numbers.at("overflowing_reused_breaks"));
  }
  // Each row gives the variant name, its moved breaks and its overflowing reused breaks.
  const Rows per_variant = query(db, readme_query(sql, "per variant"));
  ASSERT_EQ(per_variant.size(), kVariants.size());
  for (const auto& row : per_variant) {
    SCOPED_TRACE(*row[0]);
    EXPECT_EQ(std::stol(*row[1]), totals.at(*row[0]).first);
    EXPECT_EQ(std::stol(*row[2]), totals.at(*row[0]).second);
  }
  // Without an overflow somewhere, the comparison below would only match two empty maps.
  EXPECT_GT(totals.at("whole-pixel").second, 0);  // the check below has rows to check

  // Where reused breaks overflow, pass by pass: the summary's passes with an overflow.
  std::map<PassKey, std::pair<std::string, std::string>> overflowing;
  // Passes with no overflow are left out, because the README query returns only passes that
  // overflow.
  for (const auto& [key, numbers] : passes) {
    if (numbers.at("overflowing_reused_breaks") != "0") {
      overflowing[key] = {numbers.at("overflowing_reused_breaks"), numbers.at("overflow_max_px")};
    }
  }
  std::map<PassKey, std::pair<std::string, std::string>> from_db;
  for (const auto& row : query(db, readme_query(sql, "reusing the reference breaks overflows"))) {
    // hinted comes back as 1 or 0 and is mapped to the summary's On/Off. Zoom, ratio and the
    // maximum pass through as_float, so a stored double 0.5 and the summary's "0.5" meet as the
    // same text.
    from_db[{*row[0], *row[1] == "1" ? "On" : "Off", as_float(*row[2]), as_float(*row[3])}] = {
        *row[4], as_float(*row[5])};
  }
  // Map equality catches both a pass the query drops and a pass it adds.
  EXPECT_EQ(from_db, overflowing);

  // Every label that moves at 125 %, 150 % or 200 %: labels.csv's lines of the measured variant,
  // each label once with its size, width and the passes it moves at.
  const auto records = csv_by_name(read_file(out / "labels.csv"));
  ASSERT_FALSE(records.empty());
  std::map<std::string, std::vector<std::string>> moving;  // id to text, size, width, passes
  for (const auto& r : records) {
    const std::string& zoom = r.at("zoom");
    // Keeps only the measured variant with hinting off, rows that differ, and the three zooms the
    // query names, matched by their CSV spelling.
    if (r.at("variant") != "measured" || r.at("hinting") != "Off" || r.at("differs") != "true" ||
        (zoom != "1.25" && zoom != "1.5" && zoom != "2")) {
      continue;
    }
    // Keyed by the label id as text; both maps use the same key, so their ordering agrees.
    auto& entry = moving[r.at("label")];
    // The first matching record of a label supplies its text, size and width; later ones only
    // append a pass.
    if (entry.empty()) {
      entry = {r.at("text"), as_float(r.at("font_size")), as_float(r.at("wrap_width"))};
    }
    // For example, zoom "1.5" at ratio "2" appends "150 % at dpr 2".
    entry.push_back(pass_words(zoom, r.at("pixel_ratio")));
  }
  EXPECT_FALSE(moving.empty());
  std::map<std::string, std::vector<std::string>> moving_in_db;
  for (const auto& row : query(db, readme_query(sql, "moves at 125 %"))) {
    // Columns: id, text, font size, wrap width, then the passes joined with commas.
    std::vector<std::string> entry = {*row[1], as_float(*row[2]), as_float(*row[3])};
    std::stringstream at(*row[4]);
    std::vector<std::string> passes_of;
    for (std::string pass; std::getline(at, pass, ',');) {
      // Splitting "125 % at dpr 1, 200 % at dpr 1" on commas leaves a leading space on the second
      // piece, which is cut here.
      passes_of.push_back(pass.substr(pass.find_first_not_of(' ')));
    }
    // The query's pass order is not compared, only the set, so both sides are sorted.
    std::sort(passes_of.begin(), passes_of.end());
    entry.insert(entry.end(), passes_of.begin(), passes_of.end());
    // emplace fails on an id already present, which would mean the query lists a label twice.
    EXPECT_TRUE(moving_in_db.emplace(*row[0], entry).second) << "label " << *row[0] << " twice";
  }
  // Only the pass words after the three fixed fields are sorted; text, size and width keep their
  // places.
  for (auto& [id, entry] : moving) std::sort(entry.begin() + 3, entry.end());
  EXPECT_EQ(moving_in_db, moving);

  // The labels closest to a break at 200 % and ratio 1: tightest first, each margin the
  // pass's own, as a fresh engine measures the row at that pass.
  const Rows closest = query(db, readme_query(sql, "closest to a break"));
  ASSERT_FALSE(closest.empty());
  // A row's margin is the smaller of |room left on the row| (column 5) and |overshoot if the next
  // word were pulled up| (column 6). Column 6 is NULL for a label's last row, and then the room
  // alone counts.
  const auto margin = [](const std::vector<std::optional<std::string>>& row) {
    const double room = std::fabs(std::stod(*row[5]));
    return row[6] ? std::min(room, std::fabs(std::stod(*row[6]))) : room;
  };
  // Tightest first means the margins never decrease down the result.
  for (size_t k = 1; k < closest.size(); ++k) EXPECT_LE(margin(closest[k - 1]), margin(closest[k]));
  EXPECT_LE(margin(closest.back()), kNearMissPx);  // at ratio 1 a point is a physical pixel
  // Recomputing the rows with a fresh corpus and Layouter checks that the stored margins are the
  // engine's own, not copies of another pass.
  const std::vector<Label> corpus = run_corpus(experiment_preset());
  Layouter sweep(Hinting::Off);
  for (const auto& row : closest) {
    // The database's label id is the label's index in the corpus.
    const Label& label = corpus.at(std::stoul(*row[0]));
    SCOPED_TRACE(label.text);
    EXPECT_EQ(*row[1], label.text);
    ASSERT_TRUE(label.wrap_width);
    const std::vector<Row> rows = sweep.lay(label, 2.0f, 1.0f);
    const double limit = sweep.wrap_limit(label, 2.0f);
    // row_number counts from 1.
    const size_t r = std::stoul(*row[4]) - 1;
    ASSERT_LT(r, rows.size());
    // The room is the wrap limit at 200 % minus that row's width, compared at float precision.
    EXPECT_EQ(as_float(*row[5]), float_text(limit - rows[r].width));
    if (row[6]) {
      // The row's text plus the next row's first word, with no wrap width so it lays out as one
      // row. Its width minus the limit is how far taking the word would overshoot.
      Label taken{rows[r].text + std::string(first_word(rows.at(r + 1).text)), std::nullopt,
                  label.font_size};
      EXPECT_EQ(as_float(*row[6]), float_text(sweep.lay(taken, 2.0f, 1.0f).front().width - limit));
    }
  }

  // A moved label-pass's rows, side by side: as many as labels.csv counts on either side,
  // parting first where it says, each side the label's text (without its line breaks) whole.
  const std::string rows_sql =
      "SELECT r.reference, r.zoomed FROM outcome_rows r JOIN passes p ON p.id = r.pass_id "
      "JOIN variants v ON v.id = r.variant_id WHERE v.name = ?1 AND r.hinted = ?2 "
      "AND p.zoom = ?3 AND p.pixel_ratio = ?4 AND r.label_id = ?5 ORDER BY r.row_number";
  size_t checked = 0;
  for (const auto& r : records) {
    // Short-circuiting means checked counts only differing, hinting-off records, and % 7 lets
    // through the 1st, 8th, 15th and so on of them.
    if (r.at("differs") != "true" || r.at("hinting") != "Off" || checked++ % 7) continue;
    SCOPED_TRACE(r.at("variant") + " " + r.at("zoom") + " @" + r.at("pixel_ratio") + " " +
                 r.at("text"));
    std::string bound = rows_sql;
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"?1", "'" + r.at("variant") + "'"},
          {"?2", "0"},
          {"?3", r.at("zoom")},
          {"?4", r.at("pixel_ratio")},
          {"?5", r.at("label")}}) {
      // The placeholders are replaced as text, each appearing once. The variant is quoted as a
      // string, and zoom, ratio and label id go in as labels.csv spells them, so the SQL compares
      // numbers with the CSV's decimals.
      bound.replace(bound.find(name), name.size(), value);
    }
    const Rows sides = query(db, bound);
    std::string reference, zoomed;
    size_t reference_rows = 0, zoomed_rows = 0, first = 0;
    for (size_t k = 0; k < sides.size(); ++k) {
      // Where one side has fewer rows its column is NULL, so each side counts only its present
      // rows.
      if (sides[k][0]) reference += *sides[k][0], ++reference_rows;
      if (sides[k][1]) zoomed += *sides[k][1], ++zoomed_rows;
      // first becomes the 1-based index of the first row whose sides differ, a NULL against text
      // included. It stays 0 if none differ, and !first holds only until it is set.
      if (!first && sides[k][0] != sides[k][1]) first = k + 1;
    }
    EXPECT_EQ(std::to_string(reference_rows), r.at("reference_rows"));
    EXPECT_EQ(std::to_string(zoomed_rows), r.at("zoomed_rows"));
    EXPECT_EQ(std::to_string(first), r.at("first_differing_row"));
    const Label& label = corpus.at(std::stoul(r.at("label")));
    // Rows split only at line breaks and at the spaces they keep, so concatenating either side
    // gives the label's text without its line breaks.
    const std::string text = std::regex_replace(label.text, std::regex("\n"), "");
    EXPECT_EQ(reference, text);
    EXPECT_EQ(zoomed, text);
  }
  // Guards against the sampling above checking no record at all.
  EXPECT_GT(checked, 0u);
}

// Rows are kept as byte ranges of their label's text: multi-byte characters and a line break
// inside the label give back, through the view, the very rows and widths the engine lays out.
TEST_F(LabelsRun, MovedRowsReadBackAsTheEngineLaysThemOut) {
  const fs::path labels = dir_ / "rows.csv";
  // A quoted CSV field holds a line break, and the texts hold multi-byte characters, so the byte
  // ranges must fall on character and line boundaries.
  std::ofstream(labels) << "text,font_size,wrap_width\n"
                           "\"Größe ändern — übernehmen\nÉtat réseau: connecté\",13,61\n"
                           "Сохранить изменения перед выходом,12,70\n"
                           "naïve café façade résumé déjà vu,14,66\n";
  const fs::path out = dir_ / "r";
  const Outcome made =
      explore({"--labels", labels.string(), "--pictures", "0", "--quiet", "--out", out.string()});
  ASSERT_EQ(made.exit_code(), 0) << made.err;
  // Every default pass of the measured, hinting-off variant, in label, pass and row order.
  const Rows rows = query(out / "results.sqlite",
                          "SELECT r.label_id, p.zoom, p.pixel_ratio, r.row_number, r.reference, "
                          "r.reference_width_pt, r.zoomed, r.zoomed_width_pt FROM outcome_rows r "
                          "JOIN passes p ON p.id = r.pass_id JOIN variants v ON v.id = "
                          "r.variant_id WHERE v.name = 'measured' AND r.hinted = 0 "
                          "ORDER BY r.label_id, r.pass_id, r.row_number");
  ASSERT_FALSE(rows.empty());
  const std::vector<Label> corpus = label_file_corpus(labels.string());
  Layouter layouter(Hinting::Off);
  // Row r of a layout as text and width, or two nulls when the layout has fewer rows, matching the
  // NULLs the view gives for the shorter side.
  const auto side = [](const std::vector<Row>& laid, size_t r) {
    return r < laid.size()
               ? std::make_pair(std::optional<std::string>(laid[r].text),
                                std::optional<std::string>(float_text(laid[r].width)))
               : std::make_pair(std::optional<std::string>(), std::optional<std::string>());
  };
  // A stored width goes through float and back to text so it compares with float_text of the
  // engine's width; NULL stays NULL.
  const auto as_width = [](const std::optional<std::string>& v) {
    return v ? std::optional<std::string>(float_text(std::stof(*v))) : std::nullopt;
  };
  for (const auto& row : rows) {
    const Label& label = corpus.at(std::stoul(*row[0]));
    SCOPED_TRACE(label.text + " at " + *row[1] + " @" + *row[2] + " row " + *row[3]);
    const size_t r = std::stoul(*row[3]) - 1;
    // The reference side is always laid out at zoom 1 and ratio 1.
    const auto reference = side(layouter.lay(label, 1.0f, 1.0f), r);
    const auto zoomed = side(layouter.lay(label, std::stof(*row[1]), std::stof(*row[2])), r);
    EXPECT_EQ(row[4], reference.first);
    EXPECT_EQ(as_width(row[5]), reference.second);
    EXPECT_EQ(row[6], zoomed.first);
    EXPECT_EQ(as_width(row[7]), zoomed.second);
  }
}

// Zooms and ratios are stored as the decimals given, so a query names them as a person would.
TEST_F(LabelsRun, APassIsFoundByTheDecimalsItsOptionsGave) {
  write_file(dir_ / "one.csv", "text,font_size,wrap_width\nSave the plan now,12,50\n");
  const fs::path out = dir_ / "r";
  const Outcome made =
      explore({"--labels", (dir_ / "one.csv").string(), "--zooms", "0.67,1.25", "--pixel-ratios",
               "1.1,1.5", "--pictures", "0", "--quiet", "--out", out.string()});
  ASSERT_EQ(made.exit_code(), 0) << made.err;
  // Matching IN (0.67, 1.1) only works if each stored value is the double of the decimal given.
  // The expected text shows both zooms at ratio 1.1 before both at 1.5.
  EXPECT_EQ(query(out / "results.sqlite",
                  "SELECT group_concat(zoom || ' ' || pixel_ratio, ', ') FROM passes "
                  "WHERE zoom IN (0.67, 1.25) AND pixel_ratio IN (1.1, 1.5)"),
            (Rows{{"0.67 1.1, 1.25 1.1, 0.67 1.5, 1.25 1.5"}}));
}

// A label as the test writes it into both files; without wrap_width the CSV field is empty and the
// JSON key is left out.
struct OwnLabel {
  std::string text;
  float font_size;
  std::optional<float> wrap_width;
};

// Backslash-escapes quotes and backslashes, and writes a line break as \n. For example, the text
// say "hi" followed by a line break becomes "say \"hi\"\n".
std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return out + "\"";
}

std::string without_tags(const std::string& html) {
  // Removing every tag and all whitespace makes the comparison ignore how the page splits rows and
  // where it breaks them.
  std::string text = std::regex_replace(html, std::regex("<[^>]*>|\\s"), "");
  text = std::regex_replace(text, std::regex("&quot;"), "\"");
  text = std::regex_replace(text, std::regex("&#39;"), "'");
  // &amp; is decoded last, so "&amp;quot;" becomes "&quot;" and not a quote.
  return std::regex_replace(text, std::regex("&amp;"), "&");
}

TEST_F(LabelsRun, ACsvOfOwnLabelsInEveryScriptReachesThePageAndTheDatabase) {
  // Six distinct labels: quotes and a comma, an inner line break, several scripts, and one with no
  // wrap width. A seventh repeats the first.
  const std::vector<OwnLabel> file = {
      {"Save, then \"close\" the window before the update", 14, 110},
      {"Two rows:\nthe first and the second of one label", 13, 90},
      {"\xCE\x9A\xCE\xB1\xCE\xBB\xCF\x8E\xCF\x82 \xCE\xAE\xCF\x81\xCE\xB8\xCE\xB1\xCF\x84\xCE\xB5 "
       "\xCF\x83\xCF\x84\xCE\xB9\xCF\x82 \xCF\x81\xCF\x85\xCE\xB8\xCE\xBC\xCE\xAF\xCF\x83\xCE\xB5"
       "\xCE\xB9\xCF\x82 \xCF\x84\xCE\xB7\xCF\x82 \xCE\xB5\xCF\x86\xCE\xB1\xCF\x81\xCE\xBC\xCE\xBF"
       "\xCE\xB3\xCE\xAE\xCF\x82",
       12, 100},
      {"\xD0\x94\xD0\xBE\xD0\xB1\xD1\x80\xD0\xBE \xD0\xBF\xD0\xBE\xD0\xB6\xD0\xB0\xD0\xBB\xD0\xBE"
       "\xD0\xB2\xD0\xB0\xD1\x82\xD1\x8C \xD0\xB2 \xD0\xBD\xD0\xB0\xD1\x81\xD1\x82\xD1\x80\xD0\xBE"
       "\xD0\xB9\xD0\xBA\xD0\xB8 \xD0\xBF\xD1\x80\xD0\xB8\xD0\xBB\xD0\xBE\xD0\xB6\xD0\xB5\xD0\xBD"
       "\xD0\xB8\xD1\x8F",
       12, 95},
      {"\xE8\xA8\xAD\xE5\xAE\x9A\xE3\x82\x92\xE4\xBF\x9D\xE5\xAD\x98\xE3\x81\x97\xE3\x81\xA6\xE3"
       "\x82\xA2\xE3\x83\x97\xE3\x83\xAA\xE3\x82\xB1\xE3\x83\xBC\xE3\x82\xB7\xE3\x83\xA7\xE3\x83"
       "\xB3\xE3\x82\x92\xE5\x86\x8D\xE8\xB5\xB7\xE5\x8B\x95\xE3\x81\x97\xE3\x81\xA6\xE3\x81\x8F"
       "\xE3\x81\xA0\xE3\x81\x95\xE3\x81\x84",
       14, 120},
      {"\xC3\x9C\x62\x65rm\xC3\xA4\xC3\x9Fig lange Stra\xC3\x9F\x65nnamen", 16, std::nullopt},
      {"Save, then \"close\" the window before the update", 14, 110},  // the same label again
  };
  // CRLF line ends, and every text is quoted below even when it has nothing to escape.
  std::string csv = "text,font_size,wrap_width\r\n";
  std::string jsonl;
  for (const OwnLabel& l : file) {
    std::string quoted = "\"";
    // Inside a quoted CSV field a quote is written twice.
    for (char c : l.text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    // std::to_string of a float writes six decimals, so 14 appears in the files as "14.000000".
    const std::string size = std::to_string(l.font_size);
    const std::string width = l.wrap_width ? std::to_string(*l.wrap_width) : "";
    csv += quoted + "\"," + size + "," + width + "\r\n";
    jsonl += "{\"text\": " + json_text(l.text) + ", \"font_size\": " + size +
             (l.wrap_width ? ", \"wrap_width\": " + width : "") + "}\n";
  }
  write_file(dir_ / "strings.csv", csv);
  write_file(dir_ / "strings.jsonl", jsonl);
  // The duplicate at the end is expected to reach the database only once, so the expectations use
  // the first six.
  const std::vector<OwnLabel> distinct(file.begin(), file.end() - 1);

  // Three zooms at ratio 1 with up to 100 pictures, so the page shows moved labels. Each input
  // file gets its own report folder.
  const auto run = [&](const std::string& name) {
    const fs::path out = dir_ / (name + "-report");
    const Outcome made =
        explore({"--labels", (dir_ / name).string(), "--zooms", "0.1,0.5,1", "--pixel-ratios", "1",
                 "--pictures", "100", "--quiet", "--out", out.string()});
    EXPECT_EQ(made.exit_code(), 0) << made.err;
    // An empty error stream means the run gave no warnings either.
    EXPECT_EQ(made.err, "");
    return out;
  };
  const fs::path out = run("strings.csv");

  // The database holds each distinct label once, whole, in file order.
  const fs::path db = out / "results.sqlite";
  const Rows labels = query(db, "SELECT id, text, font_size, wrap_width FROM labels ORDER BY id");
  ASSERT_EQ(labels.size(), distinct.size());
  size_t wrapped = 0;
  for (size_t i = 0; i < distinct.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(labels[i][1], distinct[i].text);
    // Sizes and widths are compared as floats, because the database and the file spell them
    // differently.
    EXPECT_EQ(std::stof(*labels[i][2]), distinct[i].font_size);
    EXPECT_EQ(labels[i][3] ? std::optional<float>(std::stof(*labels[i][3])) : std::nullopt,
              distinct[i].wrap_width);
    wrapped += distinct[i].wrap_width ? 1 : 0;
  }
  const std::string summary = read_file(out / "summary.json");
  // With these labels the summary must read 6 labels, and then 5 wrapped.
  EXPECT_NE(summary.find("\"labels\": " + std::to_string(distinct.size()) +
                         ",\n  \"wrapped\": " + std::to_string(wrapped)),
            std::string::npos);
  EXPECT_NE(summary.find("\"label_file\": \"" + (dir_ / "strings.csv").string() + "\""),
            std::string::npos);

  // The page shows every label whose rows moved, with its text, and names the file.
  const std::string page = read_file(out / "index.html");
  // The file's path appears on the page inside code and bdi tags.
  EXPECT_NE(page.find("from the label file <code><bdi>" + (dir_ / "strings.csv").string()),
            std::string::npos);
  const Rows moved = query(db, "SELECT DISTINCT label_id FROM outcomes WHERE moved");
  EXPECT_FALSE(moved.empty());
  // A row, or the empty cell beside a row the other side has more.
  const std::regex row_cell("<div>(?:<span class=\"n\">[0-9]+</span><bdi>(.*?)</bdi>)?</div>");
  for (const auto& row : moved) {
    const size_t id = std::stoul(*row[0]);
    SCOPED_TRACE(distinct[id].text);
    // Its first picture's block: reference and zoomed rows alternate, the reference first.
    const size_t at = page.find("<p class=\"meta\">label " + *row[0] + " \xC2\xB7 ");
    ASSERT_NE(at, std::string::npos);
    // The block runs up to the next label div after it.
    const std::string block = page.substr(at, page.find("<div class=\"label\">", at) - at);
    std::string reference;
    bool left = true;
    for (std::sregex_iterator it(block.begin(), block.end(), row_cell), end; it != end; ++it) {
      // Cells alternate reference and zoomed, reference first, so only every other cell is
      // collected. An empty cell adds nothing.
      if (left) reference += (*it)[1];
      left = !left;
    }
    // Both sides go through without_tags, so the label's own line break and the page's escaping of
    // quotes and ampersands do not matter.
    EXPECT_EQ(without_tags(reference), without_tags(distinct[id].text));
  }

  // labels.csv: each text whole, quotes and line breaks kept, in every line of its label.
  const auto records = csv_records(read_file(out / "labels.csv"));
  // One header line, plus one line per distinct label, variant, hinting mode (2) and pass (3).
  ASSERT_EQ(records.size(), 1 + distinct.size() * kVariants.size() * 2 * 3);
  for (size_t r = 1; r < records.size(); ++r) {
    ASSERT_EQ(records[r].size(), records[0].size());
    // Column 4 is the label id and column 5 its text, which must come back whole, quotes and line
    // breaks included.
    EXPECT_EQ(records[r][5], distinct[std::stoul(records[r][4])].text);
  }

  // The same labels as JSON Lines make the same report.
  const fs::path from_jsonl = run("strings.jsonl");
  // Only the part from "labels": on is compared, which leaves out the label_file path that differs
  // between the two runs.
  const auto after_file = [](const std::string& json) {
    return json.substr(json.find("\"labels\": "));
  };
  EXPECT_EQ(after_file(read_file(from_jsonl / "summary.json")), after_file(summary));
  EXPECT_EQ(query(from_jsonl / "results.sqlite", "SELECT * FROM labels ORDER BY id"),
            query(db, "SELECT * FROM labels ORDER BY id"));
  // Jobs run side by side: rows come in their order, not the table's.
  const std::string outcomes =
      "SELECT * FROM outcomes ORDER BY label_id, variant_id, hinted, pass_id";
  // The explicit ORDER BY makes the two tables compare independently of insertion order.
  EXPECT_EQ(query(from_jsonl / "results.sqlite", outcomes), query(db, outcomes));
}

TEST_F(LabelsRun, ABadLabelFileEndsTheRunWithItsLineAndWritesNothing) {
  struct Case {
    std::string name, text, message;
  };
  const Case cases[] = {
      {"bad.csv", "text,font_size,wrap_width\nok,12,\n\"a\nb\",12,-3\n",
       ":3: wrap_width '-3' is not positive"},
      {"bad.jsonl", "{\"text\": \"ok\", \"font_size\": 12}\n\n{\"text\": \"x\"}\n",
       ":3: missing field font_size"},
      {"utf8.csv", "text,font_size,wrap_width\n\xC0\xAF,12,\n", ":2: invalid UTF-8 at byte 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_ / c.name, c.text);
    const fs::path out = dir_ / ("out-" + c.name);
    const Outcome failed = explore({"--labels", (dir_ / c.name).string(), "--out", out.string()});
    // A bad label file ends the run with exit code 101, a single error line and nothing on
    // standard output.
    EXPECT_EQ(failed.exit_code(), 101);
    EXPECT_EQ(failed.err, (dir_ / c.name).string() + c.message + "\n");
    EXPECT_EQ(failed.out, "");
    // The output folder is never created when the label file fails.
    EXPECT_FALSE(fs::exists(out));
  }
  const Outcome missing =
      explore({"--labels", (dir_ / "none.csv").string(), "--out", (dir_ / "out-none").string()});
  EXPECT_EQ(missing.exit_code(), 101);
  // A file that cannot be read is named with the option it came from.
  EXPECT_EQ(missing.err,
            "--labels " + (dir_ / "none.csv").string() + ": No such file or directory\n");
  fs::create_directory(dir_ / "dir.csv");
  const Outcome directory =
      explore({"--labels", (dir_ / "dir.csv").string(), "--out", (dir_ / "out-dir").string()});
  EXPECT_EQ(directory.exit_code(), 101);
  EXPECT_EQ(directory.err, "--labels " + (dir_ / "dir.csv").string() + ": Is a directory\n");
  // Neither run with an unreadable file creates its output folder.
  EXPECT_FALSE(fs::exists(dir_ / "out-none"));
}

TEST_F(LabelsRun, AHeaderAloneIsAnEmptyCorpusAndThePageSaysSo) {
  // A header alone is a valid file with no labels, so the run succeeds rather than failing as
  // above.
  write_file(dir_ / "empty.csv", "text,font_size,wrap_width\n");
  const fs::path out = dir_ / "r";
  const Outcome made =
      explore({"--labels", (dir_ / "empty.csv").string(), "--quiet", "--out", out.string()});
  ASSERT_EQ(made.exit_code(), 0) << made.err;
  EXPECT_NE(read_file(out / "index.html").find("The label file holds no labels"),
            std::string::npos);
  EXPECT_NE(read_file(out / "summary.json").find("\"labels\": 0,"), std::string::npos);
  EXPECT_EQ(query(out / "results.sqlite", "SELECT count(*) FROM labels")[0][0], "0");
  // An empty corpus still writes a database, with empty tables.
  EXPECT_EQ(query(out / "results.sqlite", "SELECT count(*) FROM outcomes")[0][0], "0");
}

// labels.csv has a line per label, variant, hinting mode and pass: past a spreadsheet's rows it
// is left out, an earlier one removed, and the page points to the database instead.
TEST_F(LabelsRun, LabelsCsvStopsAtASpreadsheetsRows) {
  const fs::path out = dir_ / "r";
  std::string zooms;
  // "1,2,…,16" is used for both zooms and ratios, giving 16 × 16 = 256 passes.
  for (int z = 1; z <= 16; ++z) {
    if (z > 1) zooms += ',';
    zooms += std::to_string(z);
  }
  const size_t lines_per_label = kVariants.size() * 2 * 16 * 16;
  // Integer division plus one gives the smallest label count whose lines exceed the limit. For
  // example, if the limit were 1000 with 300 lines per label, 1000 / 300 + 1 = 4 labels give 1200
  // lines, while 3 would give only 900.
  const size_t labels = kSpreadsheetRows / lines_per_label + 1;  // the first count that passes
  std::string csv = "text,font_size,wrap_width\n";
  for (size_t i = 0; i < labels; ++i) {
    csv += 'w';
    csv += std::to_string(i);
    // Each text is w followed by its index, so all of them are distinct and none is merged away.
    csv += ",10,\n";
  }
  write_file(dir_ / "many.csv", csv);
  write_file(dir_ / "one.csv", "text,font_size,wrap_width\nw,10,\n");
  const auto explore_labels = [&](const std::string& file) {
    const Outcome made =
        explore({"--labels", (dir_ / file).string(), "--zooms", zooms, "--pixel-ratios", zooms,
                 "--pictures", "0", "--quiet", "--out", out.string()});
    EXPECT_EQ(made.exit_code(), 0) << made.err;
  };
  // Both runs write into the same folder: the first leaves a labels.csv, and the second must
  // remove it.
  explore_labels("one.csv");
  ASSERT_TRUE(fs::exists(out / "labels.csv"));
  explore_labels("many.csv");
  EXPECT_FALSE(fs::exists(out / "labels.csv"));
  const std::string page = read_file(out / "index.html");
  EXPECT_EQ(page.find("href=\"labels.csv\""), std::string::npos);
  const std::string rows = std::to_string(labels * lines_per_label);
  std::string grouped;
  for (size_t i = 0; i < rows.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits left, so "1234567"
    // becomes "1,234,567".
    if (i > 0 && (rows.size() - i) % 3 == 0) grouped += ',';
    grouped += rows[i];
  }
  EXPECT_NE(page.find("labels.csv is not written: its " + grouped + " lines"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"results.sqlite\">"), std::string::npos);
  EXPECT_NE(
      read_file(out / "summary.json").find("\"labels_csv\": false, \"labels_csv_rows\": " + rows),
      std::string::npos);
  EXPECT_EQ(query(out / "results.sqlite", "SELECT count(*) FROM labels")[0][0],
            std::to_string(labels));
}

// More labels than a unit measures at once: taken a range at a time, every pass still gives the
// sweep's own numbers over the whole corpus, and labels.csv keeps job, pass and label order.
TEST_F(LabelsRun, ACorpusOfSeveralRangesIsMeasuredAsOne) {
  const fs::path out = dir_ / "r";
  const fs::path file = dir_ / "several.csv";
  constexpr size_t kLabels = 5000;
  std::string csv = "text,font_size,wrap_width\n";
  for (size_t i = 0; i < kLabels; ++i) {
    // Every 1,000th holds a character Roboto lacks, in each range.
    csv += "Label " + std::to_string(i) + (i % 1000 == 999 ? " \xE4\xB8\xAD" : "") +
           " wraps AV To here," + std::to_string(11 + static_cast<int>(i % 4)) + "," +
           std::to_string(60 + static_cast<int>(i % 50)) + "\n";
  }
  write_file(file, csv);
  const Outcome made = explore({"--labels", file.string(), "--zooms", "0.5,2", "--pixel-ratios",
                                "1,2", "--pictures", "1", "--quiet", "--out", out.string()});
  ASSERT_EQ(made.exit_code(), 0) << made.err;

  const std::vector<Label> corpus = label_file_corpus(file.string());
  ASSERT_EQ(corpus.size(), kLabels);
  // The labels holding missing characters, as the units measuring each range found them, in
  // corpus order.
  std::string missing = "\"missing_characters\": [";
  // The expected summary entries for those five labels, in corpus order.
  for (size_t i = 999; i < kLabels; i += 1000) {
    missing += std::string(i > 999 ? ",\n" : "\n") + "    {\"label\": " + std::to_string(i) +
               ", \"characters\": 1, \"first\": \"U+4E2D\"}";
  }
  const std::string summary = read_file(out / "summary.json");
  EXPECT_NE(summary.find(missing + "\n  ]"), std::string::npos) << summary.substr(0, 2000);
  Layouter reference(Hinting::Off), sweep(Hinting::Off);
  // Reference layouts and each pass are recomputed in-process over the whole corpus at once, which
  // is what the range-by-range run must match.
  const ReferenceLayouts references = reference_layouts(corpus, reference);
  const auto passes = summary_passes(read_file(out / "summary.json"));
  // Same spelling as float_text, but without going through double.
  const auto spelled = [](float value) {
    char buffer[32];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
  };
  int32_t moved = 0;
  for (const char* ratio : {"1", "2"}) {
    for (const char* zoom : {"0.5", "2"}) {
      SCOPED_TRACE(std::string(zoom) + " @" + ratio);
      // The pass is recomputed from the float of each option's text, as the run parses it.
      const PassStats expected = run_pass(corpus, references, sweep, reference,
                                          std::strtof(zoom, nullptr), std::strtof(ratio, nullptr));
      // The key uses the summary's own spelling of zoom and ratio, for example "0.5" and "2".
      const auto& numbers = passes.at({"measured", "Off", zoom, ratio});
      EXPECT_EQ(numbers.at("wraps_differ"), std::to_string(expected.wraps_differ));
      // The summary's number is read back as a float so it compares at the precision run_pass
      // computes in.
      EXPECT_EQ(as_float(numbers.at("drift_max")), spelled(expected.drift_max));
      EXPECT_EQ(as_float(numbers.at("drift_mean")), spelled(expected.drift_mean()));
      moved += expected.wraps_differ;
    }
  }
  // At least one pass must move a break, or the checks above would only compare zeros.
  EXPECT_GT(moved, 0);

  const auto records = csv_records(read_file(out / "labels.csv"));
  // One header line, plus one line per variant, hinting mode (2), pass (4) and label.
  ASSERT_EQ(records.size(), 1 + kVariants.size() * 2 * 4 * kLabels);
  size_t line = 1;
  // Expected order, outermost first: variant, hinting Off then On, ratio, zoom, then label id.
  // line advances once per expected record.
  for (const Variant& variant : kVariants) {
    for (const char* hinting : {"Off", "On"}) {
      for (const char* ratio : {"1", "2"}) {
        for (const char* zoom : {"0.5", "2"}) {
          for (size_t label = 0; label < kLabels; ++label, ++line) {
            const auto& record = records[line];
            const bool in_order = record[0] == variant.name && record[1] == hinting &&
                                  record[2] == zoom && record[3] == ratio &&
                                  record[4] == std::to_string(label);
            ASSERT_TRUE(in_order) << "line " << line << ": " << record[0] << "," << record[1] << ","
                                  << record[2] << "," << record[3] << "," << record[4];
          }
        }
      }
    }
  }
}

TEST_F(LabelsRun, LabelsHoldingCharactersNoFontHasAreNamedInEveryFile) {
  // Roboto has no emoji and no Han: two labels hold characters no font of the run has.
  const fs::path labels = dir_ / "missing.csv";
  // Label 0 has all its characters, label 1 holds the same character twice, and label 2 holds two
  // different ones.
  std::ofstream(labels) << "text,font_size,wrap_width\n"
                           "Save the plan,12,40\n"
                           "Send \xF0\x9F\x98\x80 now \xF0\x9F\x98\x80,12,40\n"
                           "\xE4\xB8\xAD\xE6\x96\x87 label,12,30\n";
  const fs::path out = dir_ / "r";
  const Outcome made = explore({"--labels", labels.string(), "--zooms", "1,1.5", "--pixel-ratios",
                                "1", "--pictures", "0", "--quiet", "--out", out.string()});
  ASSERT_EQ(made.exit_code(), 0) << made.err;
  const Rows rows = query(out / "results.sqlite",
                          "SELECT label_id, characters, first FROM missing_characters "
                          "ORDER BY label_id");
  // Only labels with missing characters get a row, so label 0 has none.
  ASSERT_EQ(rows.size(), 2u);
  // characters counts every occurrence, while first names each distinct code point once: 2
  // occurrences here but a single code point.
  EXPECT_EQ(rows[0], (std::vector<std::optional<std::string>>{"1", "2", "U+1F600"}));
  EXPECT_EQ(rows[1], (std::vector<std::optional<std::string>>{"2", "2", "U+4E2D U+6587"}));
  const std::string summary = read_file(out / "summary.json");
  for (const auto& row : rows) {
    // Each database row must appear in the summary with the same values.
    EXPECT_NE(summary.find("{\"label\": " + *row[0] + ", \"characters\": " + *row[1] +
                           ", \"first\": \"" + *row[2] + "\"}"),
              std::string::npos)
        << summary;
  }
  const std::string page = read_file(out / "index.html");
  // The page gives the count of such labels, 2 here, followed by a fixed sentence.
  EXPECT_NE(page.find(std::to_string(rows.size()) +
                      " labels hold characters no font has: their numbers describe the "
                      "missing-glyph box."),
            std::string::npos);
}

}  // namespace
}  // namespace text_export_spike::explore
