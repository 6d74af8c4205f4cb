#include "stream_safe.h"

#include <unicode/uchar.h>

namespace tamsel::text {

size_t shaping_piece_end(std::span<const char32_t> chars, size_t begin, size_t end) {
  size_t non_starters = 0;  // consecutive, up to and including the character before i
  for (size_t i = begin; i < end; ++i) {
    // Every character below U+0300 is a starter: most text never asks ICU.
    if (chars[i] < 0x300 || u_getCombiningClass(static_cast<UChar32>(chars[i])) == 0) {
      non_starters = 0;
    } else if (non_starters == kMaxNonStarters) {
      return i;
    } else {
      ++non_starters;
    }
  }
  return end;
}

}  // namespace tamsel::text
