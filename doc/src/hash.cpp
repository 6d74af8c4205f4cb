/*
 * Reads a content digest from a JSON string of 64 hex digits. Every error, whether a wrong length
 * or a non-digit, points at the string's opening quote, and a bad character is shown escaped so
 * the message stays one readable line.
 */
#include "doc/hash.h"

#include <string>

#include "json/scalar.h"

namespace tamsel::doc::detail {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character as the message shows it: quoted and escaped below 128, as a hex byte above.
std::string describe_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // High bytes may belong to a multibyte character, so they show as a hex byte: 0xC3 gives "0xc3".
  if (byte >= 0x80) return std::string("0x") + kHexDigits[byte >> 4] + kHexDigits[byte & 0xF];
  std::string out = "'";
  switch (c) {
    case '\'':
      out += "\\'";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\0':
      out += "\\0";
      break;
    default:
      if (byte < 0x20 || byte == 0x7F) {
        out += "\\u{";
        if (byte >= 0x10) out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0xF];
        out += '}';
      } else {
        out += c;
      }
  }
  out += '\'';
  return out;
}

}  // namespace

std::array<uint8_t, 32> read_hash_bytes(json::Reader& reader) {
  // peek skips whitespace, so offset() is the opening quote, the position every error here
  // reports.
  reader.peek();
  const size_t at = reader.offset();
  const std::string text = json::read_string_value(reader);
  if (text.size() != 64) {
    reader.fail("expected 64 hex bytes, received " + std::to_string(text.size()), at);
  }
  std::array<uint8_t, 32> bytes{};
  for (size_t i = 0; i < text.size(); ++i) {
    const int value = hex_value(text[i]);
    if (value < 0) reader.fail("invalid hex character: " + describe_character(text[i]), at);
    // Each digit shifts the byte's earlier half up, so "a1" gives 0x0a, then 0xa1. fail does not
    // return, so a negative value is never stored.
    bytes[i / 2] = static_cast<uint8_t>(bytes[i / 2] << 4 | value);
  }
  return bytes;
}

}  // namespace tamsel::doc::detail
