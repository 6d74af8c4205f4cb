/*
 * Tests of the report's text. format_fixed rounds a float to a fixed number of decimals by its
 * exact binary value and prints NaN and inf as words. Zooms print as whole percents and pixel
 * ratios without trailing zeros. The summary, heading and table lines of the sweep report are
 * built from these, and PassStats gives a drift mean that is safe for zero count.
 */
#include "text_export_spike/report.h"

#include <gtest/gtest.h>

#include <limits>

namespace text_export_spike {
namespace {

TEST(Format, NumbersAsTheReportWritesThem) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    int digits;
    const char* text;
  };
  // The first four values are exact binary ties and round to an even last digit: 0.0625 gives
  // 0.062 and 0.1875 gives 0.188.
  const Case cases[] = {
      {0.0625f, 3, "0.062"},
      {0.1875f, 3, "0.188"},
      {0.03125f, 4, "0.0312"},
      {0.09375f, 4, "0.0938"},
      {0.0f, 3, "0.000"},
      {0.0f, 4, "0.0000"},
      {12.5f, 3, "12.500"},
      {nan, 3, "NaN"},
      {inf, 4, "inf"},
      // The floats nearest these decimal ties lie above them: the exact value decides.
      {0.00025f, 4, "0.0003"},
      {0.0125f, 3, "0.013"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_fixed(c.value, c.digits), c.text);
  }
  const std::pair<float, const char*> zooms[] = {{0.1f, "10"},  {0.25f, "25"}, {0.5f, "50"},
                                                 {1.0f, "100"}, {2.0f, "200"}, {4.0f, "400"}};
  for (const auto& [zoom, text] : zooms) EXPECT_EQ(format_zoom_percent(zoom), text);
  EXPECT_EQ(format_pixel_ratio(1.0f), "1");
  EXPECT_EQ(format_pixel_ratio(2.0f), "2");
  EXPECT_EQ(format_pixel_ratio(1.5f), "1.5");
  EXPECT_EQ(format_pixel_ratio(0.1f), "0.1");
}

TEST(Report, LinesAreExact) {
  EXPECT_EQ(summary_line(235, 228), "235 distinct labels, 228 wrapped");
  EXPECT_EQ(heading_line(Hinting::Off), "hinting Off");
  EXPECT_EQ(heading_line(Hinting::On), "hinting On");
  PassStats stats{.wraps_differ = 3, .drift_max = 0.0625f, .drift_sum = 0.0625f, .drift_count = 2};
  // The mean is 0.0625/2 = 0.03125, printed as 0.0312. The max prints as 0.062. The last argument,
  // 40, is the denominator in "3 / 40".
  EXPECT_EQ(table_line(0.25f, 2.0f, stats, 40), "| 25% | 2 | 3 / 40 | 0.062 | 0.0312 |");
  EXPECT_EQ(table_line(0.1f, 1.0f, PassStats{}, 228), "| 10% | 1 | 0 / 228 | 0.000 | 0.0000 |");
}

TEST(PassStats, MeanOfNothingIsZero) {
  // With no measurements the mean is 0 rather than the result of 0/0.
  EXPECT_EQ(PassStats{}.drift_mean(), 0.0f);
  EXPECT_EQ((PassStats{.drift_sum = 1.5f, .drift_count = 3}).drift_mean(), 0.5f);
}

}  // namespace
}  // namespace text_export_spike
