/*
 * Puts the run's numbers into sentences for the report. explain says why one label's row changed
 * at a pass, from its BreakReason's margins, drift and limit shift. Where the engine's
 * paragraph-level reach tells another story, it adds the engine's own numbers. recommend totals
 * every variant over the summary's modes and peer agreements and picks one by fewest moved breaks,
 * then fewest overflows, then most peer agreement, then table order; recommendation_text words
 * that pick. peer_sentence and web_engine_sentence sum up how each peer, and the web engines among
 * themselves, break the wrapped labels.
 */
#include "text_export_explore/explain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>

#include "format.h"

namespace text_export_spike::explore {
namespace {

// Short decimals for a sentence: two decimals from 1 point on, three significant digits below.
std::string points(double value) {
  char buffer[32];
  // The magnitude is printed with its sign dropped, so each caller names the direction in words
  // ("less", "closer", "short").
  const double magnitude = std::fabs(value);
  std::snprintf(buffer, sizeof buffer, magnitude >= 1.0 || magnitude == 0.0 ? "%.2f" : "%.2g",
                magnitude);
  return buffer;
}

std::string capitalized(std::string_view name) {
  std::string out(name);
  // Only an ASCII lowercase first byte is raised. Any other first character stays as it is.
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

// How the command line names an engine, as a sentence shows it.
std::string shown_name(std::string_view name) {
  // "webkit" takes its own capitals; any other engine name only has its first letter raised.
  return name == "webkit" ? "WebKit" : capitalized(name);
}

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& items) {
  // ["1", "2", "3"] gives "1, 2 and 3"; a single item stands alone, and an empty list gives "".
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    out += i == 0 ? "" : i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// The ratios the peer was not measured at, as a sentence; "" when none.
std::string skipped_sentence(const PeerSummary& peer) {
  // Each sentence starts with a space, so the result can be appended straight after a sentence
  // that ends with a full stop.
  std::string text;
  for (const SkippedRatio& skipped : peer.skipped) {
    text += ' ';
    text += shown_name(peer.name);
    text += " was not measured at pixel ratio ";
    text += detail::number(skipped.pixel_ratio);
    text += ": ";
    text += skipped.why;
    text += '.';
  }
  return text;
}

}  // namespace

std::string explain(const BreakReason& reason, const Pass& pass) {
  const RowChange& change = reason.change;
  // Rows are named 1-based: change.row 0 is "row 1".
  const std::string row = "row " + std::to_string(change.row + 1);
  const std::string at = pass_name(pass);
  const double zoom = pass.zoom;

  // How the row and the limit moved against each other, for the two kinds that have margins.
  std::string movement = "there it measures " + points(reason.drift) + " pt " +
                         (reason.drift < 0 ? "less" : "more") + " than its scaled reference";
  // A limit shift under 1/1024 pt is not mentioned at all.
  if (std::fabs(reason.limit_shift) >= 1.0 / 1024) {
    movement += " and the wrap limit lies " + points(reason.limit_shift) + " pt " +
                (reason.limit_shift < 0 ? "closer" : "further out") + " than the scaled one (" +
                (reason.slack ? "it is rounded to whole points, and the slack is not scaled)"
                              : "it is rounded to whole points)");
  }

  // The sentence's verdict is the sum of the numbers it prints, each at the pass's scale. Room and
  // drift come from the row's width and the row alone; the engine decided on the paragraph's pixel
  // grid. Where the row reaches there otherwise than those add up to (or they would tell another
  // move), the sentence prints that reach and the difference, and the verdict is the engine's.
  const auto scaled = [&](double value) { return points(value * zoom) + " pt scaled to " + at; };
  // Without a finite reach and limit from the engine, only the row-alone numbers are printed.
  const bool decided = std::isfinite(reason.reach) && std::isfinite(reason.limit);
  // `alone`: the margin the printed numbers add up to, positive for room; the engine's is the
  // limit less the reach. Empty when the paragraph's grid changes nothing worth printing.
  const auto inside = [&](double alone, std::string_view what) -> std::optional<std::string> {
    if (!decided) return std::nullopt;
    // Example: limit 100, alone 2 and reach 99 give further = 98 - 99 = -1: in its paragraph the
    // row reaches 1 pt further than alone, and the engine's margin is 1.
    const double further = (reason.limit - alone) - reason.reach;  // negative: reaches further
    const double engine = reason.limit - reason.reach;
    // Nothing is added when the two reaches differ by under 1/1024 pt and both margins lie on the
    // same side of zero.
    if (std::fabs(further) < 1.0 / 1024 && (alone < 0) == (engine < 0)) return std::nullopt;
    return "; inside its paragraph at " + at + ", where the engine decides, " + std::string(what) +
           " reaches " + points(reason.reach) + " pt from its start, " + points(further) + " pt " +
           (further < 0 ? "more" : "less") + " than alone";
  };
  switch (change.kind) {
    case RowChange::Kind::WordsDown: {
      // A margin at or below zero is the engine's own rounding showing: the row's width rounds to
      // past the limit, yet the engine kept it there.
      const double room = reason.margins.room;
      const std::string had =
          room > 0 ? row + " had " + points(room) + " pt of room at 100 %, " + scaled(room)
                   : row + " had no room left at 100 % (its width reaches " + points(room) +
                         " pt past the limit, " + scaled(room) + ")";
      // Room scaled to the pass, plus the limit's shift, less the drift. For example, room 0.4 at
      // zoom 2 is 0.8, with limit_shift -0.5 and drift 0.6 this gives alone = -0.3, which "leaves
      // it 0.3 pt short".
      const double alone = room * zoom + reason.limit_shift - reason.drift;
      const auto margin = [](double left) {
        return left < 0 ? "leaves it " + points(left) + " pt short"
                        : "would leave " + points(left) + " pt of room";
      };
      std::string verdict = ", which " + margin(alone);
      if (const auto paragraph = inside(alone, "the row")) {
        verdict += " alone" + *paragraph + ", which " + margin(reason.limit - reason.reach);
      }
      // The moved words go to the next row: row index + 2 in 1-based terms.
      return had + "; " + movement + verdict + ", so '" + change.moved + "' moves down to row " +
             std::to_string(change.row + 2) + ".";
    }
    case RowChange::Kind::WordsUp: {
      // The word named is the first word of the moved text, without its trailing white space.
      const std::string word(trim_trailing_white_space(first_word(change.moved)));
      const double shortfall = reason.margins.shortfall;
      const std::string moves = ", so '" + change.moved + "' moves up to " + row + ".";
      // An infinite shortfall means the row had no following word at 100 %, so there is no margin
      // to print.
      if (!std::isfinite(shortfall)) {
        return row + " ended its paragraph at 100 %; " + movement + moves;
      }
      const std::string was = shortfall > 0
                                  ? row + " was " + points(shortfall) + " pt short of taking '" +
                                        word + "' at 100 %, " + scaled(shortfall)
                                  : row + " was right at the limit for taking '" + word +
                                        "' at 100 % (alone, " + points(shortfall) +
                                        " pt under it, " + scaled(shortfall) + ")";
      // Positive means the row is still short. For example, shortfall 0.2 at zoom 3 is 0.6, with
      // limit_shift 0.5 and drift -0.4 this gives need = -0.3, which leaves the word 0.3 pt to
      // spare. `inside` is given -need because it takes room as positive.
      const double need = shortfall * zoom - reason.limit_shift + reason.drift;
      const auto margin = [&](double needed) {
        return needed <= 0 ? "leaves '" + word + "' " + points(needed) + " pt to spare"
                           : "would still leave '" + word + "' " + points(needed) + " pt short";
      };
      std::string verdict = ", which " + margin(need);
      if (const auto paragraph = inside(-need, "the row with '" + word + "'")) {
        verdict += " alone" + *paragraph + ", which " + margin(reason.reach - reason.limit);
      }
      return was + "; " + movement + verdict + moves;
    }
    case RowChange::Kind::TrailingSpace:
      return row + " keeps its words at " + at +
             "; only the white space at its end differs, and rows are compared with it.";
    case RowChange::Kind::Other:
      break;
  }
  return row + " is laid out differently at " + at +
         ": the rows no longer start at the same characters.";
}

// Each variant's moved and overflowing counts are summed over both hinting modes and every pass.
// label_passes adds the wrapped label count once per pass in each mode. Peer agreement is then
// added to the same per-variant totals.
Recommendation recommend(const ExploreSummary& summary) {
  struct Totals {
    int64_t moved = 0, overflowing = 0, label_passes = 0;
    double overflow_max_px = 0.0;
    int64_t agreement = 0, agreement_of = 0;
  };
  std::map<const Variant*, Totals> totals;
  for (const ModeSummary& mode : summary.modes) {
    Totals& t = totals[mode.variant];
    for (const PassSummary& pass : mode.passes) {
      t.moved += pass.stats.wraps_differ;
      t.overflowing += pass.overflowing;
      t.label_passes += static_cast<int64_t>(summary.wrapped);
      t.overflow_max_px = std::max(t.overflow_max_px, pass.overflow_max_px);
    }
  }
  Recommendation r;
  for (const PeerSummary& peer : summary.peers) {
    r.peers.push_back(peer.name);
    for (const PeerAgreement& a : peer.agreement) {
      // This may create totals for a variant with no passes. Its label_passes stays 0, and the
      // loop below skips it.
      Totals& t = totals[a.variant];
      t.agreement += a.identical;
      t.agreement_of += static_cast<int64_t>(peer.wrapped);
    }
  }
  // Those that keep the most breaks, in table order.
  std::vector<const Variant*> best;
  const Totals* best_totals = nullptr;
  // Walking kVariants keeps `best` in table order. A strictly better variant resets the list, and
  // the equality test below then adds that variant back as its first member.
  for (const Variant& variant : kVariants) {
    const auto found = totals.find(&variant);
    if (found == totals.end() || found->second.label_passes == 0) continue;
    const Totals& t = found->second;
    if (is_measured(variant)) {
      r.measured_moved = t.moved;
      r.measured_overflowing = t.overflowing;
      r.measured_overflow_max_px = t.overflow_max_px;
    }
    if (best_totals == nullptr || t.moved < best_totals->moved ||
        (t.moved == best_totals->moved && t.overflowing < best_totals->overflowing)) {
      best.clear();
      best_totals = &t;
    }
    if (t.moved == best_totals->moved && t.overflowing == best_totals->overflowing) {
      best.push_back(&variant);
    }
  }
  if (best.empty()) return r;
  // Among equals, the receiving side decides where peers ran; the first in the table otherwise.
  const Variant* chosen = best.front();
  for (const Variant* variant : best) {
    if (totals[variant].agreement > totals[chosen].agreement) chosen = variant;
  }
  const bool shared = std::any_of(best.begin(), best.end(), [&](const Variant* v) {
    return v != chosen && totals[v].agreement == totals[chosen].agreement;
  });
  // For example, with best {A, B}, agreements 5 and 7 and peers present, B is chosen
  // ByReceivingSide. With 7 and 7, A is chosen ByTableOrder.
  r.decided = best.size() == 1            ? Recommendation::Decided::Alone
              : r.peers.empty() || shared ? Recommendation::Decided::ByTableOrder
                                          : Recommendation::Decided::ByReceivingSide;
  r.variant = chosen;
  const Totals& t = totals[chosen];
  r.moved = t.moved;
  r.overflowing = t.overflowing;
  r.label_passes = t.label_passes;
  r.agreement = t.agreement;
  r.agreement_of = t.agreement_of;
  for (const Variant* variant : best) {
    if (variant == chosen) continue;
    r.ties.push_back(variant);
    r.tie_agreement.push_back(totals[variant].agreement);
  }
  return r;
}

std::string recommendation_rule() {
  return "Rule: fewest wrapped label-passes whose breaks move, then fewest whose reused breaks "
         "overflow by " +
         detail::fixed(kOverflowThresholdPx, 6) +
         " px (1/64 px) or more; among variants equal on both, where peers ran, most wrapped "
         "labels whose rows at 100 % are the peers' rows; then the variants table's order.";
}

namespace {

std::string named_with_options(const Variant& variant) {
  return std::string(variant.name) + " (" + engine_options_text(variant.settings) + ")";
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    text += i == 0 ? "" : i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

}  // namespace

std::string recommendation_text(const Recommendation& r) {
  // A null variant means no variant had any wrapped label-passes.
  if (r.variant == nullptr) return "No wrapped label was laid out: there is nothing to recommend.";
  const std::string name(r.variant->name);
  std::string text;
  if (r.moved == 0) {
    text = "Re-wrap with " + named_with_options(*r.variant) +
           ": it keeps every break at every pass (0 of " + std::to_string(r.label_passes) +
           " wrapped label-passes moved)";
  } else {
    text = named_with_options(*r.variant) + " keeps the most breaks, yet " +
           std::to_string(r.moved) + " of " + std::to_string(r.label_passes) +
           " wrapped label-passes still move: no variant makes a naive re-wrap safe here";
  }
  text += r.overflowing == 0 ? ", and its reused breaks never overflow."
                             : "; its reused breaks overflow in " + std::to_string(r.overflowing) +
                                   " label-passes.";
  if (!r.ties.empty()) {
    std::vector<std::string> tied;
    for (const Variant* variant : r.ties) tied.push_back(named_with_options(*variant));
    text.append(" ").append(joined(tied));
    text += r.ties.size() == 1 ? " ties" : " tie";
    text += " with it: as many label-passes move and overflow.";
  }
  if (!r.peers.empty()) {
    text += " At 100 %, its rows are the rows of " + joined(r.peers) + " in " +
            std::to_string(r.agreement) + " of " + std::to_string(r.agreement_of) +
            " wrapped labels (each peer, both hinting modes)";
    // Each tied variant's agreement follows the chosen one's, in the order of r.ties.
    for (size_t i = 0; i < r.ties.size(); ++i) {
      text += std::string(i == 0 ? "; " : ", ") + std::string(r.ties[i]->name) + "'s in " +
              std::to_string(r.tie_agreement[i]);
    }
    text += ".";
  }
  if (r.decided == Recommendation::Decided::ByReceivingSide) {
    text += " The receiving side breaks the tie: " + name + " agrees with it most.";
  } else if (r.decided == Recommendation::Decided::ByTableOrder) {
    text += r.peers.empty()
                ? " Without peers (--peers) nothing breaks the tie: " + name +
                      " comes first in the variants table."
                : " The receiving side does not break the tie: " + name +
                      " comes first in the variants table of those it agrees with most.";
  }
  // The measured variant's numbers are added only when another variant was chosen. They stay 0 if
  // measured had no label-passes.
  if (!is_measured(*r.variant)) {
    text +=
        " With the experiment's options as they are (measured), a naive re-wrap moves " +
        std::to_string(r.measured_moved) + " breaks, and keeping the reference breaks " +
        (r.measured_overflowing == 0 ? std::string("never overflows.")
                                     : "overflows in " + std::to_string(r.measured_overflowing) +
                                           " label-passes, by at most " +
                                           detail::fixed(r.measured_overflow_max_px, 2) + " px.");
  }
  return text + " " + recommendation_rule();
}

std::string peer_sentence(const PeerSummary& peer, const ExploreSummary& summary) {
  const std::string name = shown_name(peer.name);
  const int64_t wrapped = static_cast<int64_t>(peer.wrapped);
  if (wrapped == 0) {
    return name + " had no wrapped label to lay out: there is nothing to compare." +
           skipped_sentence(peer);
  }
  // The 100 % comparison is taken only from the agreement with measured at hinting Off; without
  // one, that sentence is left out.
  const auto agreement = std::find_if(peer.agreement.begin(), peer.agreement.end(), [](auto& a) {
    return is_measured(*a.variant) && a.hinting == Hinting::Off;
  });
  std::string text;
  if (agreement != peer.agreement.end()) {
    text = "At 100 %, " + name + " breaks " + std::to_string(wrapped - agreement->identical) +
           " of " + std::to_string(wrapped) + " wrapped labels into other rows than measured (" +
           std::to_string(agreement->same_row_count) + " have as many rows, " +
           std::to_string(agreement->same_first_row) + " the same first row). ";
  }
  int64_t moved = 0, overflowing = 0;
  const PeerPass* worst = nullptr;
  for (const PeerPass& pass : peer.passes) {
    moved += pass.wraps_differ;
    overflowing += pass.overflowing;
    // `worst` ends on the first pass with the largest overflow among those that overflow. Whenever
    // the sum below is non-zero, some pass overflowed, so `worst` is set where it is read.
    if (pass.overflowing && (!worst || pass.overflow_max_px > worst->overflow_max_px)) {
      worst = &pass;
    }
  }
  const size_t labels_over = peer.labels_overflowing;
  // Overflows of labels whose numbers describe the missing-glyph box, not the peer's glyphs.
  const size_t labels_over_missing = peer.labels_overflowing_missing;
  // Label-passes count each wrapped label once per peer pass: 40 wrapped labels over 6 passes give
  // 240.
  const int64_t label_passes = wrapped * static_cast<int64_t>(peer.passes.size());
  const std::string of = " of " + std::to_string(label_passes) + " wrapped label-passes";
  text += moved == 0
              ? "Re-wrapped at every pass, " + name + " keeps its own 100 % rows in all" + of + "; "
              : "Re-wrapped at each pass, " + name +
                    " moves breaks against its own 100 % rows in " + std::to_string(moved) + of +
                    "; ";
  if (overflowing == 0) {
    text += "our rows (measured), kept as they are, fit their scaled wrap width in " + name +
            " at every pass: keeping our breaks is safe there.";
  } else {
    text += "our rows (measured), kept as they are, overflow their scaled wrap width in " + name +
            " in " + std::to_string(overflowing) + of + " (" + std::to_string(labels_over) +
            (labels_over == 1 ? " label" : " labels");
    if (labels_over_missing != 0) {
      text += ", " + std::to_string(labels_over_missing) + " of them holding" +
              " characters no font has, where our rows measure the missing-glyph box";
    }
    const size_t worst_label = worst->overflow_max_label;
    text += "), by at most " + detail::fixed(worst->overflow_max_px, 2) + " px (label " +
            std::to_string(worst_label) + " at " + pass_name(worst->pass) +
            (missing_in(summary, worst_label) != nullptr
                 ? ", an overflow that comes from characters no font has"
                 : "") +
            "): keeping our breaks is not safe there without wider boxes";
    // The peer's overflows are weighed against its own moved breaks over the same label-passes.
    text += overflowing < moved    ? ", yet it fails in fewer label-passes than its own re-wrap "
                                     "moves breaks."
            : overflowing == moved ? ", and it fails in as many label-passes as its own re-wrap "
                                     "moves breaks."
                                   : ", and it fails in more label-passes than its own re-wrap "
                                     "moves breaks.";
  }
  return text + skipped_sentence(peer);
}

std::string web_engine_sentence(const WebEngineAgreement& agreement,
                                const std::vector<RunKey>& ours) {
  std::vector<std::string> names;
  for (const std::string& engine : agreement.engines) names.push_back(shown_name(engine));
  const std::string engines = listed(names);
  if (agreement.wrapped == 0) return engines + " had no wrapped label to lay out.";
  std::string text = "At 100 %, " + engines + " break " + std::to_string(agreement.alike) + " of " +
                     std::to_string(agreement.wrapped) + " wrapped labels alike";
  if (agreement.split.empty()) {
    text += ".";
  } else {
    constexpr size_t kNamed = 5;
    std::vector<std::string> labels;
    // At most five split labels are named and the rest are counted. Seven splits give "labels a,
    // b, c, d, e and 2 more".
    for (size_t i = 0; i < agreement.split.size() && i < kNamed; ++i) {
      labels.push_back(std::to_string(agreement.split[i]));
    }
    if (agreement.split.size() > kNamed) {
      labels.push_back(std::to_string(agreement.split.size() - kNamed) + " more");
    }
    text += "; " + std::to_string(agreement.split.size()) +
            (agreement.split.size() == 1 ? " splits them (label " : " split them (labels ") +
            listed(labels) + ").";
  }
  // An index past `ours` means there is no variant to name, and the sentence stops here.
  if (agreement.most_agreeing < ours.size()) {
    const RunKey& best = ours[agreement.most_agreeing];
    // Each wrapped label counts once per engine: 30 labels with 2 engines give 60 pairs.
    const int64_t pairs = int64_t{agreement.wrapped} * static_cast<int64_t>(names.size());
    const int32_t most = agreement.agreeing[agreement.most_agreeing];
    // The other variants with the same count, not counting the one named.
    const auto tied = std::count(agreement.agreeing.begin(), agreement.agreeing.end(), most) - 1;
    text += " Of our variants, " + std::string(best.variant->name) + " with hinting " +
            std::string(to_string(best.hinting)) +
            (tied == 0 ? " agrees with them most: "
                       : " and " + std::to_string(tied) + (tied == 1 ? " other" : " others") +
                             " agree with them most: ") +
            std::to_string(most) + " of " + std::to_string(pairs) + " label-engine pairs have " +
            (tied == 0 ? "its" : "their") + " rows.";
  }
  return text;
}

}  // namespace text_export_spike::explore
