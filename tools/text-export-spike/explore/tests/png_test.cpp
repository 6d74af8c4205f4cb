#include "text_export_explore/png.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace text_export_spike::explore {
namespace {

// The chunks' CRC goes eight bytes a step: known values, then every length around the steps, high
// bytes included, against the CRC's bit-at-a-time definition.
TEST(PngCrc, KnownValuesAndEveryLengthAroundItsSteps) {
  const struct {
    std::string bytes;
    uint32_t crc;
  } cases[] = {
      {"", 0},
      {"IEND", 0xAE426082},
      {"123456789", 0xCBF43926},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(crc32(c.bytes), c.crc);
  }
  const auto bit_by_bit = [](std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
      crc ^= static_cast<uint8_t>(byte);
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (crc & 1 ? 0xEDB88320u : 0);
    }
    return ~crc;
  };
  std::string bytes;
  for (int n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(crc32(bytes), bit_by_bit(bytes));
    bytes += static_cast<char>(n * 37 + 200);
  }
}

}  // namespace
}  // namespace text_export_spike::explore
