/*
 * Tests that explain() turns a BreakReason and a Pass into a sentence whose printed numbers add up
 * to the move it states, and that recommend() picks a variant from a run's summary. The first test
 * checks exact sentences built from hand-made reasons. Two more run whole_pass over the recorded
 * corpus for each variant, hinting mode and pass. They read each sentence back through
 * read_arithmetic(), which uses printed() for each number's value and precision, and check the sum
 * against the stated margin and the paragraph reach against an unwrapped layout. The
 * recommendation tests build synthetic summaries and check the winner, the ties, the text,
 * summary.json and the HTML order.
 */
#include "text_export_explore/explain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "text/layout.h"
#include "text_export_explore/json.h"
#include "text_export_explore/page.h"
#include "text_export_spike/corpus.h"
#include "text_export_spike/sweep.h"
#include "whole_pass.h"

namespace text_export_spike::explore {
namespace {

using namespace std::string_literals;

// Used as the shortfall of a row that ended its paragraph: explain() then prints no shortfall, and
// the scene test skips such WordsUp reasons because there is no arithmetic to read back.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The cases chain one fixture into the next by copying, so each variant only overrides the fields
// its sentence depends on; the numbers are binary fractions so the printed roundings below are
// exact to trace.
TEST(Explain, SaysHowFarTheRowMovedAgainstItsMarginsInOneSentence) {
  struct Case {
    const char* name;
    BreakReason reason;
    Pass pass;
    std::string sentence;
  };
  BreakReason down;
  down.change = RowChange{1, RowChange::Kind::WordsDown, "tolerance"};
  // Worked for zoom 0.1: room 0.3125 scales to 0.03125 ("0.031"), and measuring 0.0390625 more
  // leaves 0.03125 - 0.0390625 = -0.0078125, printed "0.0078 pt short".
  down.margins = Margins{0.3125, 4.0};
  down.drift = 0.0390625;
  down.limit_shift = 0.0;
  // The engine's own reach adds nothing worth printing here.
  down.limit = 50.0;
  // The reach lies 0.0078125 past the limit of 50, the same shortfall the row alone gives, so the
  // sentence needs no paragraph clause.
  down.reach = 50.0078125;
  BreakReason up = down;
  // Row index 2 prints as "row 3": explain() shows row indices one higher.
  up.change = RowChange{2, RowChange::Kind::WordsUp, "to full"};
  up.margins = Margins{3.0, 0.0625};
  up.drift = -0.0078125;
  // Worked at zoom 0.25: shortfall 0.0625 scales to 0.015625, and measuring 0.0078125 less plus a
  // limit 0.375 further out gives -0.015625 + 0.0078125 + 0.375 = 0.3671875, printed "0.37 pt to
  // spare".
  up.limit_shift = 0.375;
  up.limit = 80.0;
  up.reach = 79.6328125;
  BreakReason at_limit = up;
  // A negative shortfall means the row was under the limit; together with slack false, the
  // sentence says "right at the limit" and drops the slack remark, giving 0.015625 + 0.0078125 +
  // 0.375 = 0.3984375, printed "0.4".
  at_limit.margins.shortfall = -0.0625;
  at_limit.slack = false;
  at_limit.reach = 79.6015625;
  BreakReason end_of_paragraph = up;
  end_of_paragraph.margins.shortfall = kInf;
  BreakReason no_room = down;
  // Negative room is printed as a distance past the limit: -0.25 × 4 = -1.0, then minus the drift
  // gives 1.0390625, printed "1.04 pt short".
  no_room.margins.room = -0.25;
  no_room.reach = 51.0390625;
  BreakReason room_kept = down;
  // At zoom 2 the row alone has 0.625 - 0.0390625 - 0.5 = 0.0859375 of room, yet the reach
  // 150.03125 against the limit 150 is 0.03125 short. That contradiction is what makes explain()
  // add the paragraph clause, "0.12 pt more than alone" (0.0859375 + 0.03125).
  room_kept.limit_shift = -0.5;
  room_kept.limit = 150.0;
  room_kept.reach = 150.03125;
  BreakReason short_kept = up;
  // At zoom 2 the row alone is 0.125 - 0.0078125 = 0.1171875 short, but the reach 79.9375 leaves
  // 0.0625 to spare against the limit 80; the difference 0.1796875 prints as "0.18 pt less than
  // alone".
  short_kept.limit_shift = 0.0;
  short_kept.reach = 79.9375;
  BreakReason space = down;
  // TrailingSpace and Other sentences use only the row and the pass; the margin fields copied from
  // down are not printed.
  space.change = RowChange{0, RowChange::Kind::TrailingSpace, ""};
  BreakReason other = down;
  other.change = RowChange{3, RowChange::Kind::Other, ""};

  const Case cases[] = {
      {"a word moves down",
       down,
       {0.1f, 1.0f},
       "row 2 had 0.31 pt of room at 100 %, 0.031 pt scaled to 10 % at dpr 1; there it measures "
       "0.039 pt more than its scaled reference, which leaves it 0.0078 pt short, so "
       "'tolerance' moves down to row 3."},
      {"room the row alone keeps",
       room_kept,
       {2.0f, 1.0f},
       "row 2 had 0.31 pt of room at 100 %, 0.62 pt scaled to 200 % at dpr 1; there it measures "
       "0.039 pt more than its scaled reference and the wrap limit lies 0.5 pt closer than the "
       "scaled one (it is rounded to whole points, and the slack is not scaled), which would "
       "leave 0.086 pt of room alone; inside its paragraph at 200 % at dpr 1, where the engine "
       "decides, the row reaches 150.03 pt from its start, 0.12 pt more than alone, which leaves "
       "it 0.031 pt short, so 'tolerance' moves down to row 3."},
      {"words move up as the limit moves out",
       up,
       {0.25f, 2.0f},
       "row 3 was 0.062 pt short of taking 'to' at 100 %, 0.016 pt scaled to 25 % at dpr 2; "
       "there it measures 0.0078 pt less than its scaled reference and the wrap limit lies "
       "0.38 pt further out than the scaled one (it is rounded to whole points, and the slack "
       "is not scaled), which leaves 'to' 0.37 pt to spare, so 'to full' moves up to row 3."},
      {"a shortfall the row alone keeps",
       short_kept,
       {2.0f, 1.0f},
       "row 3 was 0.062 pt short of taking 'to' at 100 %, 0.12 pt scaled to 200 % at dpr 1; "
       "there it measures 0.0078 pt less than its scaled reference, which would still leave 'to' "
       "0.12 pt short alone; inside its paragraph at 200 % at dpr 1, where the engine decides, the "
       "row with 'to' reaches 79.94 pt from its start, 0.18 pt less than alone, which leaves 'to' "
       "0.062 pt to spare, so 'to full' moves up to row 3."},
      {"a shortfall within the engine's rounding",
       at_limit,
       {0.25f, 2.0f},
       "row 3 was right at the limit for taking 'to' at 100 % (alone, 0.062 pt under it, 0.016 pt "
       "scaled to 25 % at dpr 2); there it measures 0.0078 pt less than its scaled reference and "
       "the wrap limit lies 0.38 pt further out than the scaled one (it is rounded to whole "
       "points), which leaves 'to' 0.4 pt to spare, so 'to full' moves up to row 3."},
      {"the row ended its paragraph",
       end_of_paragraph,
       {2.0f, 1.0f},
       "row 3 ended its paragraph at 100 %; there it measures 0.0078 pt less than its scaled "
       "reference and the wrap limit lies 0.38 pt further out than the scaled one (it is rounded "
       "to whole points, and the slack is not scaled), so 'to full' moves up to row 3."},
      {"no room at the reference",
       no_room,
       {4.0f, 1.5f},
       "row 2 had no room left at 100 % (its width reaches 0.25 pt past the limit, 1.00 pt scaled "
       "to 400 % at dpr 1.5); there it measures 0.039 pt more than its scaled reference, which "
       "leaves it 1.04 pt short, so 'tolerance' moves down to row 3."},
      {"trailing white space only",
       space,
       {0.5f, 1.0f},
       "row 1 keeps its words at 50 % at dpr 1; only the white space at its end differs, and "
       "rows are compared with it."},
      {"rows start elsewhere",
       other,
       {0.67f, 1.25f},
       "row 4 is laid out differently at 67 % at dpr 1.25: the rows no longer start at the same "
       "characters."},
  };
  // SCOPED_TRACE names the failing case, since the sentences are otherwise hard to tell apart in
  // the output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(explain(c.reason, c.pass), c.sentence);
  }
}

// The experiment's passes, ratio by ratio.
std::vector<Pass> experiment_passes() {
  // Ratio is the outer loop and zoom the inner, so passes come grouped by device pixel ratio; the
  // count is the product of both table sizes.
  std::vector<Pass> passes;
  for (const float ratio : kPixelRatios) {
    for (const float zoom : kZooms) passes.push_back(Pass{zoom, ratio});
  }
  return passes;
}

// A number a sentence prints, "0.086" or "1.2e-05", and half a unit of its last digit: how far the
// value it stands for may lie from it.
struct Printed {
  double value = 0.0;
  double precision = 0.0;
};

// Precision is half a unit of the last printed digit, scaled by any exponent. For example, "0.086"
// has 3 decimals and scale 0, giving 0.0005; "1.2e-05" has mantissa "1.2", 1 decimal and scale -5,
// giving 5e-07; "79" has no point, giving 0.5. substr with npos keeps the whole text when there is
// no exponent.
Printed printed(const std::string& text) {
  const size_t exponent = text.find_first_of("eE");
  const std::string mantissa = text.substr(0, exponent);
  const size_t point = mantissa.find('.');
  const int decimals =
      point == std::string::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
  const int scale = exponent == std::string::npos ? 0 : std::stoi(text.substr(exponent + 1));
  return {std::stod(text), 0.5 * std::pow(10.0, scale - decimals)};
}

// A sentence's arithmetic as a person checks it: each term it prints with the sign its words give
// (room positive), added up, against the margin it ends on.
struct Arithmetic {
  double sum = 0.0;
  double stated = 0.0;
  // The errors of the printed numbers add up, so the check tolerates their sum rather than any
  // single rounding.
  double precision = 0.0;  // of every printed number together
  bool moves = false;      // the margin it ends on is the move it states
  // Set only when the sentence carries the paragraph clause; it is the printed reach from the
  // row's start, not a margin.
  std::optional<double> reach;
};

// Returns nullopt when the margin clause, the drift clause or every verdict is missing; the shift
// and paragraph clauses are optional terms.
std::optional<Arithmetic> read_arithmetic(const std::string& sentence, bool down) {
  // The character class admits digits, a point, exponents and signs, so "1.2e-05" is captured
  // whole for printed().
  const std::string number = "([0-9.e+-]+) pt";
  // For down, group 1 is room, group 2 is the distance past the limit and group 3 is the scaled
  // value. For up, group 1 is the shortfall and group 2 the scaled value, with the "under it"
  // alternative leaving group 1 unmatched.
  const std::regex margin_re(down ? "(?:had " + number + " of room at 100 %|reaches " + number +
                                        " past the limit), " + number + " scaled"
                                  : "(?:" + number + " short of taking '.*?' at 100 %|under it), " +
                                        number + " scaled");
  const std::regex drift_re("measures " + number + " (more|less) than its scaled reference");
  const std::regex shift_re("lies " + number + " (closer|further out) than the scaled one");
  const std::regex paragraph_re("reaches " + number + " from its start, " + number +
                                " (more|less) than alone");
  const std::regex verdict_re(
      down ? "(?:leaves it " + number + " short|would leave " + number + " of room)"
           : "(?:leaves '.*?' " + number + " to spare|still leave '.*?' " + number + " short)");
  std::smatch margin, drift, shift, paragraph;
  if (!std::regex_search(sentence, margin, margin_re) ||
      !std::regex_search(sentence, drift, drift_re)) {
    return std::nullopt;
  }
  Arithmetic a;
  // Each term adds its signed value to the sum and its half-unit to the precision.
  const auto term = [&](const std::ssub_match& m, double sign) {
    const Printed p = printed(m.str());
    a.sum += sign * p.value;
    a.precision += p.precision;
  };
  // Room at the pass counts up, the shortfall down; whatever lets the row reach further counts
  // down.
  term(margin[3].matched ? margin[3] : margin[2], down == margin[1].matched ? 1.0 : -1.0);
  term(drift[1], drift[2] == "more" ? -1.0 : 1.0);
  // A limit lying closer takes room away, so it is -1; one further out adds room.
  if (std::regex_search(sentence, shift, shift_re)) term(shift[1], shift[2] == "closer" ? -1 : 1);
  if (std::regex_search(sentence, paragraph, paragraph_re)) {
    a.reach = printed(paragraph[1].str()).value;
    // A reach further than alone costs room, hence -1 for "more".
    term(paragraph[2], paragraph[3] == "more" ? -1.0 : 1.0);
  }
  // The last verdict is the one the move follows from: an earlier one is the row alone's.
  std::optional<std::smatch> last;
  // All verdicts are scanned and only the last is kept, since an earlier "would leave" or "still
  // leave" clause belongs to the row alone.
  for (auto it = std::sregex_iterator(sentence.begin(), sentence.end(), verdict_re);
       it != std::sregex_iterator(); ++it) {
    last = *it;
  }
  if (!last) return std::nullopt;
  const std::smatch& verdict = *last;
  // For down, group 2 is "of room"; for up, group 1 is "to spare". Either one means a positive
  // margin.
  const bool room = down ? verdict[2].matched : verdict[1].matched;
  const Printed stated = printed(verdict[1].matched ? verdict[1].str() : verdict[2].str());
  a.stated = room ? stated.value : -stated.value;
  a.precision += stated.precision;
  // The move is confirmed only if the final margin agrees with it: down needs a shortfall, up
  // needs room to spare.
  a.moves = down ? !room : room;
  return a;
}

// Every sentence of the recorded scene, read back as a person reads it: the room (or shortfall) it
// prints at the pass, plus or minus every other number it prints, gives the margin it ends on, to
// the printed precision, and that margin is the move it states. None stops halfway.
TEST(Explain, EverySentenceOfTheRecordedSceneClosesOnTheMoveItStates) {
  // Each variant and hinting mode gets its own layouter and reference side, built once and reused
  // for every pass.
  const std::vector<Label> corpus = labels();
  size_t checked = 0;
  for (const Variant& variant : kVariants) {
    for (const Hinting hinting : kHintingModes) {
      // With sub-pixel placement hinting changes glyph images only: the rows are those of Off.
      if (hinting == Hinting::On && variant.settings.subpixel_placement) continue;
      Layouter layouter(hinting, variant.settings);
      ReferenceSide side(corpus, layouter);
      for (const Pass& pass : experiment_passes()) {
        const PassOutcome outcome = whole_pass(corpus, side, layouter, pass, true);
        for (const LabelOutcome& label : outcome.labels) {
          // Labels whose breaks did not change carry no reason and have no sentence to check.
          if (!label.reason) continue;
          const std::string sentence = explain(*label.reason, pass);
          SCOPED_TRACE(std::string(variant.name) + " hinting " + std::string(to_string(hinting)) +
                       " " + pass_name(pass) + ", label " + std::to_string(label.label) + ": " +
                       sentence);
          // Guards against sentences that name a paragraph difference without printing how much it
          // is.
          EXPECT_EQ(sentence.find("the row measures more than alone"), std::string::npos);
          EXPECT_EQ(sentence.find("the row measures less than alone"), std::string::npos);
          const RowChange::Kind kind = label.reason->change.kind;
          const bool down = kind == RowChange::Kind::WordsDown;
          // Only WordsDown and finite-shortfall WordsUp sentences carry arithmetic; TrailingSpace,
          // Other and end-of-paragraph sentences are skipped.
          if (!down && (kind != RowChange::Kind::WordsUp ||
                        !std::isfinite(label.reason->margins.shortfall))) {
            continue;
          }
          const std::optional<Arithmetic> a = read_arithmetic(sentence, down);
          ASSERT_TRUE(a.has_value());
          EXPECT_NEAR(a->sum, a->stated, a->precision);
          EXPECT_TRUE(a->moves);
          ++checked;
        }
      }
    }
  }
  // Makes sure the loop did not pass vacuously by skipping every sentence.
  EXPECT_GT(checked, 0u);
}

// The characters of `text` before byte `end`.
size_t characters(std::string_view text, size_t end) {
  size_t n = 0;
  for (size_t b = 0; b < end; ++b) n += (static_cast<unsigned char>(text[b]) & 0xC0) != 0x80;
  return n;
}

// On the recorded scene, a break whose numbers, added up on the row alone, tell the opposite move:
// the sentence goes on to where the engine decided, the row inside its paragraph at the pass. Its
// reach is where the paragraph's glyphs put the row's end (within the physical pixel a glyph is
// placed to), the wrap limit less that reach is the margin the sentence ends on, and the move
// follows from it.
TEST(Explain, TheParagraphsGridDecidesWhereTheRowAloneWouldNot) {
  const std::vector<Label> corpus = labels();
  // Three contradicting breaks are enough; the loops stop taking labels once all three are found.
  constexpr size_t kWanted = 3;
  size_t found = 0;
  for (const Variant& variant : kVariants) {
    Layouter layouter(Hinting::Off, variant.settings);
    // A separate layouter serves the unwrapped views, so lay_view on the label without a wrap
    // width does not go through the layouter that wrapped the passes.
    Layouter unwrapped(Hinting::Off, variant.settings);
    ReferenceSide side(corpus, layouter);
    for (float ratio : kPixelRatios) {
      for (float zoom : kZooms) {
        if (found == kWanted) break;
        const Pass pass{zoom, ratio};
        const PassOutcome outcome = whole_pass(corpus, side, layouter, pass, true);
        for (const LabelOutcome& label : outcome.labels) {
          if (!label.reason || found == kWanted) continue;
          const BreakReason& r = *label.reason;
          const bool down = r.change.kind == RowChange::Kind::WordsDown;
          const bool up =
              r.change.kind == RowChange::Kind::WordsUp && std::isfinite(r.margins.shortfall);
          // The margin the row alone gives, room positive, from the run's own numbers.
          const double alone = down ? r.margins.room * zoom + r.limit_shift - r.drift
                                    : -(r.margins.shortfall * zoom - r.limit_shift + r.drift);
          // Only breaks where the row alone points the other way are kept, because only those
          // sentences go on to the paragraph.
          if (!(down && alone >= 0) && !(up && alone < 0)) continue;
          ++found;
          const std::string sentence = explain(r, pass);
          SCOPED_TRACE(std::string(variant.name) + " " + pass_name(pass) + ", label " +
                       std::to_string(label.label) + ": " + sentence);
          const std::optional<Arithmetic> a = read_arithmetic(sentence, down);
          ASSERT_TRUE(a.has_value());
          ASSERT_TRUE(a->reach.has_value());
          EXPECT_TRUE(a->moves);
          // The engine's margin: its limit at the pass less the printed reach.
          const Label& text = corpus[label.label];
          const double limit = layouter.wrap_limit(text, zoom);
          // The printed reach subtracted from the engine's limit must give the stated margin; 0.01
          // is allowed on top of the printed precision.
          EXPECT_NEAR(limit - *a->reach, a->stated, 0.01 + a->precision);
          // Where the paragraph's glyphs put the row's end: the label laid out unwrapped, each
          // paragraph on one row at its own grid.
          const std::vector<Row>& rows = side.rows(label.label);
          size_t begin = 0;
          // Finds the byte offset where the changed row starts by summing earlier rows' texts,
          // stepping over a newline where one paragraph ends and the next begins.
          for (size_t k = 0; k < r.change.row; ++k) {
            begin += rows[k].text.size();
            if (begin < text.text.size() && text.text[begin] == '\n') ++begin;
          }
          size_t end = begin + rows[r.change.row].text.size();
          // For an up move, the row is extended by the next row's first word, capped at the row's
          // length at the pass.
          if (up) {
            end = std::min(end + first_word(rows[r.change.row + 1].text).size(),
                           begin + label.zoomed[r.change.row].text.size());
          }
          // Hung white space reaches nothing.
          while (variant.settings.hang_trailing_spaces && end > begin &&
                 (text.text[end - 1] == ' ' || text.text[end - 1] == '\t')) {
            --end;
          }
          // When begin is 0, rfind only looks at position 0, and the paragraph start is forced to
          // 0 anyway.
          const size_t paragraph = text.text.rfind('\n', begin == 0 ? 0 : begin - 1);
          const size_t paragraph_begin =
              begin == 0 || paragraph == std::string::npos ? 0 : paragraph + 1;
          Label whole = text;
          whole.wrap_width.reset();
          const tamsel::text::Layout& laid = unwrapped.lay_view(whole, zoom, ratio);
          // The unwrapped layout puts each paragraph on one row, so the number of newlines before
          // the row's start is its row index.
          const size_t line =
              static_cast<size_t>(std::count(text.text.begin(), text.text.begin() + begin, '\n'));
          const std::string_view own = std::string_view(text.text).substr(paragraph_begin);
          const size_t first = characters(own, begin - paragraph_begin);
          // `end` is exclusive, so the last character's index is one less; this needs end > begin,
          // which holds for a row with text.
          const size_t last = characters(own, end - paragraph_begin) - 1;
          const tamsel::text::RowGlyphs glyphs = laid.rows[line].glyphs;
          // The span is measured from the first character's x, or from 0 at the paragraph's start,
          // to the far edge of the last glyph.
          const double start = first == 0 ? 0.0 : glyphs[first].x;
          const double end_x = glyphs[last].x + glyphs[last].advance;
          // One physical pixel is 1/ratio points, so glyph placement may shift the end by that
          // much; 0.005 covers the printed rounding.
          EXPECT_NEAR(*a->reach, end_x - start, 1.0 / ratio + 0.005);
        }
      }
    }
  }
  // Fewer than three would mean the corpus no longer produces these contradictions.
  EXPECT_EQ(found, kWanted);
}

// The recommendation follows the numbers: change them and another variant wins.
TEST(Recommendation, FollowsTheRunsNumbers) {
  struct Case {
    const char* name;
    std::vector<std::tuple<const char*, int32_t, int32_t>> modes;  // variant, moved, overflowing
    const char* winner;
    const char* text;
  };
  // In the first case scale-true wins, since exact-limit also moves nothing but overflows once. In
  // the second no variant moves zero, so hung-spaces wins with 3 moved despite 5 overflows,
  // beating scale-true's 4 moved and 0 overflows. In the third the winner is measured itself, so
  // the comparison sentence is dropped.
  const Case cases[] = {
      {"a variant that moves nothing",
       {{"measured", 7, 2}, {"exact-limit", 0, 1}, {"scale-true", 0, 0}},
       "scale-true",
       "Re-wrap with scale-true: it keeps every break at every pass (0 of 40 wrapped label-passes "
       "moved), and its reused breaks never overflow. With the experiment's options as they are "
       "(measured), a naive re-wrap moves 7 breaks, and keeping the reference breaks overflows in "
       "2 label-passes, by at most 1.50 px."},
      {"fewest moved wins over fewest overflows",
       {{"measured", 7, 0}, {"hung-spaces", 3, 5}, {"scale-true", 4, 0}},
       "hung-spaces",
       "hung-spaces keeps the most breaks, yet 3 of 40 wrapped label-passes still move: no "
       "variant makes a naive re-wrap safe here; its reused breaks overflow in 5 label-passes. "
       "With the experiment's options as they are (measured), a naive re-wrap moves 7 breaks, and "
       "keeping the reference breaks never overflows."},
      {"the contract itself",
       {{"measured", 0, 0}, {"whole-pixel", 9, 9}},
       "measured",
       "Re-wrap with measured: it keeps every break at every pass (0 of 40 wrapped label-passes "
       "moved), and its reused breaks never overflow."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExploreSummary summary;
    // This is the "40" that the texts print as the wrapped label-pass total.
    summary.wrapped = 40;
    for (const auto& [name, moved, overflowing] : c.modes) {
      ModeSummary& mode = summary.modes.emplace_back();
      mode.variant = find_variant(name);
      PassSummary& pass = mode.passes.emplace_back();
      pass.stats.wraps_differ = moved;
      pass.overflowing = overflowing;
      // 1.5 is printed as "1.50 px" in the overflow sentence.
      pass.overflow_max_px = overflowing ? 1.5 : 0.0;
    }
    const Recommendation r = recommend(summary);
    ASSERT_NE(r.variant, nullptr);
    EXPECT_EQ(r.variant->name, c.winner);
    // The winner is named with its engine options; the rule closes the text.
    std::string text = c.text;
    // The options are inserted after the winner name's first occurrence, which the expected texts
    // place at the winner's introduction.
    const size_t name = text.find(c.winner);
    text.insert(name + std::string_view(c.winner).size(),
                " (" + engine_options_text(r.variant->settings) + ")");
    EXPECT_EQ(recommendation_text(r), text + " " + recommendation_rule());
    const std::string json = summary_json(summary);
    // An rfind at position 0 is a starts-with check: the JSON must open with the recommendation
    // object.
    EXPECT_EQ(json.rfind("{\n  \"recommendation\": {\"variant\": \""s + c.winner + "\"", 0), 0u)
        << json.substr(0, 120);
    const std::string html = index_html(summary, {});
    EXPECT_LT(html.find("<h2>Recommendation</h2>"), html.find("id=\"experiment\""));
  }
  // With no modes there is nothing to recommend, and the variant is null.
  EXPECT_EQ(recommend(ExploreSummary{}).variant, nullptr);
}

// Variants equal on moved and overflowing label-passes are ties: every one is named, and where
// peers ran, the one whose rows match theirs most at 100 % is recommended, and the text says so.
TEST(Recommendation, NamesItsOptionsAndTiesAndLetsTheReceivingSideBreakATie) {
  struct Case {
    const char* name;
    // Identical rows at 100 % per peer for exact-limit and scale-true (each hinting mode);
    // empty: no peers ran.
    std::vector<std::pair<int32_t, int32_t>> identical;
    const char* winner;
    const char* tie;
    Recommendation::Decided decided;
  };
  const Case cases[] = {
      {"no peers: table order",
       {},
       "exact-limit",
       "scale-true",
       Recommendation::Decided::ByTableOrder},
      {"one peer prefers scale-true",
       {{200, 224}},
       "scale-true",
       "exact-limit",
       Recommendation::Decided::ByReceivingSide},
      {"two peers, summed",
       {{230, 224}, {200, 204}},
       "exact-limit",
       "scale-true",
       Recommendation::Decided::ByReceivingSide},
      {"peers agree equally",
       {{224, 224}},
       "exact-limit",
       "scale-true",
       Recommendation::Decided::ByTableOrder},
  };
  const int32_t wrapped = 241;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExploreSummary summary;
    summary.wrapped = wrapped;
    // measured and hung-spaces move breaks; exact-limit and scale-true tie on both counts.
    for (const auto& [variant, moved, overflowing] :
         {std::tuple{"measured", 76, 1}, std::tuple{"hung-spaces", 13, 0},
          std::tuple{"exact-limit", 0, 0}, std::tuple{"scale-true", 0, 0}}) {
      for (Hinting hinting : kHintingModes) {
        ModeSummary& mode = summary.modes.emplace_back();
        mode.variant = find_variant(variant);
        mode.hinting = hinting;
        PassSummary& pass = mode.passes.emplace_back();
        pass.stats.wraps_differ = moved;
        pass.overflowing = overflowing;
        pass.overflow_max_px = overflowing ? 0.5 : 0.0;
      }
    }
    // Peer totals are summed across peers and hinting modes. For example, "two peers, summed"
    // gives exact (230+200)×2 = 860 and scale (224+204)×2 = 856, so exact-limit wins; "one peer"
    // gives 400 against 448, so scale-true wins.
    int64_t exact = 0, scale = 0;
    for (size_t p = 0; p < c.identical.size(); ++p) {
      PeerSummary& peer = summary.peers.emplace_back();
      peer.name = p == 0 ? "pango" : "chromium";
      peer.wrapped = wrapped;
      for (Hinting hinting : kHintingModes) {
        for (const auto& [variant, identical] :
             {std::pair{"measured", 165}, std::pair{"exact-limit", c.identical[p].first},
              std::pair{"scale-true", c.identical[p].second}}) {
          PeerAgreement& a = peer.agreement.emplace_back();
          a.variant = find_variant(variant);
          a.hinting = hinting;
          a.identical = identical;
        }
        exact += c.identical[p].first;
        scale += c.identical[p].second;
      }
    }
    const Recommendation r = recommend(summary);
    ASSERT_NE(r.variant, nullptr);
    EXPECT_EQ(r.variant->name, c.winner);
    ASSERT_EQ(r.ties.size(), 1u);
    EXPECT_EQ(r.ties[0]->name, c.tie);
    EXPECT_EQ(r.decided, c.decided);
    const bool exact_won = r.variant->name == "exact-limit";
    const std::string text = recommendation_text(r);
    for (const Variant* v : {r.variant, r.ties[0]}) {
      const std::string named =
          std::string(v->name) + " (" + engine_options_text(v->settings) + ")";
      EXPECT_NE(text.find(named), std::string::npos) << named << "\n" << text;
    }
    EXPECT_NE(text.find(std::string(c.tie) + " (" +
                        engine_options_text(find_variant(c.tie)->settings) + ") ties with it"),
              std::string::npos)
        << text;
    if (c.identical.empty()) {
      EXPECT_EQ(text.find("At 100 %"), std::string::npos) << text;
      EXPECT_NE(text.find("Without peers"), std::string::npos) << text;
    } else {
      // The denominator assumes two hinting modes per peer: 241 × 2 × peers, for example 964 with
      // two peers.
      const int64_t of = wrapped * 2 * static_cast<int64_t>(c.identical.size());
      EXPECT_NE(text.find("in " + std::to_string(exact_won ? exact : scale) + " of " +
                          std::to_string(of) + " wrapped labels"),
                std::string::npos)
          << text;
      EXPECT_NE(
          text.find(std::string(c.tie) + "'s in " + std::to_string(exact_won ? scale : exact)),
          std::string::npos)
          << text;
      // The tie-break sentence appears exactly when the totals differ; equal totals fall back to
      // table order.
      EXPECT_EQ(text.find("The receiving side breaks the tie") != std::string::npos, exact != scale)
          << text;
    }
    EXPECT_TRUE(text.ends_with(" " + recommendation_rule()));
    // summary.json carries the same: the options, the ties and how the tie was decided.
    const std::string json = summary_json(summary);
    // The search starts at index 2 to step past the newline after the opening brace, so head is
    // the recommendation line alone.
    const std::string head = json.substr(0, json.find('\n', 2));
    std::string options;
    // Engine options are listed in kEngineOptions order, each read through its member pointer into
    // the winner's settings.
    for (const EngineOption& option : kEngineOptions) {
      options += std::string(options.empty() ? "" : ", ") + "\"" + std::string(option.name) +
                 "\": " + (r.variant->settings.*option.value ? "true" : "false");
    }
    EXPECT_NE(head.find("\"variant\": \""s + c.winner + "\", \"engine_options\": {" + options +
                        "}, \"ties\": [\"" + c.tie + "\"]"),
              std::string::npos)
        << head;
    EXPECT_NE(head.find("\"overflow_threshold_px\": 0.015625"), std::string::npos) << head;
  }
}

}  // namespace
}  // namespace text_export_spike::explore
