#pragma once

#include <hb.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bidi.h"

namespace tamsel::text {

class ShapingFont;

// Characters a font need not have for a cluster to count as its: controls, joiners, variation
// selectors and the other default-ignorables draw nothing of their own.
bool draws_nothing(char32_t c);

// A stretch of a paragraph shaped in one go: one font of the fallback chain, one script, one
// direction. Characters [begin, end) of the paragraph.
struct TextRun {
  size_t begin;
  size_t end;
  uint32_t font;       // place in the fallback chain
  hb_script_t script;  // HB_SCRIPT_INVALID: left to HarfBuzz's guess
  bool right_to_left;
};

// Splits paragraphs into runs by font (fallback per grapheme cluster), script (UAX #24, common and
// inherited characters joining their neighbours) and direction (UAX #9). Reused between
// paragraphs; linear in the characters.
class Itemizer {
 public:
  // Whether `chars` needs more than the one left-to-right run in the first font of `chain` that
  // shapes the experiment's labels: only characters below U+0370 (Latin, common and inherited)
  // that the first font has take that path at the cost of one comparison a character.
  static bool simple(std::span<const char32_t> chars, std::span<ShapingFont* const> chain);

  // Itemizes `chars`; `grapheme_starts` (one flag a character) is read only with more than one
  // font in the chain. Returns false when the result is one left-to-right run of the first font:
  // the paragraph then takes the one-run path after all.
  bool itemize(std::span<const char32_t> chars, std::span<const uint8_t> grapheme_starts,
               std::span<ShapingFont* const> chain);

  std::span<const TextRun> runs() const { return runs_; }
  // Each character's embedding level; empty when the paragraph has no right-to-left level.
  std::span<const uint8_t> levels() const { return levels_; }
  uint8_t paragraph_level() const { return paragraph_level_; }

  Bidi& bidi() { return bidi_; }
  // Gives back what a huge paragraph left behind.
  void trim();

 private:
  hb_script_t hb_script(int code);

  Bidi bidi_;
  std::vector<TextRun> runs_;
  std::vector<uint8_t> levels_;
  uint8_t paragraph_level_ = 0;
  std::vector<hb_script_t> scripts_;     // per character, resolved
  std::vector<uint32_t> fonts_;          // per character
  std::vector<hb_script_t> hb_scripts_;  // ICU script code to HarfBuzz's, filled when first met
};

}  // namespace tamsel::text
