#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "text_export_spike/layouter.h"

namespace text_export_spike {

// What one pass of the sweep measured.
struct PassStats {
  int32_t wraps_differ = 0;
  float drift_max = 0.0f;
  float drift_sum = 0.0f;
  int32_t drift_count = 0;

  // Counts one row's drift into the maximum (a NaN leaves it alone), the sum and the count.
  void add_drift(float drift);
  // The sum over the count, a count below 1 taken as 1.
  float drift_mean() const;
};

// The exact value of `value` rounded to `digits` decimals, ties to even; "NaN", "inf", "-inf".
// Every fixed-point number the experiment and its companion print goes through it.
std::string format_fixed(double value, int digits);
// zoom × 100 as a 32-bit float, without decimals: 0.1 gives "10".
std::string format_zoom_percent(float zoom);
// The shortest decimal that reads back as `ratio`, never with an exponent: 2 gives "2".
std::string format_pixel_ratio(float ratio);

// The lines of the report, each without its newline.
std::string summary_line(size_t labels, size_t wrapped);
std::string heading_line(Hinting hinting);
inline constexpr std::string_view kHeaderLine =
    "| zoom | dpr | wraps differ (naive re-wrap) | row drift max, screen px | row drift mean, "
    "screen px |";
inline constexpr std::string_view kSeparatorLine = "|---|---|---|---|---|";
std::string table_line(float zoom, float pixel_ratio, const PassStats& stats, size_t wrapped);

// The report as its numbers become known, one line at a time (without the newline): every writer
// of the report's Markdown goes through it.
class ReportWriter {
 public:
  using WriteLine = std::function<void(std::string_view line)>;
  ReportWriter(WriteLine write_line, size_t labels, size_t wrapped);  // writes the summary

  void begin_table(Hinting hinting);
  void pass(float zoom, float pixel_ratio, const PassStats& stats);
  void end_table();

 private:
  WriteLine write_line_;
  size_t wrapped_;
};

}  // namespace text_export_spike
