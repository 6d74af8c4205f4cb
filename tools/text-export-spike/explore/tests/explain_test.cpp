#include "text_export_explore/explain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "text_export_explore/json.h"
#include "text_export_explore/page.h"
#include "text_export_spike/corpus.h"
#include "text_export_spike/sweep.h"
#include "whole_pass.h"

namespace text_export_spike::explore {
namespace {

using namespace std::string_literals;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Explain, SaysHowFarTheRowMovedAgainstItsMarginsInOneSentence) {
  struct Case {
    const char* name;
    BreakReason reason;
    Pass pass;
    std::string sentence;
  };
  BreakReason down;
  down.change = RowChange{1, RowChange::Kind::WordsDown, "tolerance"};
  down.margins = Margins{0.3125, 4.0};
  down.drift = 0.0390625;
  down.limit_shift = 0.0;
  BreakReason up = down;
  up.change = RowChange{2, RowChange::Kind::WordsUp, "to full"};
  up.margins = Margins{3.0, 0.0625};
  up.drift = -0.0078125;
  up.limit_shift = 0.375;
  BreakReason at_limit = up;
  at_limit.margins.shortfall = -0.0625;
  at_limit.slack = false;
  BreakReason end_of_paragraph = up;
  end_of_paragraph.margins.shortfall = kInf;
  BreakReason no_room = down;
  no_room.margins.room = -0.25;
  BreakReason room_kept = down;
  room_kept.limit_shift = -0.5;
  BreakReason short_kept = up;
  short_kept.limit_shift = 0.0;
  BreakReason space = down;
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
       "leave 0.086 pt of room; inside its paragraph the row measures more than alone, so "
       "'tolerance' moves down to row 3."},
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
       "0.12 pt short; inside its paragraph the row measures less than alone, so 'to full' moves "
       "up to row 3."},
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
       "row 2 had no room left at 100 % (alone it reaches 0.25 pt past the limit, 1.00 pt scaled "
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(explain(c.reason, c.pass), c.sentence);
  }
}

