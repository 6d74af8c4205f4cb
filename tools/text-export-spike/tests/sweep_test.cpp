/*
 * Tests of the sweep. trim_trailing_white_space strips Unicode White_Space from the end of UTF-8
 * text and leaves malformed bytes alone. run_pass lays each corpus label with the sweep layouter
 * at one zoom and pixel ratio and compares it with the rows reference_layouts produced. It counts
 * labels whose rows differ (for wrapped labels only) and measures the drift of row widths against
 * the reference width times the zoom. run_pass_over adds one slice of the corpus into an existing
 * PassStats, and run_sweep writes the full report one line at a time.
 */
#include "text_export_spike/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace text_export_spike {
namespace {

TEST(TrimTrailingWhiteSpace, RemovesExactlyTheWhiteSpaceSet) {
  struct Case {
    const char* text;
    const char* trimmed;
  };
  const Case cases[] = {
      {"label ", "label"},
      {" lead and inner  kept\t\n", " lead and inner  kept"},
      {"nbsp\xC2\xA0", "nbsp"},                    // U+00A0
      {"line sep\xE2\x80\xA8", "line sep"},        // U+2028
      {"ideographic\xE3\x80\x80", "ideographic"},  // U+3000
      {"nel\xC2\x85", "nel"},                      // U+0085
      {"ogham\xE1\x9A\x80", "ogham"},              // U+1680
      {"hair\xE2\x80\x8A", "hair"},                // U+200A
      {"narrow\xE2\x80\xAF", "narrow"},            // U+202F
      {"math\xE2\x81\x9F", "math"},                // U+205F
      {"zwsp\xE2\x80\x8B", "zwsp\xE2\x80\x8B"},    // U+200B is no White_Space
      {"bom\xEF\xBB\xBF", "bom\xEF\xBB\xBF"},      // U+FEFF neither
      {"mixed \xC2\xA0\xE3\x80\x80 \r", "mixed"},
      {" \t\xE3\x80\x80", ""},
      {"", ""},
      {"\xCF\x84", "\xCF\x84"},                  // a final multi-byte letter stays
      {"overlong\xC0\xA0", "overlong\xC0\xA0"},  // not U+0020: two malformed bytes
      {"cut\xE3\x80", "cut\xE3\x80"},            // U+3000 without its last byte
      {"stray \x80", "stray \x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_trailing_white_space(c.text), c.trimmed);
  }
}

// The reference and the sweep use separate Layouter instances with the same hinting.
class SweepTest : public testing::Test {
 protected:
  Layouter reference_{Hinting::Off};
  Layouter sweep_{Hinting::Off};

  // Builds rows that carry only their text, with every other field defaulted; the wrap comparison
  // looks only at text.
  std::vector<Row> rows(std::vector<std::string> texts) {
    std::vector<Row> result;
    for (std::string& text : texts) {
      Row row;
      row.text = std::move(text);
      result.push_back(std::move(row));
    }
    return result;
  }
};

TEST_F(SweepTest, UnwrappedLabelsNeverBreakDifferentlyButEveryRowIsMeasured) {
  const std::vector<Label> corpus = {{"AVATAR Wave\nTo Ty", std::nullopt, 14.0f}};
  // Reference rows that could never match: still no wrap comparison without a wrap width.
  const ReferenceLayouts references = {rows({"x", "y", "z"})};
  const PassStats stats = run_pass(corpus, references, sweep_, reference_, 0.25f, 2.0f);
  EXPECT_EQ(stats.wraps_differ, 0);
  EXPECT_EQ(stats.drift_count, 3);
}

TEST_F(SweepTest, WrapComparisonIsUntrimmedAndCountsRows) {
  const Label label{"ab cd", 1000.0f, 12.0f};
  struct Case {
    const char* name;
    std::vector<std::string> reference;
    int32_t differ;
  };
  // A wrap width of 1000 keeps "ab cd" on one row. Rows are compared as a whole list and without
  // trimming, so a trailing space or an extra empty row counts as a differing wrap.
  const Case cases[] = {
      {"same rows", {"ab cd"}, 0},
      {"only a trailing space differs", {"ab cd "}, 1},
      {"boundary moved", {"ab ", "cd"}, 1},
      {"one row more", {"ab cd", ""}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PassStats stats = run_pass({label}, {rows(c.reference)}, sweep_, reference_, 1.0f, 1.0f);
    EXPECT_EQ(stats.wraps_differ, c.differ);
  }
}

TEST_F(SweepTest, WhiteSpaceOnlyAndEmptyRowsMeasureZeroAndCount) {
  const std::vector<Label> corpus = {{" \t\xE3\x80\x80", std::nullopt, 12.0f},
                                     {"", std::nullopt, 12.0f}};
  const ReferenceLayouts references = reference_layouts(corpus, reference_);
  // At every zoom, a whitespace-only label and an empty label each add one measurement of zero
  // drift.
  for (float zoom : kZooms) {
    SCOPED_TRACE(zoom);
    const PassStats stats = run_pass(corpus, references, sweep_, reference_, zoom, 2.0f);
    EXPECT_EQ(stats.drift_count, 2);
    EXPECT_EQ(stats.drift_max, 0.0f);
    EXPECT_EQ(stats.drift_mean(), 0.0f);
  }
}

TEST_F(SweepTest, DriftIsTheZoomedWidthAgainstTheScaledReferenceWidth) {
  const Label label{"Waveform AV-To-Ty kerning", std::nullopt, 48.0f};
  const ReferenceLayouts references = reference_layouts({label}, reference_);
  ASSERT_EQ(references[0].size(), 1u);
  for (float pixel_ratio : kPixelRatios) {
    for (float zoom : kZooms) {
      SCOPED_TRACE(testing::Message() << zoom << " @" << pixel_ratio);
      const PassStats stats = run_pass({label}, references, sweep_, reference_, zoom, pixel_ratio);
      const float zoomed = sweep_.lay(label, zoom, pixel_ratio).front().width;
      // The drift is the absolute difference between the zoomed width and the reference width
      // scaled by the zoom. With one row, the max and the sum both equal it exactly.
      const float expected = std::fabs(zoomed - references[0][0].width * zoom);
      EXPECT_EQ(stats.drift_count, 1);
      EXPECT_EQ(stats.drift_max, expected);
      EXPECT_EQ(stats.drift_sum, expected);
    }
  }
}

TEST_F(SweepTest, WalkStopsAtTheShorterOfCorpusAndReferences) {
  const std::vector<Label> corpus = {{"a", 100.0f, 12.0f}, {"b", 100.0f, 12.0f}};
  // Only the first label has a reference, so one label is walked. Its "a" against "zzz" counts as
  // one wrap difference.
  const PassStats stats = run_pass(corpus, {rows({"zzz"})}, sweep_, reference_, 2.0f, 1.0f);
  EXPECT_EQ(stats.wraps_differ, 1);
  EXPECT_EQ(stats.drift_count, 1);
}

TEST_F(SweepTest, PassTakenInRangesCountsWhatOneWalkCounts) {
  // Drift sums are float sums: ranges taken in order must add in the same order, bit for bit.
  std::vector<Label> corpus;
  for (int i = 0; i < 23; ++i) {
    corpus.push_back({"Range " + std::to_string(i) + " of a wrapped label with AV To kerning",
                      60.0f + static_cast<float>(i), 11.0f + static_cast<float>(i % 5) * 0.5f});
  }
  const ReferenceLayouts all = reference_layouts(corpus, reference_);
  // Range sizes of 1, 4 and 7 do not divide 23, 23 is the whole corpus, and 40 is longer than it.
  // std::min keeps the last slice within bounds.
  for (size_t range : {size_t{1}, size_t{4}, size_t{7}, size_t{23}, size_t{40}}) {
    SCOPED_TRACE(range);
    for (float zoom : {0.25f, 1.25f}) {
      const PassStats whole = run_pass(corpus, all, sweep_, reference_, zoom, 2.0f);
      PassStats ranged;
      for (size_t first = 0; first < corpus.size(); first += range) {
        const size_t end = std::min(corpus.size(), first + range);
        const ReferenceLayouts part(all.begin() + static_cast<ptrdiff_t>(first),
                                    all.begin() + static_cast<ptrdiff_t>(end));
        // Each call gets the slice's first index in the full corpus together with the matching
        // reference slice, and adds into the same ranged totals.
        run_pass_over(corpus, first, part, sweep_, reference_, zoom, 2.0f, ranged);
      }
      EXPECT_EQ(ranged.wraps_differ, whole.wraps_differ);
      EXPECT_EQ(ranged.drift_count, whole.drift_count);
      EXPECT_EQ(ranged.drift_max, whole.drift_max);
      EXPECT_EQ(ranged.drift_sum, whole.drift_sum);
    }
  }
}

TEST(RunSweep, ReportOfAnEmptyCorpusIsExact) {
  std::string report;
  // With an empty corpus the report is a summary and a blank line. Then, for hinting Off and then
  // On, it gives a heading, a blank line, the table header, 12 rows with ratio as the outer loop
  // and zoom inside, and a blank line.
  run_sweep({}, [&](std::string_view line) { report.append(line).push_back('\n'); });
  std::string expected = "0 distinct labels, 0 wrapped\n\n";
  for (const char* mode : {"Off", "On"}) {
    expected += std::string("hinting ") + mode + "\n\n";
    expected +=
        "| zoom | dpr | wraps differ (naive re-wrap) | row drift max, screen px | row drift mean, "
        "screen px |\n|---|---|---|---|---|\n";
    for (const char* dpr : {"1", "2"}) {
      for (const char* zoom : {"10", "25", "50", "100", "200", "400"}) {
        expected += std::string("| ") + zoom + "% | " + dpr + " | 0 / 0 | 0.000 | 0.0000 |\n";
      }
    }
    expected += "\n";
  }
  EXPECT_EQ(report, expected);
}

}  // namespace
}  // namespace text_export_spike
