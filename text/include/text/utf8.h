#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::text {

// Decodes UTF-8. Each byte that does not start a well-formed sequence (overlong, surrogate,
// beyond U+10FFFF, truncated) becomes one U+FFFD. `offsets` gets the byte offset of every
// character plus the text's length at the end.
void decode_utf8(std::string_view text, std::vector<char32_t>& chars, std::vector<size_t>& offsets);

// Bytes encode_utf8 writes for `c`: 1 to 4.
inline size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Writes `c` at `out` (utf8_length(c) bytes) and returns the end. Inline: callers encode whole rows
// into storage sized up front, and most characters are a single byte.
inline char* encode_utf8(char32_t c, char* out) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

void append_utf8(std::string& out, char32_t c);

}  // namespace tamsel::text
