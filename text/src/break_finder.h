#pragma once

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tamsel::text {

// ICU's UAX #14 line-break opportunities and grapheme-cluster boundaries over UTF-8 text (read in
// place through UText). One instance owns both iterators and reuses them for every paragraph.
class BreakFinder {
 public:
  BreakFinder();

  // For each of the `chars` characters of `text` (as base::decode_utf8 reads them), sets `out[i]`
  // to 1 when a line may break right before it. Mandatory breaks ICU reports inside the text
  // (after CR, U+0085, U+2028, ...) are plain opportunities: only U+000A splits paragraphs.
  void line_breaks(std::string_view text, size_t chars, std::vector<uint8_t>& out);
  // The same for grapheme-cluster starts.
  void grapheme_starts(std::string_view text, size_t chars, std::vector<uint8_t>& out);

 private:
  struct IteratorDeleter {
    void operator()(UBreakIterator* p) const { ubrk_close(p); }
  };
  void run(UBreakIterator* iterator, std::string_view text, size_t chars,
           std::vector<uint8_t>& out);

  std::unique_ptr<UBreakIterator, IteratorDeleter> line_;
  std::unique_ptr<UBreakIterator, IteratorDeleter> character_;
};

// Routes ICU's allocations through the program's out-of-memory path. Idempotent; the engine calls
// it before its first use of ICU.
void install_icu_memory_functions();

}  // namespace tamsel::text
