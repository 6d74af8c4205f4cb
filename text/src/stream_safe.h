#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

namespace tamsel::text {

// A run of combining marks costs HarfBuzz time in the square of its length: each mark looks back
// over the ones before it. Unicode's stream-safe text format (UAX #15) allows at most this many
// consecutive non-starters, and a longer run is shaped in pieces cut after every kMaxNonStarters of
// them, as if U+034F COMBINING GRAPHEME JOINER stood there, so the cost stays linear.
inline constexpr size_t kMaxNonStarters = 30;

// The end of the shaping piece that starts at `begin` in chars[begin, end): right after the 30th
// non-starter (canonical combining class other than 0) of a longer run, otherwise `end`.
size_t shaping_piece_end(std::span<const char32_t> chars, size_t begin, size_t end);

// Calls fn(begin, end) for consecutive pieces of `chars` of at most `max_chars` characters, cut
// where shaping_piece_end cuts.
template <typename Fn>
void for_each_shaping_piece(std::span<const char32_t> chars, size_t max_chars, Fn fn) {
  for (size_t begin = 0; begin < chars.size();) {
    const size_t end = shaping_piece_end(chars, begin, std::min(chars.size(), begin + max_chars));
    fn(begin, end);
    begin = end;
  }
}

}  // namespace tamsel::text
