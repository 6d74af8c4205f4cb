#pragma once

// What the peers' harnesses share.
#include <string>
#include <string_view>

#include "writing.h"

namespace text_export_spike::explore::detail {

// A label's text as a peer is given it: bytes that are not well-formed UTF-8, and NUL, as U+FFFD
// (neither Pango nor a page takes them), one character for one character.
inline std::string peer_text(std::string_view text) {
  if (tamsel::base::valid_utf8_prefix(text) == text.size() &&
      text.find('\0') == std::string_view::npos) {
    return std::string(text);
  }
  std::string out;
  for_each_char(text, [&](char32_t c) { tamsel::base::append_utf8(out, c); });
  return out;
}

}  // namespace text_export_spike::explore::detail
