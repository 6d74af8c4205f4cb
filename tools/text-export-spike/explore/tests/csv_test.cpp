/*
 * Checks the labels.csv writer by reading its output back with csv_records. Every line keeps the
 * header's column count whatever its text holds. Numbers and empty optional fields come out as the
 * expected rows list them. Long texts are cut to kCsvTextChars characters plus an ellipsis, and
 * the cut happens before the text is quoted.
 */
#include "text_export_explore/csv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csv_records.h"

namespace text_export_spike::explore {
namespace {

TEST(LabelsCsv, EveryLineHasEveryColumnWhateverTheText) {
  const std::vector<Label> corpus = {
      {"a, \"quoted\"\nlabel", 80.0f, 12.0f},
      {"plain", std::nullopt, 14.0f},
  };
  PassOutcome outcome;
  outcome.pass = {0.25f, 2.0f};
  LabelOutcome moved;
  moved.label = 0;
  moved.differs = true;
  moved.reference_rows = 2;
  moved.zoomed_rows = 3;
  moved.max_drift = 0.015625f;
  moved.overflow = -0.25;
  moved.vertical_drift_px = 1.5;
  // A reason marks the label as moved. Room 0.5 is finite and shortfall is infinite, so
  // margin_pt_at_pass is room times zoom: 0.5 × 0.25 = 0.125, as the row below expects.
  moved.reason = BreakReason{RowChange{1, RowChange::Kind::WordsDown, "label"},
                             Margins{0.5, std::numeric_limits<double>::infinity()}, 0.03125, 0.0};
  LabelOutcome plain;
  plain.label = 1;
  plain.reference_rows = 1;
  outcome.labels = {moved, plain};

  std::string csv = csv_header();
  // The prefix holds the fields every line of one run and pass shares; they are the first four
  // fields of each row: variant, hinting, zoom and pixel ratio.
  const std::string prefix = csv_line_prefix(*find_variant("unrounded"), Hinting::On, outcome.pass);
  for (const LabelOutcome& label : outcome.labels) {
    append_csv_line(csv, prefix, outcome.pass, label, corpus, csv_text_fields(corpus));
  }
  // The first label's comma, quotes and newline sit inside one quoted field, so the parser yields
  // exactly a header and two records.
  const auto lines = csv_records(csv);
  ASSERT_EQ(lines.size(), 3u);
  // Every record has as many fields as the header, whether or not the label moved.
  for (const auto& line : lines) EXPECT_EQ(line.size(), lines[0].size());
  EXPECT_EQ(lines[1], (std::vector<std::string>{
                          "unrounded", "On",    "0.25", "2",     "0",       "a, \"quoted\"\nlabel",
                          "12",        "80",    "true", "true",  "2",       "3",
                          "2",         "0.5",   "inf",  "0.125", "0.03125", "0.015625",
                          "-0.5",      "false", "1.5"}));
  // Room and shortfall at 100 %, their smaller scaled to the pass: each header says which.
  const Margins& margins = moved.reason->margins;
  const std::pair<std::string_view, double> scaled[] = {
      {"room_pt_at_100pct", margins.room},
      {"shortfall_pt_at_100pct", margins.shortfall},
      {"margin_pt_at_pass", margins.room * outcome.pass.zoom}};
  for (const auto& [name, value] : scaled) {
    SCOPED_TRACE(name);
    const auto column = std::find(lines[0].begin(), lines[0].end(), name);
    ASSERT_NE(column, lines[0].end());
    EXPECT_EQ(std::stod(lines[1][static_cast<size_t>(column - lines[0].begin())]), value);
  }
  // A label with no reason leaves its reason columns empty, and its missing wrap width is an empty
  // field rather than 0.
  EXPECT_EQ(lines[2],
            (std::vector<std::string>{"unrounded", "On",    "0.25",  "2", "1", "plain", "14",
                                      "",          "false", "false", "1", "",  "",      "",
                                      "",          "",      "",      "0", "",  "",      ""}));
}

// labels.csv gives a text up to kCsvTextChars characters, whatever their bytes, then an ellipsis.
TEST(LabelsCsv, LongTextsAreShortenedWithAnEllipsis) {
  // Two- and three-byte UTF-8 characters show that the cut counts characters, not bytes.
  const std::string e_acute = "\xC3\xA9", cjk = "\xE6\x9D\xB1";
  const auto times = [](const std::string& c, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += c;
    return out;
  };
  // In the last case the one-byte "x" counts as one character, so only kCsvTextChars - 1
  // three-byte characters fit before the ellipsis.
  const struct {
    std::string text, shown;
  } cases[] = {
      {"", ""},
      {times("a", kCsvTextChars), times("a", kCsvTextChars)},
      {times("a", kCsvTextChars + 1), times("a", kCsvTextChars) + "\xE2\x80\xA6"},
      {times(e_acute, kCsvTextChars), times(e_acute, kCsvTextChars)},
      {times(e_acute, 5000), times(e_acute, kCsvTextChars) + "\xE2\x80\xA6"},
      {std::string("x").append(times(cjk, kCsvTextChars)),
       std::string("x").append(times(cjk, kCsvTextChars - 1)).append("\xE2\x80\xA6")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    std::string shortened;
    EXPECT_EQ(csv_text(c.text, shortened), c.shown);
  }
  // Shortened before it is quoted: the field stays one well-formed CSV field.
  const std::vector<Label> corpus{{std::string("\"").append(times("b", 400)), std::nullopt, 12.0f}};
  // After the cut the leading quote is doubled and the whole field is wrapped in quotes. The quote
  // counts as one character, which leaves kCsvTextChars - 1 b's.
  EXPECT_EQ(csv_text_fields(corpus)[0],
            std::string("\"\"\"").append(times("b", kCsvTextChars - 1)).append("\xE2\x80\xA6\""));
}

}  // namespace
}  // namespace text_export_spike::explore
