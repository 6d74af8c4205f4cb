#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::base {
namespace {

struct Case {
  const char* name;
  std::string bytes;
  std::u32string chars;         // what decode_utf8 gives
  std::vector<size_t> offsets;  // the byte offset of each character, then the size
  size_t valid;                 // what valid_utf8_prefix gives
};

// Every reader of UTF-8 in the tree agrees on these: the decoder, the validator and the reverse
// reading that trims rows from the end.
const Case kCases[] = {
    {"empty", "", U"", {0}, 0},
    {"ASCII", "a\tz", U"a\tz", {0, 1, 2, 3}, 3},
    {"one of each length",
     "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
     U"a\u00E9\u20AC\U0001F600",
     {0, 1, 3, 6, 10},
     10},
    {"two-byte bounds", "\x7F\xC2\x80\xDF\xBF", U"\x7F\u0080\u07FF", {0, 1, 3, 5}, 5},
    {"three-byte bounds", "\xE0\xA0\x80\xEF\xBF\xBF", U"\u0800\uFFFF", {0, 3, 6}, 6},
    {"either side of the surrogates", "\xED\x9F\xBF\xEE\x80\x80", U"\uD7FF\uE000", {0, 3, 6}, 6},
    {"four-byte bounds", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", U"\U00010000\U0010FFFF", {0, 4, 8}, 8},
    {"lone continuation", "\x80", U"\uFFFD", {0, 1}, 0},
    {"bytes FE and FF", "\xFE\xFF", U"\uFFFD\uFFFD", {0, 1, 2}, 0},
    {"overlong slash", "\xC0\xAF", U"\uFFFD\uFFFD", {0, 1, 2}, 0},
    {"overlong two-byte at C1", "\xC1\xBF", U"\uFFFD\uFFFD", {0, 1, 2}, 0},
    {"overlong three-byte", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD", {0, 1, 2, 3}, 0},
    {"overlong four-byte", "\xF0\x8F\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD", {0, 1, 2, 3, 4}, 0},
    {"high surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", {0, 1, 2, 3}, 0},
    {"low surrogate", "\xED\xBF\xBF", U"\uFFFD\uFFFD\uFFFD", {0, 1, 2, 3}, 0},
    {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", {0, 1, 2, 3, 4}, 0},
    {"lead byte F5", "\xF5\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", {0, 1, 2, 3, 4}, 0},
    {"truncated at the end", "ok\xE2\x82", U"ok\uFFFD\uFFFD", {0, 1, 2, 3, 4}, 2},
    {"truncated four-byte", "\xF0\x9F\x98", U"\uFFFD\uFFFD\uFFFD", {0, 1, 2, 3}, 0},
    {"truncated in the middle", "a\xE2\x82z", U"a\uFFFD\uFFFDz", {0, 1, 2, 3, 4}, 1},
    {"Latin-1 after a run of ASCII",
     "[{\"Text\": \"Z\xFCrich\"}]",
     U"[{\"Text\": \"Z\uFFFDrich\"}]",
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
     12},
    {"a good sequence then a stray continuation", "\xC3\xA9\x80", U"\u00E9\uFFFD", {0, 2, 3}, 2},
};

TEST(Utf8, BytesToCharactersOffsetsAndValidPrefix) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<char32_t> chars;
    std::vector<size_t> offsets;
    decode_utf8(c.bytes, chars, offsets);
    EXPECT_EQ(std::u32string(chars.begin(), chars.end()), c.chars);
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_EQ(valid_utf8_prefix(c.bytes), c.valid);
    std::vector<char32_t> alone;
    decode_utf8(c.bytes, alone);
    EXPECT_EQ(alone, chars);
    // Stepping over the bytes character by character lands on every offset.
    std::vector<size_t> steps{0};
    const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
    while (steps.back() < c.bytes.size()) {
      steps.push_back(steps.back() + utf8_step(p + steps.back(), c.bytes.size() - steps.back()));
    }
    EXPECT_EQ(steps, c.offsets);

    // Read from the end, one character at a time, the text gives the same characters backwards.
    std::u32string backwards;
    std::string_view rest = c.bytes;
    while (!rest.empty()) {
      const LastChar last = last_utf8_char(rest);
      ASSERT_GE(last.length, 1u);
      backwards.insert(backwards.begin(), last.c);
      rest.remove_suffix(last.length);
    }
    EXPECT_EQ(backwards, c.chars);

    // Well-formed text is what encoding its characters gives back.
    if (c.valid == c.bytes.size()) {
      std::string encoded;
      for (char32_t ch : chars) append_utf8(encoded, ch);
      EXPECT_EQ(encoded, c.bytes);
      for (char32_t ch : chars) {
        char buffer[4];
        EXPECT_EQ(static_cast<size_t>(encode_utf8(ch, buffer) - buffer), utf8_length(ch));
      }
    }
  }
}

// One character read from a pointer into well-formed text, at every length's bounds; the bytes
// after its sequence are not its own.
TEST(Utf8, DecodesOneWellFormedCharacter) {
  const struct {
    const char* bytes;
    char32_t expected;
  } cases[] = {
      {"", U'\0'},
      {"a", U'a'},
      {"\x7F\xC3\xA9", U'\x7F'},
      {"\xC2\x80", U'\u0080'},
      {"\xC3\xA9z", U'\u00E9'},
      {"\xDF\xBF", U'\u07FF'},
      {"\xE0\xA0\x80", U'\u0800'},
      {"\xE2\x82\xAC\x80", U'\u20AC'},
      {"\xED\x9F\xBF", U'\uD7FF'},
      {"\xEE\x80\x80", U'\uE000'},
      {"\xEF\xBF\xBF", U'\uFFFF'},
      {"\xF0\x90\x80\x80", U'\U00010000'},
      {"\xF0\x9F\x98\x80"
       "a",
       U'\U0001F600'},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<uint32_t>(c.expected));
    EXPECT_EQ(decode_utf8_char(c.bytes), c.expected);
  }
  // It reads well-formed text as decode_utf8 does, character by character.
  for (const Case& c : kCases) {
    if (c.valid != c.bytes.size()) continue;
    SCOPED_TRACE(c.name);
    std::u32string chars;
    for (size_t k = 0; k + 1 < c.offsets.size(); ++k) {
      chars += decode_utf8_char(c.bytes.data() + c.offsets[k]);
    }
    EXPECT_EQ(chars, c.chars);
  }
}

}  // namespace
}  // namespace tamsel::base
