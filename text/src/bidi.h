#pragma once

#include <unicode/ubidi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tamsel::text {

// UAX #9 through ICU's ubidi: embedding levels of a paragraph once, in logical order, and each
// row's visual order by the line rules (L1, L2) when the row is laid out.
class Bidi {
 public:
  Bidi();

  // Whether `chars` holds anything that can make a level odd: a right-to-left character, an
  // Arabic number (the neutrals between two take level 1), or an embedding, override or isolate
  // that may open a right-to-left level. Cheap: one property look-up
  // a character.
  static bool needed(std::span<const char32_t> chars);

  // Each character's embedding level (rules up to I2) into `levels`; the paragraph's level comes
  // from its first strong character, left to right without one. Returns that level.
  uint8_t levels(std::span<const char32_t> chars, std::vector<uint8_t>& levels);

  // Whether a character is white space or an isolate or formatting character (L1 resets a run of
  // them at a row's end or before a separator), or a segment or paragraph separator itself.
  static bool line_white(char32_t c);
  static bool line_separator(char32_t c);

 private:
  struct Deleter {
    void operator()(UBiDi* p) const { ubidi_close(p); }
  };
  std::unique_ptr<UBiDi, Deleter> bidi_;
  std::vector<UChar> utf16_;
  std::vector<uint8_t> unit_levels_;
};

// The visual order of one row: `levels` holds the row's characters' levels in logical order and is
// changed by L1 (separators, and white space before them or at the row's end, take
// `paragraph_level`); `white`, `separator` and `cluster_start` say which characters are what. The
// further characters of a cluster share its first one's level. Returns false when the row reads
// in logical order (no odd level is left); otherwise `order[v]` is the row's index of the character
// shown v-th from the left.
bool visual_order(std::span<uint8_t> levels, std::span<const uint8_t> flags, uint8_t white,
                  uint8_t separator, uint8_t cluster_start, uint8_t paragraph_level,
                  std::vector<int32_t>& order);

}  // namespace tamsel::text