// Every sentence of the recorded scene, read back as a person reads it: the numbers it prints add
// up to the margin it states, and the margin's sign is the move it states.
TEST(Explain, EverySentenceOfTheRecordedSceneAgreesWithItsNumbers) {
  const std::vector<Label> corpus = labels();
  const std::string number = R"(([0-9.e+-]+) pt)";
  const std::regex down_re("(?:had " + number + " of room at 100 %|reaches " + number +
                           " past the limit), " + number + " scaled");
  const std::regex up_re("(?:" + number + " short of taking '.*' at 100 %|under it), " + number +
                         " scaled");
  const std::regex drift_re("measures " + number + " (more|less) than its scaled reference");
  const std::regex shift_re("lies " + number + " (closer|further out) than the scaled one");
  const std::regex down_verdict_re("(?:which leaves it " + number + " short|would leave " + number +
                                   " of room)");
  const std::regex up_verdict_re("(?:which leaves '.*' " + number + " to spare|still leave '.*' " +
                                 number + " short)");
  size_t checked = 0;
  for (const Variant& variant : kVariants) {
    Layouter layouter(Hinting::Off, variant.settings);
    ReferenceSide side(corpus, layouter);
    for (float ratio : kPixelRatios) {
      for (float zoom : kZooms) {
        const Pass pass{zoom, ratio};
        const PassOutcome outcome = whole_pass(corpus, side, layouter, pass, true);
        for (const LabelOutcome& label : outcome.labels) {
          if (!label.reason) continue;
          const RowChange::Kind kind = label.reason->change.kind;
          const bool down = kind == RowChange::Kind::WordsDown;
          if (!down && (kind != RowChange::Kind::WordsUp ||
                        !std::isfinite(label.reason->margins.shortfall))) {
            continue;
          }
          const std::string sentence = explain(*label.reason, pass);
          SCOPED_TRACE(std::string(variant.name) + " " + pass_name(pass) + ": " + sentence);
          std::smatch margin, drift, shift, verdict;
          ASSERT_TRUE(std::regex_search(sentence, margin, down ? down_re : up_re));
          ASSERT_TRUE(std::regex_search(sentence, drift, drift_re));
          ASSERT_TRUE(std::regex_search(sentence, verdict, down ? down_verdict_re : up_verdict_re));
          const auto value = [](const std::ssub_match& m) { return std::stod(m.str()); };
          // Room and shortfall at the pass, signed as the words say.
          const double at_pass = down ? (margin[1].matched ? value(margin[3]) : -value(margin[3]))
                                      : (margin[1].matched ? value(margin[2]) : -value(margin[2]));
          const double row_drift = drift[2] == "more" ? value(drift[1]) : -value(drift[1]);
          double limit_shift = 0.0;
          if (std::regex_search(sentence, shift, shift_re)) {
            limit_shift = shift[2] == "closer" ? -value(shift[1]) : value(shift[1]);
          }
          // The room left (down) or still needed (up), as the sentence states it.
          const double stated = down
                                    ? (verdict[1].matched ? -value(verdict[1]) : value(verdict[2]))
                                    : (verdict[1].matched ? -value(verdict[1]) : value(verdict[2]));
          const double sum =
              down ? at_pass + limit_shift - row_drift : at_pass - limit_shift + row_drift;
          // Each printed number carries two significant digits.
          const double tolerance = 0.01 + 0.05 * (std::fabs(at_pass) + std::fabs(row_drift) +
                                                  std::fabs(limit_shift) + std::fabs(stated));
          // The stated margin carries the sign its words give it, so agreeing with the sum also
          // means the move follows from the printed numbers.
          EXPECT_NEAR(sum, stated, tolerance);
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 0u);
}

// The recommendation follows the numbers: change them and another variant wins.
TEST(Recommendation, FollowsTheRunsNumbers) {
  struct Case {
    const char* name;
    std::vector<std::tuple<const char*, int32_t, int32_t>> modes;  // variant, moved, overflowing
    const char* winner;
    const char* text;
  };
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
    summary.wrapped = 40;
    for (const auto& [name, moved, overflowing] : c.modes) {
      ModeSummary& mode = summary.modes.emplace_back();
      mode.variant = find_variant(name);
      PassSummary& pass = mode.passes.emplace_back();
      pass.stats.wraps_differ = moved;
      pass.overflowing = overflowing;
      pass.overflow_max_px = overflowing ? 1.5 : 0.0;
    }
    const Recommendation r = recommend(summary);
    ASSERT_NE(r.variant, nullptr);
    EXPECT_EQ(r.variant->name, c.winner);
    // The winner is named with its engine options; the rule closes the text.
    std::string text = c.text;
    const size_t name = text.find(c.winner);
    text.insert(name + std::string_view(c.winner).size(),
                " (" + engine_options_text(r.variant->settings) + ")");
    EXPECT_EQ(recommendation_text(r), text + " " + recommendation_rule());
    const std::string json = summary_json(summary);
    EXPECT_EQ(json.rfind("{\n  \"recommendation\": {\"variant\": \""s + c.winner + "\"", 0), 0u)
        << json.substr(0, 120);
    const std::string html = index_html(summary, {});
    EXPECT_LT(html.find("<h2>Recommendation</h2>"), html.find("id=\"experiment\""));
  }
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
      const int64_t of = wrapped * 2 * static_cast<int64_t>(c.identical.size());
      EXPECT_NE(text.find("in " + std::to_string(exact_won ? exact : scale) + " of " +
                          std::to_string(of) + " wrapped labels"),
                std::string::npos)
          << text;
      EXPECT_NE(
          text.find(std::string(c.tie) + "'s in " + std::to_string(exact_won ? scale : exact)),
          std::string::npos)
          << text;
      EXPECT_EQ(text.find("The receiving side breaks the tie") != std::string::npos, exact != scale)
          << text;
    }
    EXPECT_TRUE(text.ends_with(" " + recommendation_rule()));
    // summary.json carries the same: the options, the ties and how the tie was decided.
    const std::string json = summary_json(summary);
    const std::string head = json.substr(0, json.find('\n', 2));
    std::string options;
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
