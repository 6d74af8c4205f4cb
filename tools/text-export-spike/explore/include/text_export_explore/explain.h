#pragma once

// Every sentence the report prints: why a break moved, what the run's numbers recommend, and
// what a peer's numbers mean for an export. Each states only the numbers beside it.
#include <cstdint>
#include <string>
#include <vector>

#include "text_export_explore/measure.h"
#include "text_export_explore/peers.h"
#include "text_export_explore/summary.h"
#include "text_export_explore/variants.h"

namespace text_export_spike::explore {

// Why a break moved at `pass`: one sentence a person reads in one go.
std::string explain(const BreakReason& reason, const Pass& pass);

// What the run's numbers recommend: the variant that keeps the most breaks over every pass and
// hinting mode (fewest moved, then fewest reused-break overflows; the others equal on both are its
// ties), where peers ran the one among them whose rows match theirs most at 100 %, then table
// order; and what keeping the reference breaks costs with the experiment's options as they are.
struct Recommendation {
  // How the variant was chosen among those that keep as many breaks.
  enum class Decided { Alone, ByReceivingSide, ByTableOrder };

  const Variant* variant = nullptr;  // nullptr without wrapped labels or passes
  std::vector<const Variant*> ties;  // as few moved and overflowing, in table order
  Decided decided = Decided::Alone;
  int64_t moved = 0;         // its label-passes whose rows differ
  int64_t overflowing = 0;   // its label-passes overflowing with reused breaks
  int64_t label_passes = 0;  // wrapped labels × passes × hinting modes, per variant
  // With peers: the peers' names, and wrapped labels whose rows at 100 % are identical to a
  // peer's, summed over the peers and both hinting modes, of `agreement_of`; for the variant and
  // each tie (as `ties`).
  std::vector<std::string> peers;
  int64_t agreement = 0;
  std::vector<int64_t> tie_agreement;
  int64_t agreement_of = 0;
  int64_t measured_moved = 0;
  int64_t measured_overflowing = 0;
  double measured_overflow_max_px = 0.0;
};
Recommendation recommend(const ExploreSummary& summary);
// The recommendation in sentences, each stating only the numbers beside it, the rule last.
std::string recommendation_text(const Recommendation& recommendation);
// The rule recommend() follows, as the page and summary.json state it.
std::string recommendation_rule();

// What the peer's numbers mean for an export, in sentences that state only those numbers.
// Overflows of labels holding characters no font has (`summary.missing`) are said to be theirs.
std::string peer_sentence(const PeerSummary& peer, const ExploreSummary& summary);
// The first screen's sentence on the web engines against each other, stating only their
// numbers; `ours` as PeerRun::ours was.
std::string web_engine_sentence(const WebEngineAgreement& agreement,
                                const std::vector<RunKey>& ours);

}  // namespace text_export_spike::explore
