#pragma once

// What the peers' harnesses share.
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"
#include "temp_dir.h"
#include "text_export_explore/peers.h"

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

// The fallback chain a peer lays out with: the run's, or the engine's own font alone.
inline std::vector<LayouterFont> peer_chain(std::span<const LayouterFont> fonts) {
  if (fonts.empty()) return {LayouterFont{"the embedded Roboto", peer_font(), 0}};
  return {fonts.begin(), fonts.end()};
}

inline bool is_collection(std::span<const std::byte> font) {
  return font.size() >= 4 && std::memcmp(font.data(), "ttcf", 4) == 0;
}

}  // namespace text_export_spike::explore::detail
