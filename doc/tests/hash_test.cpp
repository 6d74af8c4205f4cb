/*
 * Tests read_hash on a hash type tagged by a local incomplete type. It checks lower, upper and
 * mixed-case digits, whitespace before the string, and exact messages and positions for wrong
 * lengths, each escaped or control character, non-ASCII bytes and values that are not strings.
 */
#include "doc/hash.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "json/testing/reads.h"

namespace tamsel::doc {
namespace {

// An incomplete type suffices as Kind, since it only tags the Hash.
struct Content;
using ContentHash = Hash<Content>;
// The tag adds no bytes: the hash is just its 32-byte array.
static_assert(sizeof(ContentHash) == 32);

// Byte i is i*8+1, so the bytes run 1, 9, 17, up to 249 (0xF9), and their hex uses every digit in
// the high half.
ContentHash counting() {
  ContentHash h;
  for (size_t i = 0; i < 32; ++i) h.bytes[i] = static_cast<uint8_t>(i * 8 + 1);
  return h;
}

// The parts joined and quoted as a JSON string; written with appends only, which GCC 12's
// -Wrestrict accepts where it misfires on literal + string.
std::string json_string(std::string_view head, std::string_view tail = {}) {
  std::string out = "\"";
  out += head;
  out += tail;
  out += '"';
  return out;
}

TEST(Hash, ReadsHexDigitsAndRejectsAnythingElse) {
  std::string lower, upper, mixed;
  for (size_t i = 0; i < 32; ++i) {
    constexpr char kDigits[] = "0123456789abcdef";
    const size_t b = i * 8 + 1;
    // The same bytes as counting() in lowercase hex: byte 9 becomes "09".
    lower += {kDigits[b >> 4], kDigits[b & 0xF]};
  }
  for (size_t i = 0; i < lower.size(); ++i) {
    // The cast keeps toupper's argument in the unsigned char range it requires.
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(lower[i])));
    upper += up;
    // Every third digit is uppercased, so one string mixes both cases.
    mixed += i % 3 == 0 ? up : lower[i];
  }
  // If uppercasing changed nothing, the upper and mixed cases would prove nothing.
  ASSERT_NE(lower, upper);
  const std::string tail = lower.substr(1);  // 63 digits to put a bad character in front of

  json::testing::check_reads<ContentHash>(
      {
          {json_string(lower), counting()},
          {json_string(upper), counting()},
          {json_string(mixed), counting()},
          {json_string(std::string(64, '0')).insert(0, 1, ' '), ContentHash{}},
          {json_string(lower.substr(1)), "expected 64 hex bytes, received 63 at line 1 column 1"},
          {json_string(lower + "0"), "expected 64 hex bytes, received 65 at line 1 column 1"},
          {"\n  \"\"", "expected 64 hex bytes, received 0 at line 2 column 3"},
          {json_string("g", tail), "invalid hex character: 'g' at line 1 column 1"},
          {json_string(lower.substr(0, 63) + "G"), "invalid hex character: 'G' at line 1 column 1"},
          {json_string(std::string(10, '0') + "x-" + std::string(52, '0')),
           "invalid hex character: 'x' at line 1 column 1"},
          {json_string("'", tail), "invalid hex character: '\\'' at line 1 column 1"},
          {json_string("\\\\", tail), "invalid hex character: '\\\\' at line 1 column 1"},
          {json_string("\\\"", tail), "invalid hex character: '\"' at line 1 column 1"},
          {json_string("\\t", tail), "invalid hex character: '\\t' at line 1 column 1"},
          {json_string("\\n", tail), "invalid hex character: '\\n' at line 1 column 1"},
          {json_string("\\r", tail), "invalid hex character: '\\r' at line 1 column 1"},
          {json_string("\\u0000", tail), "invalid hex character: '\\0' at line 1 column 1"},
          {json_string("\\u001b", tail), "invalid hex character: '\\u{1b}' at line 1 column 1"},
          {json_string("\\u0001", tail), "invalid hex character: '\\u{1}' at line 1 column 1"},
          {json_string(" ", tail), "invalid hex character: ' ' at line 1 column 1"},
          // 32 two-byte characters are 64 bytes; the first byte is reported.
          {json_string([] {
             std::string s;
             for (int i = 0; i < 32; ++i) s += "\xc3\xa9";
             return s;
           }()),
           "invalid hex character: 0xc3 at line 1 column 1"},
          {json_string(std::string(63, 'a') + "\\u00e9"),
           "expected 64 hex bytes, received 65 at line 1 column 1"},
          {json_string(std::string(62, 'a') + "\\u00e9"),
           "invalid hex character: 0xc3 at line 1 column 1"},
          {"64", "invalid type: integer `64`, expected a string at line 1 column 1"},
          {"[]", "invalid type: sequence, expected a string at line 1 column 1"},
      },
      read_hash<Content>);
}

}  // namespace
}  // namespace tamsel::doc
