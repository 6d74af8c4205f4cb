#pragma once

// What the report's writers share: reading label texts character by character, and numbers in
// their shortest exact form or in groups of three digits.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "text_export_spike/report.h"

namespace text_export_spike::explore::detail {

// Each character of `text`, bytes that are not well-formed UTF-8 and NUL as U+FFFD.
template <typename F>
void for_each_char(std::string_view text, F&& f) {
  if (tamsel::base::valid_utf8_prefix(text) == text.size()) {
    // Well-formed already (the common case): decoded in place, without a copy.
    for (size_t i = 0; i < text.size();) {
      const char32_t c = tamsel::base::decode_utf8_char(text.data() + i);
      f(c == 0 ? char32_t{0xFFFD} : c);
      i += tamsel::base::utf8_length(c);
    }
    return;
  }
  std::vector<char32_t> chars;
  std::vector<size_t> offsets;
  tamsel::base::decode_utf8(text, chars, offsets);
  for (char32_t c : chars) f(c == 0 ? char32_t{0xFFFD} : c);
}

// 1048575 as "1,048,575".
inline std::string group_digits(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Shortest decimal that reads back as the float; NaN and infinities as `non_finite`.
inline std::string number(float value, std::string_view non_finite = "") {
  if (!std::isfinite(value)) return std::string(non_finite);
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}
inline std::string number(double value, std::string_view non_finite = "") {
  return number(static_cast<float>(value), non_finite);
}

// The experiment's format_fixed under its older name here, for the writers still calling it.
inline std::string fixed(double value, int digits) { return format_fixed(value, digits); }

}  // namespace text_export_spike::explore::detail
