#include "break_finder.h"

#include <unicode/uclean.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "base/fatal.h"
#include "base/utf8.h"

namespace tamsel::text {
namespace {

void* icu_alloc(const void*, size_t size) {
  void* p = std::malloc(size);
  if (p == nullptr && size != 0) base::allocation_failed(size);
  return p;
}
void* icu_realloc(const void*, void* mem, size_t size) {
  void* p = std::realloc(mem, size);
  if (p == nullptr && size != 0) base::allocation_failed(size);
  return p;
}
void icu_free(const void*, void* mem) { std::free(mem); }

void check(UErrorCode status, const char* what, size_t size_hint) {
  if (status == U_MEMORY_ALLOCATION_ERROR) base::allocation_failed(size_hint);
  if (U_FAILURE(status))
    base::fatal(std::string("ICU ") + what + " failed: " + u_errorName(status));
}

UBreakIterator* open_iterator(UBreakIteratorType type) {
  install_icu_memory_functions();
  UErrorCode status = U_ZERO_ERROR;
  // A fixed locale keeps the breaks independent of the environment.
  UBreakIterator* iterator = ubrk_open(type, "en", nullptr, 0, &status);
  check(status, "break iterator", 1);
  return iterator;
}

}  // namespace

void install_icu_memory_functions() {
  static std::once_flag once;
  std::call_once(once, [] {
    UErrorCode status = U_ZERO_ERROR;
    // Fails harmlessly when ICU was already in use; its allocations then stay ICU's own.
    u_setMemoryFunctions(nullptr, icu_alloc, icu_realloc, icu_free, &status);
  });
}

BreakFinder::BreakFinder()
    : line_(open_iterator(UBRK_LINE)), character_(open_iterator(UBRK_CHARACTER)) {}

void BreakFinder::line_breaks(std::string_view text, size_t chars, std::vector<uint8_t>& out) {
  run(line_.get(), text, chars, out);
}

void BreakFinder::grapheme_starts(std::string_view text, size_t chars, std::vector<uint8_t>& out) {
  run(character_.get(), text, chars, out);
}

void BreakFinder::run(UBreakIterator* iterator, std::string_view text, size_t chars,
                      std::vector<uint8_t>& out) {
  out.assign(chars, 0);
  if (chars == 0) return;
  UErrorCode status = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  // Callers keep texts below 2^31 bytes (paragraphs are chunked).
  utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
  check(status, "utext_openUTF8", text.size());
  ubrk_setUText(iterator, &ut, &status);
  check(status, "ubrk_setUText", text.size());
  // Boundaries and character starts both ascend: walk them together, stepping over the bytes as
  // base::decode_utf8 reads them. A boundary inside a character (ICU and our decoder may split
  // malformed bytes differently) is dropped.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0, at_byte = 0;  // character i starts at byte at_byte
  for (int32_t b = ubrk_first(iterator); b != UBRK_DONE; b = ubrk_next(iterator)) {
    const auto boundary = static_cast<size_t>(b);
    while (i < chars && at_byte < boundary) {
      at_byte += base::utf8_step(bytes + at_byte, text.size() - at_byte);
      ++i;
    }
    if (i == chars) break;
    if (at_byte == boundary) out[i] = 1;
  }
  // The iterator keeps its own shallow clone of `ut`; it is re-pointed before its next use.
  utext_close(&ut);
}

}  // namespace tamsel::text
