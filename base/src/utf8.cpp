/*
 * The validator, both decoders and the reverse reader judge every sequence with
 * utf8_sequence_length, so they agree on what is malformed; each malformed byte decodes as one
 * U+FFFD.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace tamsel::base {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The value of the well-formed sequence of `length` bytes at `p`.
char32_t decode_sequence(const unsigned char* p, size_t length) {
  if (length == 1) return p[0];
  // 0x7F >> length masks the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four; C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
  char32_t c = p[0] & (0x7Fu >> length);
  for (size_t k = 1; k < length; ++k) c = (c << 6) | (p[k] & 0x3Fu);
  return c;
}

}  // namespace

size_t valid_utf8_prefix(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    // Documents are mostly ASCII: take eight bytes at a time while they are.
    if (i + 8 <= size) {
      uint64_t word;
      // memcpy avoids an unaligned, type-punned load; any set high bit in the word marks a
      // non-ASCII byte.
      std::memcpy(&word, bytes + i, 8);
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    // A word with a high bit falls through to this byte-wise check, so the offset returned is
    // exact.
    const size_t length = utf8_sequence_length(bytes + i, size - i);
    if (length == 0) return i;
    i += length;
  }
  return size;
}

void decode_utf8(std::string_view text, std::vector<char32_t>& chars,
                 std::vector<size_t>& offsets) {
  chars.clear();
  offsets.clear();
  // One character per byte is the most the text can decode to, and offsets need one entry more for
  // the closing length.
  chars.reserve(text.size());
  offsets.reserve(text.size() + 1);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    offsets.push_back(i);
    const size_t length = utf8_sequence_length(s + i, n - i);
    if (length == 0) {
      chars.push_back(0xFFFD);
      // A malformed byte is consumed alone and the bytes after it are read afresh: "a", E2, 82,
      // "z" gives a, U+FFFD, U+FFFD, z.
      ++i;
    } else {
      chars.push_back(decode_sequence(s + i, length));
      i += length;
    }
  }
  // The closing entry makes character k span offsets[k] to offsets[k+1], the last one included.
  offsets.push_back(n);
}

void decode_utf8(std::string_view text, std::vector<char32_t>& chars) {
  chars.clear();
  chars.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const size_t length = utf8_sequence_length(s + i, n - i);
    chars.push_back(length == 0 ? char32_t{0xFFFD} : decode_sequence(s + i, length));
    i += length == 0 ? 1 : length;
  }
}

// text must not be empty, since end - 1 would wrap around.
LastChar last_utf8_char(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t end = text.size();
  // A sequence is at most four bytes, so its lead is at most three bytes before the last one.
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && is_continuation(s[start])) --start;
  const size_t length = end - start;
  // Stepping back over continuation bytes can land on a lead whose sequence is not exactly this
  // long: C3 A9 80 finds C3 with length 3, but C3 starts a two-byte sequence, so only the last
  // byte is taken, as U+FFFD, just as the forward decoder reads it.
  if (utf8_sequence_length(s + start, length) != length) return {0xFFFD, 1};
  return {decode_sequence(s + start, length), length};
}

void append_utf8(std::string& out, char32_t c) {
  char bytes[4];
  // encode_utf8 returns the end of what it wrote, so 1 to 4 bytes are appended.
  out.append(bytes, encode_utf8(c, bytes));
}

}  // namespace tamsel::base
