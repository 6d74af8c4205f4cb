#include "paint/font.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tamsel::paint {
namespace {

uint32_t be(std::span<const std::byte> bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value = value << 8 | std::to_integer<uint32_t>(bytes[at + i]);
  return value;
}

// Offset of a table in the sfnt directory, 0 when absent.
size_t table(std::span<const std::byte> font, const char (&tag)[5]) {
  const uint32_t want = be(std::as_bytes(std::span(tag, 4)), 0, 4);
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
  EXPECT_EQ(be(ROBOTO, maxp + 4, 2), 1326u) << "glyph count";

  const size_t head = table(ROBOTO, "head");
  ASSERT_NE(head, 0u);
  EXPECT_EQ(be(ROBOTO, head + 18, 2), 2048u) << "units per em";

  // name id 5, the version string, in the Windows Unicode record (UTF-16BE).
  const size_t name = table(ROBOTO, "name");
  ASSERT_NE(name, 0u);
  const size_t count = be(ROBOTO, name + 2, 2), strings = name + be(ROBOTO, name + 4, 2);
  std::string version;
  for (size_t i = 0; i < count; ++i) {
    const size_t rec = name + 6 + 12 * i;
    if (be(ROBOTO, rec, 2) == 3 && be(ROBOTO, rec + 6, 2) == 5) {
      const size_t len = be(ROBOTO, rec + 8, 2), off = strings + be(ROBOTO, rec + 10, 2);
      for (size_t j = 0; j < len; j += 2) version += static_cast<char>(be(ROBOTO, off + j, 2));
    }
  }
  EXPECT_TRUE(version.starts_with("Version 3.015")) << version;
}

}  // namespace
}  // namespace tamsel::paint
