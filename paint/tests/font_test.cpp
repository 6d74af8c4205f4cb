/*
 * Checks the embedded font bytes by walking the sfnt table directory, then tests the JSON readers
 * for font families and fonts. Those tests cover both accepted forms, exact error messages, and
 * copies of a Named family sharing one string.
 */
#include "paint/font.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "json/testing/reads.h"

namespace tamsel::paint {
namespace {

// Reads width bytes (at most 4) starting at offset at as one big-endian unsigned value; for
// example 00 01 00 00 with width 4 gives 0x00010000.
uint32_t be(std::span<const std::byte> bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value = value << 8 | std::to_integer<uint32_t>(bytes[at + i]);
  return value;
}

// Offset of a table in the sfnt directory, 0 when absent.
size_t table(std::span<const std::byte> font, const char (&tag)[5]) {
  // The tag's four characters are packed big-endian, so they compare directly with the tags stored
  // in the directory.
  const uint32_t want = be(std::as_bytes(std::span(tag, 4)), 0, 4);
  // The table count is the 16-bit value at offset 4. Directory records start at 12 and are 16
  // bytes each (tag, checksum, offset, length), so a table's offset is at record + 8.
  for (size_t i = 0, n = be(font, 4, 2); i < n; ++i) {
    if (be(font, 12 + 16 * i, 4) == want) return be(font, 12 + 16 * i + 8, 4);
  }
  return 0;
}

TEST(Roboto, EmbeddedBytesAreRobotoRegular) {
  ASSERT_EQ(ROBOTO.size(), 159'108u);
  EXPECT_EQ(be(ROBOTO, 0, 4), 0x00010000u) << "sfnt version 1.0 (TrueType outlines)";
  EXPECT_EQ(be(ROBOTO, 4, 2), 18u) << "table count";

  const size_t maxp = table(ROBOTO, "maxp");
  ASSERT_NE(maxp, 0u);
  // numGlyphs follows maxp's 32-bit version, 4 bytes in.
  EXPECT_EQ(be(ROBOTO, maxp + 4, 2), 1326u) << "glyph count";

  const size_t head = table(ROBOTO, "head");
  ASSERT_NE(head, 0u);
  // unitsPerEm lies 18 bytes into head.
  EXPECT_EQ(be(ROBOTO, head + 18, 2), 2048u) << "units per em";

  // name id 5, the version string, in the Windows Unicode record (UTF-16BE).
  const size_t name = table(ROBOTO, "name");
  ASSERT_NE(name, 0u);
  // The name header holds the format, then the record count at +2 and the string-storage offset at
  // +4. Its 12-byte records begin at +6.
  const size_t count = be(ROBOTO, name + 2, 2), strings = name + be(ROBOTO, name + 4, 2);
  std::string version;
  for (size_t i = 0; i < count; ++i) {
    const size_t rec = name + 6 + 12 * i;
    // Platform ID 3 is read from the record's start and name ID 5 from +6. Length is at +8 and the
    // string offset, counted from storage, is at +10.
    if (be(ROBOTO, rec, 2) == 3 && be(ROBOTO, rec + 6, 2) == 5) {
      const size_t len = be(ROBOTO, rec + 8, 2), off = strings + be(ROBOTO, rec + 10, 2);
      // Keeps the low byte of each UTF-16BE unit, which is enough for an ASCII version string.
      for (size_t j = 0; j < len; j += 2) version += static_cast<char>(be(ROBOTO, off + j, 2));
    }
  }
  EXPECT_TRUE(version.starts_with("Version 3.015")) << version;
}

}  // namespace
}  // namespace tamsel::paint

namespace tamsel::paint {
namespace {

using json::testing::check_reads;

FontFamily named(const std::string& name) {
  return family::Named{std::make_shared<const std::string>(name)};
}

// A second key or an empty object fails with "expected value", because a variant object must hold
// exactly one key. "[]" fails at column 1, since only a string or an object can start a family.
TEST(FontFamily, ReadsStringAndObjectForms) {
  check_reads<FontFamily>(
      {
          {R"("Proportional")", family::Proportional{}},
          {R"("Monospace")", family::Monospace{}},
          {R"({"Proportional":null})", family::Proportional{}},
          {R"({"Monospace":null})", family::Monospace{}},
          {R"({"Named":"Roboto"})", named("Roboto")},
          {R"({"Named":""})", named("")},
          {R"({"Named":"\u00e9"})", named("\xc3\xa9")},
          {R"("Named")", "invalid type: unit variant, expected newtype variant at line 1 column 1"},
          {R"("named")",
           "unknown variant `named`, expected one of `Proportional`, `Monospace`, "
           "`Named` at line 1 column 1"},
          {R"({"Proportional":0})", "invalid type: integer `0`, expected unit at line 1 column 17"},
          {R"({"Proportional":"x"})",
           "invalid type: string \"x\", expected unit at line 1 column 17"},
          {R"({"Named":null})", "invalid type: null, expected a string at line 1 column 10"},
          {R"({"Named":"a","Named":"a"})", "expected value at line 1 column 13"},
          {R"({"Named":"a")", "EOF while parsing an object at line 1 column 13"},
          {"{}", "expected value at line 1 column 2"},
          {"[]", "expected value at line 1 column 1"},
      },
      read_font_family);
}

// The array form is positional, so putting family first fails on size. Unknown keys such as
// "extra" are skipped, and 1e39 overflows f32 and reads as infinity.
TEST(Font, SizeComesBeforeFamily) {
  const Font proportional{14, family::Proportional{}};
  check_reads<Font>(
      {
          {R"({"size":14,"family":"Proportional"})", proportional},
          {R"({"family":"Proportional","size":14.0})", proportional},
          {R"([14,"Proportional"])", proportional},
          {R"([-2.5,{"Named":"x"}])", Font{-2.5f, named("x")}},
          {R"({"family":"Monospace","extra":[{"size":1}],"size":1e39})",
           Font{std::numeric_limits<float>::infinity(), family::Monospace{}}},
          {"{}", "missing field `size` at line 1 column 2"},
          {R"({"size":14})", "missing field `family` at line 1 column 11"},
          {R"({"family":"Monospace"})", "missing field `size` at line 1 column 22"},
          {R"(["Proportional",14])",
           "invalid type: string \"Proportional\", expected f32 at line 1 column 2"},
          {"[14]", "invalid length 1, expected struct Font with 2 elements at line 1 column 4"},
          {R"([14,"Monospace",1])", "trailing characters at line 1 column 17"},
          {R"({"size":14,"size":14,"family":"Monospace"})",
           "duplicate field `size` at line 1 column 12"},
          {"14", "invalid type: integer `14`, expected struct Font at line 1 column 1"},
      },
      read_font);
}

// A use count of 2 shows that the two Fonts hold the only references; copying shares the string
// rather than duplicating it.
TEST(Font, CopiesShareTheFamilyName) {
  json::Reader reader(R"([12,{"Named":"Shared"}])");
  const Font font = read_font(reader);
  const Font copy = font;
  const auto& a = std::get<family::Named>(font.family).name;
  const auto& b = std::get<family::Named>(copy.family).name;
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.use_count(), 2);
}

}  // namespace
}  // namespace tamsel::paint
