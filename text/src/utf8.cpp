/*
 * Decodes UTF-8 into code points, recording each character's starting byte offset plus a final
 * entry equal to the text's size, so character i spans offsets[i] to offsets[i+1]. A bad lead
 * byte, a truncated or overlong sequence, a surrogate or a value above U+10FFFF becomes U+FFFD and
 * consumes one byte.
 */
#include "text/utf8.h"

namespace tamsel::text {

void decode_utf8(std::string_view text, std::vector<char32_t>& chars,
                 std::vector<size_t>& offsets) {
  chars.clear();
  offsets.clear();
  chars.reserve(text.size());
  offsets.reserve(text.size() + 1);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    offsets.push_back(i);
    const unsigned char b = s[i];
    char32_t c = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      c = b;
    } else {
      size_t need = 0;
      char32_t min = 0;
      if (b >= 0xC2 && b <= 0xDF) {
        need = 1, c = b & 0x1Fu, min = 0x80;
      } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2, c = b & 0x0Fu, min = 0x800;
      } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3, c = b & 0x07u, min = 0x10000;
      }
      bool ok = need > 0;
      for (size_t k = 1; ok && k <= need; ++k) {
        if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
          ok = false;
        } else {
          c = (c << 6) | (s[i + k] & 0x3Fu);
        }
      }
      // For example, E0 80 80 decodes to 0, below min 0x800, and ED A0 80 decodes to 0xD800; both
      // are rejected.
      if (ok && c >= min && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF)) {
        len = need + 1;
      } else {
        c = 0xFFFD;
      }
    }
    chars.push_back(c);
    i += len;
  }
  offsets.push_back(n);
}

void append_utf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, encode_utf8(c, bytes));
}

}  // namespace tamsel::text
