/*
 * Formats the sweep's results as Markdown. PassStats gathers the drift of one pass, and the format
 * helpers print numbers through to_chars, with snprintf as a fallback. ReportWriter sends lines to
 * a callback in a fixed order. On construction it writes the summary and a blank line. For each
 * table it writes a heading, a blank line, the header and the separator, then one row per pass and
 * a closing blank line.
 */
#include "text_export_spike/report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

namespace text_export_spike {

void PassStats::add_drift(float drift) {
  if (drift > drift_max) drift_max = drift;  // NaN leaves the maximum alone
  // A NaN drift still enters the sum, so the mean becomes NaN while the maximum stays put.
  drift_sum += drift;
  ++drift_count;
}

float PassStats::drift_mean() const {
  // With no drifts, the floor of 1 on the count gives 0 / 1 = 0 instead of a division by zero.
  return drift_sum / static_cast<float>(std::max(drift_count, int32_t{1}));
}

std::string format_fixed(double value, int digits) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The exact binary value rounded to nearest, ties to even, as printf's "%.*f" gives it, without
  // its cost (a page holds thousands of these); a float widens to double exactly.
  std::array<char, 512> buffer;
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::fixed, digits);
  if (error == std::errc{}) return std::string(buffer.data(), end);
  // More digits than the buffer holds.
  const int n = std::snprintf(nullptr, 0, "%.*f", digits, value);
  // snprintf with a null buffer returns the length needed. The string gets that many characters,
  // and the second call may write one more for the terminator, which std::string keeps room for.
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  std::snprintf(out.data(), out.size() + 1, "%.*f", digits, value);
  return out;
}

std::string format_zoom_percent(float zoom) {
  // The result is rounded to whole percent, so a zoom of 1.25 prints as 125.
  const float percent = zoom * 100.0f;
  return format_fixed(percent, 0);
}

std::string format_pixel_ratio(float ratio) {
  if (std::isnan(ratio)) return "NaN";
  if (std::isinf(ratio)) return ratio > 0 ? "inf" : "-inf";
  std::array<char, 64> buffer;
  // Fixed notation without a precision prints the shortest digits that read back as the same
  // float: 1.5f gives 1.5, and 2.0f gives 2.
  const auto end =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), ratio, std::chars_format::fixed)
          .ptr;
  return std::string(buffer.data(), end);
}

std::string summary_line(size_t labels, size_t wrapped) {
  return std::to_string(labels) + " distinct labels, " + std::to_string(wrapped) + " wrapped";
}

std::string heading_line(Hinting hinting) { return "hinting " + std::string(to_string(hinting)); }

std::string table_line(float zoom, float pixel_ratio, const PassStats& stats, size_t wrapped) {
  // A row reads like | 150% | 1.5 | 3 / 228 | 0.125 | 0.0312 |: the zoom, the pixel ratio,
  // wraps_differ over the wrapped count, then the maximum drift to 3 digits and the mean to 4.
  return "| " + format_zoom_percent(zoom) + "% | " + format_pixel_ratio(pixel_ratio) + " | " +
         std::to_string(stats.wraps_differ) + " / " + std::to_string(wrapped) + " | " +
         format_fixed(stats.drift_max, 3) + " | " + format_fixed(stats.drift_mean(), 4) + " |";
}

ReportWriter::ReportWriter(WriteLine write_line, size_t labels, size_t wrapped)
    : write_line_(std::move(write_line)), wrapped_(wrapped) {
  write_line_(summary_line(labels, wrapped));
  write_line_("");
}

void ReportWriter::begin_table(Hinting hinting) {
  write_line_(heading_line(hinting));
  write_line_("");
  write_line_(kHeaderLine);
  write_line_(kSeparatorLine);
}

void ReportWriter::pass(float zoom, float pixel_ratio, const PassStats& stats) {
  write_line_(table_line(zoom, pixel_ratio, stats, wrapped_));
}

void ReportWriter::end_table() { write_line_(""); }

}  // namespace text_export_spike
