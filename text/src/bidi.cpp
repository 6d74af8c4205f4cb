#include "bidi.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <string>

#include "base/fatal.h"
#include "break_finder.h"

namespace tamsel::text {
namespace {

void check(UErrorCode status, const char* what, size_t size_hint) {
  if (status == U_MEMORY_ALLOCATION_ERROR) base::allocation_failed(size_hint);
  if (U_FAILURE(status))
    base::fatal(std::string("ICU ") + what + " failed: " + u_errorName(status));
}

}  // namespace

Bidi::Bidi() {
  install_icu_memory_functions();
  UErrorCode status = U_ZERO_ERROR;
  bidi_.reset(ubidi_openSized(0, 0, &status));
  check(status, "ubidi_openSized", 1);
}

bool Bidi::needed(std::span<const char32_t> chars) {
  for (const char32_t c : chars) {
    if (c < 0x0590) continue;  // below Hebrew nothing is right to left or a control
    switch (u_charDirection(static_cast<UChar32>(c))) {
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
      case U_ARABIC_NUMBER:  // numbers are ordered right to left among themselves
      case U_RIGHT_TO_LEFT_EMBEDDING:
      case U_RIGHT_TO_LEFT_OVERRIDE:
      case U_RIGHT_TO_LEFT_ISOLATE:
      case U_FIRST_STRONG_ISOLATE:
        return true;
      default:
        break;
    }
  }
  return false;
}

bool Bidi::line_white(char32_t c) {
  switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_WHITE_SPACE_NEUTRAL:
    case U_BOUNDARY_NEUTRAL:
    case U_LEFT_TO_RIGHT_EMBEDDING:
    case U_LEFT_TO_RIGHT_OVERRIDE:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_POP_DIRECTIONAL_FORMAT:
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_FIRST_STRONG_ISOLATE:
    case U_POP_DIRECTIONAL_ISOLATE:
      return true;
    default:
      return false;
  }
}

bool Bidi::line_separator(char32_t c) {
  const UCharDirection d = u_charDirection(static_cast<UChar32>(c));
  return d == U_SEGMENT_SEPARATOR || d == U_BLOCK_SEPARATOR;
}

uint8_t Bidi::levels(std::span<const char32_t> chars, std::vector<uint8_t>& levels) {
  utf16_.clear();
  for (const char32_t c : chars) {
    if (c <= 0xFFFF) {
      utf16_.push_back(static_cast<UChar>(c));
    } else {
      utf16_.push_back(U16_LEAD(c));
      utf16_.push_back(U16_TRAIL(c));
    }
  }
  levels.assign(chars.size(), 0);
  if (chars.empty()) return 0;
  // ubidi counts in int32_t: callers keep paragraphs below 2^24 characters per call.
  UErrorCode status = U_ZERO_ERROR;
  ubidi_setPara(bidi_.get(), utf16_.data(), static_cast<int32_t>(utf16_.size()), UBIDI_DEFAULT_LTR,
                nullptr, &status);
  check(status, "ubidi_setPara", utf16_.size() * 4);
  const UBiDiLevel* unit_levels = ubidi_getLevels(bidi_.get(), &status);
  check(status, "ubidi_getLevels", utf16_.size());
  size_t unit = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    levels[i] = unit_levels[unit];
    unit += chars[i] <= 0xFFFF ? 1 : 2;
  }
  return ubidi_getParaLevel(bidi_.get());
}

bool visual_order(std::span<uint8_t> levels, std::span<const uint8_t> flags, uint8_t white,
                  uint8_t separator, uint8_t cluster_start, uint8_t paragraph_level,
                  std::vector<int32_t>& order) {
  const size_t n = levels.size();
  // L1: separators, and the white space before them or at the row's end, take the paragraph's
  // level.
  size_t trailing = n;  // start of the white space run ending at the row's end or a separator
  for (size_t i = n; i-- > 0;) {
    if (flags[i] & separator) {
      levels[i] = paragraph_level;
      trailing = i;
    } else if ((flags[i] & white) && trailing == i + 1) {
      levels[i] = paragraph_level;
      trailing = i;
    }
  }
  bool odd = false;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && !(flags[i] & cluster_start)) levels[i] = levels[i - 1];
    odd = odd || (levels[i] & 1);
  }
  if (!odd) return false;
  order.resize(n);
  // L2: ICU reverses every run at each level from the highest down to the lowest odd one.
  ubidi_reorderVisual(levels.data(), static_cast<int32_t>(n), order.data());
  return true;
}

}  // namespace tamsel::text
