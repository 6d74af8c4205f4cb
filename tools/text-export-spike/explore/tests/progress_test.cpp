#include "text_export_explore/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace text_export_spike::explore {
namespace {

// The bar counts label-passes in groups of three digits, passes as they finish, and clears its
// line when done; disabled, it writes nothing at all.
TEST(Progress, DrawsCountsInGroupsOfThreeDigitsAndClearsItsLine) {
  testing::internal::CaptureStderr();
  {
    Progress progress(true, 4, 262'144);  // 1,048,576 label-passes
    progress.advance(1'000, "measured · hinting Off · 10 % at dpr 1");
    progress.step("measured · hinting Off · 10 % at dpr 1");
  }
  const std::string drawn = testing::internal::GetCapturedStderr();
  EXPECT_NE(drawn.find("] 0/4 passes · 1,000/1,048,576 label-passes · "), std::string::npos)
      << drawn;
  EXPECT_NE(drawn.find("] 1/4 passes · 1,000/1,048,576 label-passes · "), std::string::npos)
      << drawn;
  EXPECT_NE(drawn.find("  measured · hinting Off · 10 % at dpr 1"), std::string::npos) << drawn;
  EXPECT_TRUE(drawn.ends_with("\r\033[K")) << drawn;

  testing::internal::CaptureStderr();
  {
    Progress progress(false, 4, 262'144);
    progress.advance(1'000, "measured");
    progress.step("measured");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace text_export_spike::explore
