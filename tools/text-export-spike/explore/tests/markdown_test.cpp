/*
 * Checks that experiment_markdown writes the counts line, the hinting heading and a table whose
 * only row is the measured variant's, even when another variant's mode comes first.
 */
#include "text_export_explore/markdown.h"

#include <gtest/gtest.h>

#include <string>

#include "text_export_spike/report.h"

namespace text_export_spike::explore {
namespace {

using namespace std::string_literals;

TEST(ExperimentMarkdown, IsTheMeasuredVariantInTheExperimentsOwnLines) {
  ExploreSummary summary;
  summary.labels = 3;
  summary.wrapped = 40;
  for (const Variant* variant : {find_variant("whole-pixel"), &kMeasured}) {
    ModeSummary& mode = summary.modes.emplace_back();
    mode.variant = variant;
    PassSummary& pass = mode.passes.emplace_back();
    pass.pass = {0.25f, 2.0f};
    pass.stats = PassStats{is_measured(*variant) ? 3 : 9, 0.0625f, 0.0625f, 2};
  }
  // The row reads 3 / 40 from the measured mode; the whole-pixel mode's 9 differing labels never
  // appear.
  EXPECT_EQ(experiment_markdown(summary),
            "3 distinct labels, 40 wrapped\n\nhinting Off\n\n"s + std::string(kHeaderLine) + "\n" +
                std::string(kSeparatorLine) + "\n| 25% | 2 | 3 / 40 | 0.062 | 0.0312 |\n\n");
}

}  // namespace
}  // namespace text_export_spike::explore
