#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::text {

// Decodes UTF-8. Each byte that does not start a well-formed sequence (overlong, surrogate,
// beyond U+10FFFF, truncated) becomes one U+FFFD. `offsets` gets the byte offset of every
// character plus the text's length at the end.
void decode_utf8(std::string_view text, std::vector<char32_t>& chars, std::vector<size_t>& offsets);

void append_utf8(std::string& out, char32_t c);

}  // namespace tamsel::text
