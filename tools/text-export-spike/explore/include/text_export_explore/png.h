#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text_export_explore/picture.h"

namespace text_export_spike::explore {

// Writes `picture` as an indexed PNG; failures throw OutputError naming `shown_name`.
void write_png(const Picture& picture, const std::string& path, const std::string& shown_name);

// `picture` as the bytes of an indexed PNG file. The encoder works on runs: an enlarged pixel's
// copies and a row that repeats the one above cost one deflate match each, never a byte each, so
// a picture costs what its physical pixels and captions cost, whatever its enlargement.
std::string encode_png(const Picture& picture);

// The CRC-32 a PNG chunk ends with (the one zlib and gzip use too).
uint32_t crc32(std::string_view bytes);

}  // namespace text_export_spike::explore
