/*
 * Tests the zoom exploration's measurements: how a zoomed layout's rows differ from the reference
 * rows, a row's wrap limit and overflow, first words, drift bins, and whole passes over a corpus.
 * Most pass tests build a Layouter, lay out the reference rows once through a ReferenceSide, then
 * call whole_pass with a Pass of zoom and pixel ratio and check the PassOutcome's totals against
 * its per-label LabelOutcomes. Other tests stream a pass in ranges through continue_explore_pass,
 * compare hinting modes, and check which engine variants keep every break on the recorded scene.
 */
#include "text_export_explore/measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "text_export_explore/csv.h"
#include "text_export_explore/explain.h"
#include "text_export_explore/options.h"
#include "text_export_spike/corpus.h"
#include "text_export_spike/label_set.h"
#include "text_export_spike/sweep.h"
#include "whole_pass.h"

namespace text_export_spike::explore {
namespace {

// Expected wrap limit of a label without a wrap width, and the shortfall of a row with no next
// word in its paragraph.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds rows from texts, giving the first widths.size() rows those widths; any row past them
// keeps Row's default width.
std::vector<Row> rows(std::vector<std::string> texts, std::vector<float> widths = {}) {
  std::vector<Row> result;
  for (size_t i = 0; i < texts.size(); ++i) {
    Row row;
    row.text = std::move(texts[i]);
    if (i < widths.size()) row.width = widths[i];
    result.push_back(std::move(row));
  }
  return result;
}

// first_change gives nothing for equal rows, else the first differing row index and how it
// changed: words pushed to the next row (WordsDown), pulled up from it (WordsUp), only a space
// moved across the break (TrailingSpace), or Other. In the second case row 1 becomes "tolerance ",
// so "while" went down; in the third the reference's rows 0 and 1 merge, so "loop compensation"
// came up.
TEST(FirstChange, NamesTheFirstDifferingRowAndWhichWayWordsMoved) {
  using Kind = RowChange::Kind;
  struct Case {
    const char* name;
    std::vector<std::string> reference, zoomed;
    std::optional<size_t> row;
    Kind kind;
    std::string moved;
  };
  // An extra empty row at the end and rows with different words are both Other, at the first index
  // that differs.
  const Case cases[] = {
      {"same rows", {"keeps the ", "rail"}, {"keeps the ", "rail"}, std::nullopt, Kind::Other, ""},
      {"last word moved down",
       {"within the ", "tolerance while ", "the load"},
       {"within the ", "tolerance ", "while the load"},
       1,
       Kind::WordsDown,
       "while"},
      {"two words moved up",
       {"the ", "loop compensation ", "trades"},
       {"the loop compensation ", "trades"},
       0,
       Kind::WordsUp,
       "loop compensation"},
      {"only a trailing space differs",
       {"steps from ", "idle"},
       {"steps from", " idle"},
       0,
       Kind::TrailingSpace,
       ""},
      {"a row more at the end", {"a b"}, {"a b", ""}, 1, Kind::Other, ""},
      {"rows start elsewhere", {"ab cd", "ef"}, {"xy", "ab"}, 0, Kind::Other, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<RowChange> change = first_change(rows(c.reference), rows(c.zoomed));
    ASSERT_EQ(change.has_value(), c.row.has_value());
    if (!change) continue;
    EXPECT_EQ(change->row, *c.row);
    EXPECT_EQ(change->kind, c.kind);
    EXPECT_EQ(change->moved, c.moved);
  }
}

// Each case traces the limit: measured rounds the scaled wrap width and adds 0.5, so 100 gives
// 100.5, 100.5 rounds away from zero to 101 and gives 101.5, and 120.3 at zoom 0.1 scales to
// 12.03, rounds to 12 and gives 12.5. Unrounded keeps the scaled width with no slack (50.25 × 2 =
// 101). Exact scales width and slack alike: 120.5 × 0.5 + 0.5 × 0.5 = 60.5. overflow_beyond is the
// row width minus the limit, negative when there is room.
TEST(WrapLimit, IsTheEnginesLimitForTheVariantAndOverflowStartsBeyondIt) {
  const EngineSettings measured, unrounded{.round_output_to_gui = false},
      exact{.exact_wrap_limit = true};
  struct Case {
    const char* name;
    const EngineSettings& settings;
    float wrap_width, zoom;
    float row_width;
    double limit, overflow;
  };
  const Case cases[] = {
      {"exactly at the slack fits", measured, 100.0f, 1.0f, 100.5f, 100.5, 0.0},
      {"1/32 beyond the slack overflows", measured, 100.0f, 1.0f, 100.53125f, 100.5, 1.0 / 32},
      {"without slack the whole point is the limit", unrounded, 100.0f, 1.0f, 100.03125f, 100.0,
       1.0 / 32},
      {"halves round away from zero", measured, 100.5f, 1.0f, 100.0f, 101.5, -1.5},
      {"scaled before rounding", measured, 120.3f, 0.1f, 12.5f, 12.5, 0.0},
      {"zoom 2 of a quarter", unrounded, 50.25f, 2.0f, 101.0f, 101.0, 0.0},
      {"exact: the scaled width as it is, slack scaled too", exact, 120.5f, 0.5f, 60.5f,
       60.25 + 0.25, 0.0},
      {"exact at zoom 4", exact, 33.25f, 4.0f, 135.0f, 133.0 + 2.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Layouter layouter(Hinting::Off, c.settings);
    const Label label{"x", c.wrap_width, 12.0f};
    const double limit = layouter.wrap_limit(label, c.zoom);
    EXPECT_EQ(limit, c.limit);
    EXPECT_EQ(overflow_beyond(c.row_width, limit), c.overflow);
  }
  // A label with no wrap width never wraps, so its limit is infinite.
  EXPECT_EQ(Layouter(Hinting::Off).wrap_limit(Label{"x", std::nullopt, 12.0f}, 1.0f), kInf);
}

// first_word keeps the whitespace after the first word, both spaces when there are two; a row
// without a break is its own first word, and a leading space is a word by itself.
TEST(FirstWord, IsTheStartOfTheRowUpToItsFirstBreakAfterWhiteSpace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"tolerance while", "tolerance "},
      {"to  full", "to  "},
      {"single", "single"},
      {"", ""},
      {" lead", " "},
  };
  for (const auto& [row, word] : cases) {
    SCOPED_TRACE(row);
    EXPECT_EQ(first_word(row), word);
  }
}

// Bin 0 holds zero of either sign, bin 1 drifts up to 1/64, and each later bin doubles the
// inclusive upper bound: 0.02 lies above 1/64 and at most 1/32, so bin 2; 0.1 lies above 1/16 and
// at most 1/8, so bin 4; 2.0 ends bin 8. The sign is ignored, and anything above 2, NaN too, falls
// in bin 9.
TEST(DriftBin, DoublesFromOneSixtyFourthOfAPoint) {
  const std::pair<float, size_t> cases[] = {
      {0.0f, 0},    {-0.0f, 0}, {1.0f / 64, 1}, {0.02f, 2}, {-0.03125f, 2},
      {0.0625f, 3}, {0.1f, 4},  {2.0f, 8},      {2.01f, 9}, {std::nanf(""), 9},
  };
  for (const auto& [drift, bin] : cases) {
    SCOPED_TRACE(drift);
    EXPECT_EQ(drift_bin(drift), bin);
  }
}

class ExplorePassTest : public testing::Test {
 protected:
  // Builds the corpus from the built-in labels, then adds two edge labels: two one-letter
  // paragraphs under a wrap width of 1, and an empty label that does not wrap.
  static std::vector<Label> corpus() {
    LabelKeySet set;
    std::vector<Label> labels;
    add_built_in_labels(set, labels);
    // Every 8th label keeps the test quick while covering both long wrapped texts.
    std::vector<Label> some;
    for (size_t i = 0; i < labels.size(); i += 8) some.push_back(labels[i]);
    some.push_back(Label{"a\nb", 1.0f, 12.0f});
    some.push_back(Label{"", std::nullopt, 12.0f});
    return some;
  }
};

// What a pass counts is what its labels' outcomes say, label by label.
TEST_F(ExplorePassTest, ThePassesNumbersAddUpFromItsLabels) {
  const std::vector<Label> labels = corpus();
  // Separate Layouters of the same settings lay out the reference rows and the zoomed rows.
  Layouter reference(Hinting::Off, EngineSettings{}), explore(Hinting::Off, EngineSettings{});
  ReferenceSide side(labels, reference);
  for (float pixel_ratio : {1.0f, 1.5f}) {
    for (float zoom : {0.1f, 0.67f, 1.0f, 4.0f}) {
      SCOPED_TRACE(testing::Message() << zoom << " @" << pixel_ratio);
      const PassOutcome outcome = whole_pass(labels, side, explore, {zoom, pixel_ratio}, true);
      ASSERT_EQ(outcome.labels.size(), labels.size());
      int32_t differ = 0, overflowing = 0, rows = 0;
      size_t moved = 0;
      for (const LabelOutcome& label : outcome.labels) {
        differ += label.differs;
        moved += label.reason.has_value();
        // A label has a reason exactly when its breaks differ, and an overflow exactly when it has
        // a wrap width; only a positive overflow counts as overflowing.
        EXPECT_EQ(label.reason.has_value(), label.differs);
        EXPECT_EQ(label.overflow.has_value(), labels[label.label].wrap_width.has_value());
        overflowing += label.overflow && *label.overflow > 0;
      }
      // Every drifted row lands in one histogram bin, so the bins add up to drift_count.
      for (int32_t count : outcome.drift_histogram) rows += count;
      EXPECT_EQ(differ, outcome.stats.wraps_differ);
      EXPECT_EQ(moved, outcome.moved);
      EXPECT_EQ(overflowing, outcome.overflowing);
      EXPECT_EQ(rows, outcome.stats.drift_count);
      // At 10 % some break must move, so the reasons above are exercised.
      if (zoom == 0.1f) {
        EXPECT_GT(outcome.moved, 0u);
      }
    }
  }
}

// A pass taken a range of labels at a time, each range with reference rows of its own, gives what
// the pass over them all gives, label by label in corpus order.
TEST_F(ExplorePassTest, APassTakenInRangesGivesWhatItGivesWhole) {
  const std::vector<Label> labels = corpus();
  Layouter kept_layouter(Hinting::Off, EngineSettings{}),
      sink_layouter(Hinting::Off, EngineSettings{});
  ReferenceSide kept_side(labels, kept_layouter);
  // The whole pass keeps its labels in kept.labels; each streamed pass instead sends them to the
  // sink and keeps only the totals.
  for (const Pass pass : {Pass{0.1f, 1.0f}, Pass{2.0f, 2.0f}}) {
    const PassOutcome kept = whole_pass(labels, kept_side, kept_layouter, pass, true);
    // Ranges of 1 and 3 labels, and of all but one, which leaves a last range of a single label;
    // the last range's end may pass the corpus size.
    for (size_t range : {size_t{1}, size_t{3}, labels.size() - 1}) {
      SCOPED_TRACE(testing::Message() << pass_name(pass) << ", ranges of " << range);
      std::vector<LabelOutcome> handed;
      const LabelSink sink = [&](LabelOutcome&& label) { handed.push_back(std::move(label)); };
      PassOutcome streamed;
      streamed.pass = pass;
      for (size_t first = 0; first < labels.size(); first += range) {
        // Each range gets its own ReferenceSide on a Layouter shared by all ranges, and
        // continue_explore_pass adds its labels' numbers to streamed.
        ReferenceSide part(labels, sink_layouter, first, first + range);
        continue_explore_pass(streamed, labels, part, sink_layouter, true, sink);
      }
      // Nothing is kept in the streamed outcome, yet every total must match the whole pass
      // exactly, floating-point sums included.
      EXPECT_TRUE(streamed.labels.empty());
      EXPECT_EQ(streamed.moved, kept.moved);
      EXPECT_EQ(streamed.stats.wraps_differ, kept.stats.wraps_differ);
      EXPECT_EQ(streamed.stats.drift_count, kept.stats.drift_count);
      EXPECT_EQ(streamed.stats.drift_sum, kept.stats.drift_sum);
      EXPECT_EQ(streamed.overflowing, kept.overflowing);
      EXPECT_EQ(streamed.too_wide_at_reference, kept.too_wide_at_reference);
      EXPECT_EQ(streamed.overflow_max_px, kept.overflow_max_px);
      EXPECT_EQ(streamed.vertical_drift_sum_px, kept.vertical_drift_sum_px);
      EXPECT_EQ(streamed.vertical_drift_rows, kept.vertical_drift_rows);
      EXPECT_EQ(streamed.drift_histogram, kept.drift_histogram);
      ASSERT_EQ(handed.size(), kept.labels.size());
      size_t moved = 0;
      for (size_t i = 0; i < handed.size(); ++i) {
        const LabelOutcome& a = handed[i];
        const LabelOutcome& b = kept.labels[i];
        // Labels reach the sink in corpus order carrying their corpus index, not their index
        // within a range.
        EXPECT_EQ(a.label, i);
        EXPECT_EQ(std::tie(a.label, a.differs, a.reference_rows, a.zoomed_rows, a.max_drift,
                           a.overflow, a.too_wide_at_reference, a.vertical_drift_px),
                  std::tie(b.label, b.differs, b.reference_rows, b.zoomed_rows, b.max_drift,
                           b.overflow, b.too_wide_at_reference, b.vertical_drift_px));
        ASSERT_EQ(a.reason.has_value(), b.reason.has_value());
        if (a.reason) {
          ++moved;
          EXPECT_EQ(a.reason->change.moved, b.reason->change.moved);
          EXPECT_EQ(a.reason->margins.room, b.reason->margins.room);
          EXPECT_EQ(a.reason->margins.shortfall, b.reason->margins.shortfall);
          EXPECT_EQ(a.reason->drift, b.reason->drift);
          // Zoomed rows are compared only where a break moved.
          EXPECT_EQ(a.zoomed, b.zoomed);
        }
      }
      EXPECT_GT(moved, 0u);
    }
  }
}

TEST_F(ExplorePassTest, AMovedBreakIsExplainedFromTheRowsOwnMargins) {
  // Swept over many wrap widths, the long built-in label has moved breaks at 10 %.
  const std::vector<Label> labels = corpus();
  Layouter reference(Hinting::Off, EngineSettings{}), sweep(Hinting::Off, EngineSettings{});
  ReferenceSide side(labels, reference);
  const PassOutcome outcome = whole_pass(labels, side, sweep, {0.1f, 1.0f}, true);
  size_t explained = 0;
  for (const LabelOutcome& label : outcome.labels) {
    if (!label.reason) continue;
    ++explained;
    const BreakReason& reason = *label.reason;
    // side.layouts() holds the reference rows by corpus index.
    const std::vector<Row>& reference_rows = side.layouts()[label.label];
    SCOPED_TRACE(labels[label.label].text);
    ASSERT_LT(reason.change.row, reference_rows.size());
    // Room is measured against the row's own width in its paragraph, trailing space included.
    EXPECT_EQ(reason.margins.room, reference.wrap_limit(labels[label.label], 1.0f) -
                                       reference_rows[reason.change.row].width);
    // limit_shift is how far the limit at the zoom lies from the scaled 100 % limit; under the
    // measured rules a wrap width of 120.3 gives 12.5 - 120.5 × 0.1, about 0.45, at 10 %.
    EXPECT_EQ(reason.limit_shift, reference.wrap_limit(labels[label.label], 0.1f) -
                                      reference.wrap_limit(labels[label.label], 1.0f) * 0.1f);
    // A moved label keeps all its zoomed rows.
    EXPECT_EQ(label.zoomed.size(), label.zoomed_rows);
    if (reason.change.kind == RowChange::Kind::WordsUp) {
      EXPECT_FALSE(reason.change.moved.empty());
    }
  }
  EXPECT_GT(explained, 0u);
}

// A run measures each sub-pixel variant once and reports it for both hinting modes: hinting may
// change its glyph images only. Every number of every label must agree, so the CSV lines do.
TEST_F(ExplorePassTest, WithSubPixelPlacementHintingChangesNoNumber) {
  const std::vector<Label> labels = corpus();
  // The CSV text fields are made once and shared by both hinting modes' lines.
  const std::vector<std::string> texts = csv_text_fields(labels);
  for (const Variant& variant : kVariants) {
    // Only variants with sub-pixel placement are held to this.
    if (!variant.settings.subpixel_placement) continue;
    SCOPED_TRACE(variant.name);
    Layouter off(Hinting::Off, variant.settings), on(Hinting::On, variant.settings);
    ReferenceSide off_side(labels, off), on_side(labels, on);
    for (const Pass& pass : {Pass{0.1f, 1.0f}, Pass{0.67f, 2.0f}, Pass{1.25f, 1.5f}}) {
      SCOPED_TRACE(pass_name(pass));
      const PassOutcome a = whole_pass(labels, off_side, off, pass, true);
      const PassOutcome b = whole_pass(labels, on_side, on, pass, true);
      std::string a_lines, b_lines;
      for (size_t i = 0; i < a.labels.size(); ++i) {
        append_csv_line(a_lines, "", pass, a.labels[i], labels, texts);
        append_csv_line(b_lines, "", pass, b.labels[i], labels, texts);
      }
      EXPECT_EQ(a_lines, b_lines);
      EXPECT_EQ(a.overflow_max_px, b.overflow_max_px);
      EXPECT_EQ(a.vertical_drift_max_px, b.vertical_drift_max_px);
      EXPECT_EQ(a.vertical_drift_sum_px, b.vertical_drift_sum_px);
      EXPECT_EQ(a.drift_histogram, b.drift_histogram);
      // The explanations of moved breaks must read the same too.
      for (size_t i = 0; i < a.labels.size(); ++i) {
        if (!a.labels[i].reason) continue;
        EXPECT_EQ(explain(*a.labels[i].reason, pass), explain(*b.labels[i].reason, pass));
      }
    }
  }
}

TEST(ExplorePass, ARowTooWideAtTheReferenceIsNotAnOverflowOfReusedBreaks) {
  // Without the slack, "accelerometer," at 16 points is wider than 102 points: the row that
  // holds it sticks out at 100 % already.
  const std::vector<Label> labels = {
      {"Sensor fusion: accelerometer, gyroscope and magnetometer", 102.0f, 16.0f},
      {"short words only here", 200.0f, 14.0f},
      {"no wrap at all", std::nullopt, 14.0f},
  };
  // The unrounded variant has no slack, so the long word's row is too wide even at 100 %.
  Layouter layouter(Hinting::Off, find_variant("unrounded")->settings);
  ReferenceSide side(labels, layouter);
  for (float zoom : {0.5f, 1.0f, 3.0f}) {
    SCOPED_TRACE(zoom);
    // Whatever the zoom, only the first label is too wide at the reference; the second fits its
    // 200 and the third has no wrap width.
    const PassOutcome outcome = whole_pass(labels, side, layouter, {zoom, 1.0f}, false);
    EXPECT_EQ(outcome.too_wide_at_reference, 1);
    EXPECT_TRUE(outcome.labels[0].too_wide_at_reference);
    EXPECT_FALSE(outcome.labels[1].too_wide_at_reference);
    EXPECT_FALSE(outcome.labels[2].too_wide_at_reference);
    // Its other rows still count; the word that is too wide anyway does not.
    ASSERT_TRUE(outcome.labels[0].overflow);
    EXPECT_LE(*outcome.labels[0].overflow, 1.0) << "only rows that fit at 100 % are measured";
    // That row is left out, so the label overflows by at most 1 and is the only one counted as
    // overflowing.
    EXPECT_EQ(outcome.overflowing, *outcome.labels[0].overflow > 0 ? 1 : 0);
  }
}

// Rows sit on each layout's own pixel grid, so their tops wander from the scaled reference tops as
// the rows go down; at the reference scale they are where they were.
TEST(ExplorePass, RowTopsAreMeasuredAgainstTheScaledReferenceTops) {
  const std::vector<Label> labels = {
      {"Sensor fusion: accelerometer, gyroscope and magnetometer feed an extended Kalman filter "
       "whose covariance is re-seeded on every calibration.",
       63.0f, 16.0f},
      {"no wrap at all", std::nullopt, 14.0f},
  };
  // Default settings; the label at 63 wraps into more than ten rows, enough for the tops to
  // wander.
  Layouter layouter(Hinting::Off);
  ReferenceSide side(labels, layouter);
  const std::vector<Row>& reference = side.layouts()[0];
  ASSERT_GT(reference.size(), 10u);
  struct Case {
    Pass pass;
    bool rows_wander;
  };
  for (const Case& c :
       {Case{{1.0f, 1.0f}, false}, Case{{4.0f, 2.0f}, true}, Case{{0.67f, 1.25f}, true}}) {
    SCOPED_TRACE(pass_name(c.pass));
    const PassOutcome outcome = whole_pass(labels, side, layouter, c.pass, true);
    // The tops of a fresh layout of the same label, row by row.
    Layouter fresh(Hinting::Off);
    const std::vector<Row> zoomed = fresh.lay(labels[0], c.pass.zoom, c.pass.pixel_ratio);
    double largest = 0.0, first = 0.0;
    for (size_t r = 0; r < std::min(zoomed.size(), reference.size()); ++r) {
      // Each row's offset is its top's distance from the reference top scaled by the zoom, turned
      // into device pixels by the pixel ratio; the label's vertical drift is the largest offset.
      const double off =
          std::fabs(zoomed[r].top - reference[r].top * static_cast<double>(c.pass.zoom)) *
          static_cast<double>(c.pass.pixel_ratio);
      if (r == 0) first = off;
      largest = std::max(largest, off);
    }
    ASSERT_TRUE(outcome.labels[0].vertical_drift_px);
    EXPECT_EQ(*outcome.labels[0].vertical_drift_px, largest);
    EXPECT_FALSE(outcome.labels[1].vertical_drift_px) << "a label without wrap width";
    EXPECT_EQ(outcome.vertical_drift_max_px, largest);
    EXPECT_LE(outcome.vertical_drift_mean_px(), outcome.vertical_drift_max_px);
    // At zoom 1 and pixel ratio 1 nothing drifts; at the other passes the largest drift lies
    // beyond the first row's.
    EXPECT_EQ(largest > first, c.rows_wander);
    EXPECT_EQ(largest > 0.0, c.rows_wander);
  }
}

TEST(ReferenceMargins, ShortfallIsTheNextWordsNeedAndEndsWithTheParagraph) {
  Layouter reference(Hinting::Off);
  // A wrap width of 70 gives a limit of 70.5 under the default settings, and the newline starts a
  // second paragraph, "steps", laid out as the last row.
  const Label label{"tolerance while the load\nsteps", 70.0f, 12.0f};
  const std::vector<Row> reference_rows = reference.lay(label, 1.0f, 1.0f);
  ASSERT_GE(reference_rows.size(), 3u);
  // reference_margins gives a row's room, the limit minus its width, and its shortfall, how far
  // the row would pass the limit had it taken the next row's first word.
  const Margins first = reference_margins(label, reference_rows, 0, reference);
  EXPECT_EQ(first.room, 70.5 - reference_rows[0].width);
  // The row with the next word laid out alone.
  Label taken{reference_rows[0].text + std::string(first_word(reference_rows[1].text)),
              std::nullopt, 12.0f};
  EXPECT_EQ(first.shortfall, reference.lay(taken, 1.0f, 1.0f).front().width - 70.5);
  EXPECT_GT(first.shortfall, 0.0);
  // The last row of the first paragraph has no next word to take.
  const size_t last = reference_rows.size() - 2;
  EXPECT_EQ(reference_margins(label, reference_rows, last, reference).shortfall, kInf);
  // The second paragraph's only row ends the label, and its shortfall is infinite as well.
  EXPECT_EQ(reference_margins(label, reference_rows, last + 1, reference).shortfall, kInf);
}

// The recorded scene under the variants that change the wrapping rules: which keep every break at
// every pass of both presets, measured rather than assumed.
TEST(Variants, OnTheRecordedSceneOnlyAScalingLimitKeepsEveryBreak) {
  // labels() is the recorded scene; the passes take every zoom at every pixel ratio of the
  // experiment preset and of the displays preset built from it.
  const std::vector<Label> corpus = labels();
  ExploreOptions displays = experiment_preset();
  apply_displays_preset(displays);
  std::vector<Pass> passes;
  for (const ExploreOptions& preset : {experiment_preset(), displays}) {
    for (float ratio : preset.pixel_ratios) {
      for (float zoom : preset.zooms) passes.push_back({zoom, ratio});
    }
  }
  struct Case {
    const char* variant;
    bool keeps_every_break;  // at every pass of 25 % and above
  };
  const Case cases[] = {
      {"measured", false},
      {"hung-spaces", false},
      {"exact-limit", true},
      {"scale-true", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    Layouter layouter(Hinting::Off, find_variant(c.variant)->settings);
    ReferenceSide side(corpus, layouter);
    int32_t moved = 0;
    for (const Pass& pass : passes) {
      // Zooms below 25 % are skipped, for both counting and checking.
      if (pass.zoom < 0.25f) continue;
      const PassOutcome outcome = whole_pass(corpus, side, layouter, pass, true);
      moved += outcome.stats.wraps_differ;
      if (c.keeps_every_break) {
        EXPECT_EQ(outcome.stats.wraps_differ, 0) << pass_name(pass);
      }
    }
    // measured and hung-spaces must move at least one break over all passes; exact-limit and
    // scale-true move none.
    EXPECT_EQ(moved == 0, c.keeps_every_break) << moved << " moved breaks";
  }
}

// A row whose overflowing glyph is a space: the contract's rules break before it and start the
// next row with it; hung spaces keep the row and its words.
TEST(Variants, HungSpacesNeverStartARowWithWhiteSpace) {
  const Label label{"an extended Kalman filter with tuning", 60.0f, 14.0f};
  for (const char* name : {"measured", "hung-spaces", "scale-true"}) {
    SCOPED_TRACE(name);
    const Variant& variant = *find_variant(name);
    Layouter layouter(Hinting::Off, variant.settings);
    size_t starting_with_space = 0;
    // The width sweeps from 20 to 200 in steps of 0.25, 721 layouts, each counting later rows that
    // begin with a space.
    for (float width = 20.0f; width <= 200.0f; width += 0.25f) {
      const std::vector<Row> rows = layouter.lay(Label{label.text, width, 14.0f}, 1.0f, 1.0f);
      for (size_t r = 1; r < rows.size(); ++r) starting_with_space += rows[r].text.starts_with(' ');
    }
    // No row starts with a space exactly when the variant hangs trailing spaces.
    EXPECT_EQ(starting_with_space == 0, variant.settings.hang_trailing_spaces)
        << starting_with_space << " rows start with a space";
  }
}

}  // namespace
}  // namespace text_export_spike::explore
