#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One reading of UTF-8 for the whole tree. Well-formed means RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF, no truncated sequence.
namespace tamsel::base {

// The length of the well-formed sequence that starts at `p`, of which `available` (at least 1)
// bytes may be read: 1 to 4, or 0 when it is malformed. Inline: readers call it in their scan loop.
inline size_t utf8_sequence_length(const unsigned char* p, size_t available) {
  const auto continues = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  const unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;  // a continuation byte, or an overlong two-byte form
  if (lead < 0xE0) return available >= 2 && continues(p[1]) ? 2 : 0;
  if (lead < 0xF0) {
    if (available < 3 || !continues(p[1]) || !continues(p[2])) return 0;
    if (lead == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (lead == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (lead < 0xF5) {
    if (available < 4 || !continues(p[1]) || !continues(p[2]) || !continues(p[3])) return 0;
    if (lead == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (lead == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// The character of the sequence at `p`, which must be well-formed (utf8_sequence_length not 0):
// nothing is checked, so other bytes give a meaningless character and up to four bytes are read.
// Inline: layout readers decode a glyph's character on every access.
inline char32_t decode_utf8_char(const char* p) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const char32_t lead = s[0];
  if (lead < 0x80) return lead;
  const auto next = [&](int i) { return static_cast<char32_t>(s[i] & 0x3F); };
  if (lead < 0xE0) return (lead & 0x1F) << 6 | next(1);
  if (lead < 0xF0) return (lead & 0x0F) << 12 | next(1) << 6 | next(2);
  return (lead & 0x07) << 18 | next(1) << 12 | next(2) << 6 | next(3);
}

// Unicode's White_Space property: the one list of white space the engine and its callers share.
inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The byte offset of the first malformed sequence in `text`, or text.size() when it is all
// well-formed.
size_t valid_utf8_prefix(std::string_view text);

// Decodes `text`. Each byte that does not start a well-formed sequence becomes one U+FFFD.
// `offsets` gets the byte offset of every character plus the text's length at the end.
void decode_utf8(std::string_view text, std::vector<char32_t>& chars, std::vector<size_t>& offsets);
// The same without the offsets (a huge text's would take twice the characters' memory).
void decode_utf8(std::string_view text, std::vector<char32_t>& chars);

// The bytes decode_utf8 reads for the character at `p`: its sequence's length, or 1 for a
// malformed byte.
inline size_t utf8_step(const unsigned char* p, size_t available) {
  const size_t length = utf8_sequence_length(p, available);
  return length == 0 ? 1 : length;
}

// The character that ends `text` (not empty) and its length in bytes, as decode_utf8 would read
// it from the front: a malformed end is one U+FFFD of one byte, so stripping characters off the
// end always makes progress.
struct LastChar {
  char32_t c;
  size_t length;
};
LastChar last_utf8_char(std::string_view text);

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

}  // namespace tamsel::base
