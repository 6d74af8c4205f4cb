#pragma once

#include <string>
#include <variant>

namespace text_export_spike {

// The whole file at `path` as UTF-8 text, or the description of why it cannot be had: the
// system's words for an open or read error, or where the content stops being valid UTF-8.
std::variant<std::string, std::string> read_utf8_file(const std::string& path);

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
// no truncated sequence. Gives the byte offset of the first bad sequence, or text.size().
size_t valid_utf8_prefix(std::string_view text);

}  // namespace text_export_spike
