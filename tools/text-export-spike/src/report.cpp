#include "text_export_spike/report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace text_export_spike {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point that ends `text` and its length in bytes; rows hold valid UTF-8, anything
// else is taken one byte at a time so trimming still ends.
std::pair<char32_t, size_t> last_code_point(std::string_view text) {
  size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const auto lead = static_cast<unsigned char>(text[start]);
  const size_t length = text.size() - start;
  const size_t expected = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (expected != length) return {0xFFFD, 1};
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = start + 1; i < text.size(); ++i) {
    c = c << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return {c, length};
}

}  // namespace

std::string_view trim_trailing_white_space(std::string_view text) {
  while (!text.empty()) {
    const auto [c, length] = last_code_point(text);
    if (!is_white_space(c)) break;
    text.remove_suffix(length);
  }
  return text;
}

float PassStats::drift_mean() const {
  return drift_sum / static_cast<float>(std::max(drift_count, int32_t{1}));
}

std::string format_fixed(float value, int digits) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // glibc prints the exact binary value rounded to nearest, ties to even; float to double is
  // exact, so this is the float's own value.
  std::array<char, 64> buffer;
  const int n =
      std::snprintf(buffer.data(), buffer.size(), "%.*f", digits, static_cast<double>(value));
  return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string format_zoom_percent(float zoom) {
  const float percent = zoom * 100.0f;
  return format_fixed(percent, 0);
}

std::string format_pixel_ratio(float ratio) {
  if (std::isnan(ratio)) return "NaN";
  if (std::isinf(ratio)) return ratio > 0 ? "inf" : "-inf";
  std::array<char, 64> buffer;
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
  return "| " + format_zoom_percent(zoom) + "% | " + format_pixel_ratio(pixel_ratio) + " | " +
         std::to_string(stats.wraps_differ) + " / " + std::to_string(wrapped) + " | " +
         format_fixed(stats.drift_max, 3) + " | " + format_fixed(stats.drift_mean(), 4) + " |";
}

}  // namespace text_export_spike
