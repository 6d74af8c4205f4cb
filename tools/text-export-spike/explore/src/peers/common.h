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

// What a peer said, as one printable line of at most `max_bytes` (at least 3): terminal escape
// sequences dropped, a tab as a space, other control characters and broken UTF-8 as U+FFFD, and
// a longer line cut at a character, ending in "…".
inline std::string printable_line(std::string_view text, size_t max_bytes) {
  std::string plain;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\x1B') {
      plain += text[i++];
      continue;
    }
    // ESC [ parameters final-byte (CSI); ESC ] text BEL or ESC \ (OSC); else ESC and one byte.
    const char kind = i + 1 < text.size() ? text[i + 1] : '\0';
    i += 2;
    if (kind == '[') {
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
      ++i;
    } else if (kind == ']') {
      while (i < text.size() && text[i] != '\a' && text[i] != '\x1B') ++i;
      i += i < text.size() && text[i] == '\x1B' ? 2 : 1;
    }
  }
  std::string out;
  size_t fits = 0;  // the bytes of `out` that leave room for the ellipsis
  for_each_char(plain, [&](char32_t c) {
    if (c == '\t') c = ' ';
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) c = 0xFFFD;
    tamsel::base::append_utf8(out, c);
    if (out.size() <= max_bytes - 3) fits = out.size();
  });
  if (out.size() > max_bytes) out.replace(fits, std::string::npos, "\u2026");
  return out;
}

inline bool is_collection(std::span<const std::byte> font) {
  return font.size() >= 4 && std::memcmp(font.data(), "ttcf", 4) == 0;
}

}  // namespace text_export_spike::explore::detail
