#include "text_export_explore/summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace text_export_spike::explore {
namespace {

TEST(LabelsToShow, TightestMarginFirstAndAtMostTheCount) {
  PassOutcome outcome;
  outcome.pass = {2.0f, 1.0f};
  const double margins[] = {0.5, 0.125, 2.0, 0.125};
  for (size_t i = 0; i < 4; ++i) {
    LabelOutcome label;
    label.label = i;
    label.differs = true;
    label.reason = BreakReason{RowChange{}, Margins{margins[i], 9.0}, 0.0, 0.0};
    outcome.labels.push_back(label);
  }
  outcome.labels.push_back(LabelOutcome{});  // not moved: never shown
  std::vector<size_t> shown;
  for (const LabelOutcome* label : labels_to_show(outcome, 3)) shown.push_back(label->label);
  EXPECT_EQ(shown, (std::vector<size_t>{1, 3, 0}));
  EXPECT_TRUE(labels_to_show(outcome, 0).empty());
}

// Labels handed over one at a time, most of them cut away on the way: the same pick as from the
// whole pass, ties and NaN margins included.
TEST(LabelsToShow, PickedAsTheyComeLikeFromTheWholePass) {
  PassOutcome outcome;
  outcome.pass = {0.5f, 1.0f};
  for (size_t i = 0; i < 40; ++i) {
    LabelOutcome label;
    label.label = i;
    if (i % 5 != 4) {  // every fifth did not move
      label.differs = true;
      const double room = i % 7 == 0 ? std::nan("") : static_cast<double>((i * 13) % 6) / 4;
      label.reason = BreakReason{RowChange{}, Margins{room, 9.0}, 0.0, 0.0};
    }
    outcome.labels.push_back(label);
  }
  for (size_t count : {0u, 1u, 3u, 7u, 32u, 50u}) {
    SCOPED_TRACE(count);
    TightestMoved moved(count, outcome.pass.zoom);
    for (LabelOutcome label : outcome.labels) moved.offer(std::move(label));
    PassOutcome kept;
    kept.pass = outcome.pass;
    kept.labels = moved.take();
    EXPECT_LE(kept.labels.size(), count);
    std::vector<size_t> from_kept, from_all;
    for (const LabelOutcome* l : labels_to_show(kept, count)) from_kept.push_back(l->label);
    for (const LabelOutcome* l : labels_to_show(outcome, count)) from_all.push_back(l->label);
    EXPECT_EQ(from_kept, from_all);
  }
}

}  // namespace
}  // namespace text_export_spike::explore
