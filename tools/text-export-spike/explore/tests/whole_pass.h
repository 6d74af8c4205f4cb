#pragma once

// A pass as the run measures it, with every label's outcome kept: what tests read the pass by.
#include <vector>

#include "text_export_explore/measure.h"

namespace text_export_spike::explore {

// The pass over every label of `side`'s range, each label's outcome in `labels`, in corpus order.
inline PassOutcome whole_pass(const std::vector<Label>& corpus, ReferenceSide& side,
                              Layouter& sweep, const Pass& pass, bool slack) {
  PassOutcome outcome;
  outcome.pass = pass;
  continue_explore_pass(outcome, corpus, side, sweep, slack,
                        [&](LabelOutcome&& label) { outcome.labels.push_back(std::move(label)); });
  return outcome;
}

}  // namespace text_export_spike::explore
