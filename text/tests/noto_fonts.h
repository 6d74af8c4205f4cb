#pragma once

// Debian's Noto fonts for the tests of scripts beyond Latin, and HarfBuzz shaping a run of a
// paragraph in one of them on its own: the reference the engine's glyphs are checked against.

#include <gtest/gtest.h>
#include <hb.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "text/font_collection.h"
#include "text/testing/bare_roboto.h"

namespace tamsel::text {

struct NotoFont {
  const char* name;
  const char* path;
  unsigned face_index;
};
// Installed by scripts/install-deps (fonts-noto-core, fonts-noto-cjk); the collection's first face
// is Japanese.
inline constexpr NotoFont kNoto[] = {
    {"sans", "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", 0},
    {"arabic", "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf", 0},
    {"hebrew", "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf", 0},
    {"devanagari", "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf", 0},
    {"cjk", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0},
    {"thai", "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf", 0},
};

// Every font's bytes, read once for the whole test program; they outlive every engine. Empty
// when the file is missing.
inline const std::vector<std::byte>& font_bytes(const std::string& path) {
  static std::map<std::string, std::vector<std::byte>> files;
  auto [it, added] = files.try_emplace(path);
  if (added) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char c : bytes) it->second.push_back(static_cast<std::byte>(c));
  }
  return it->second;
}

inline const NotoFont& noto(const std::string& name) {
  return *std::find_if(std::begin(kNoto), std::end(kNoto),
                       [&](const NotoFont& f) { return name == f.name; });
}

// The named fonts as the proportional family's fallback chain, in that order.
inline FontCollection noto_collection(std::initializer_list<const char*> names = {
                                          "sans", "arabic", "hebrew", "devanagari", "cjk"}) {
  FontCollection fonts;
  std::vector<std::string> chain;
  for (const char* name : names) {
    const NotoFont& f = noto(name);
    const std::vector<std::byte>& bytes = font_bytes(f.path);
    EXPECT_FALSE(bytes.empty()) << f.path << " missing: run scripts/install-deps test";
    fonts.add_font(f.name, FontData{bytes, f.face_index, {}});
    chain.emplace_back(f.name);
  }
  fonts.set_family(FontFamily::Proportional, chain);
  return fonts;
}

// What HarfBuzz gives a run: per character the glyph of its cluster (on the cluster's first
// character only) and the cluster's advance in font units, and every glyph in the order HarfBuzz
// gives them (right to left: the run's last cluster first).
struct Shaped {
  struct HbGlyph {
    size_t character;
    uint32_t id;
    int advance, x_offset, y_offset;
  };
  std::vector<bool> cluster_start;
  std::vector<uint32_t> glyph;
  std::vector<int> advance;
  std::vector<HbGlyph> glyphs;
  int upem = 0;
};

// HarfBuzz alone shaping characters [begin, end) of `paragraph` (the rest as context) in `font`.
inline Shaped shape_run(const std::u32string& paragraph, size_t begin, size_t end, hb_font_t* font,
                        const char* script, bool rtl) {
  const testing::HbBuffer buffer = testing::buffer();
  hb_buffer_add_utf32(buffer.get(), reinterpret_cast<const uint32_t*>(paragraph.data()),
                      static_cast<int>(paragraph.size()), static_cast<unsigned>(begin),
                      static_cast<int>(end - begin));
  hb_buffer_set_script(buffer.get(), hb_script_from_string(script, -1));
  hb_buffer_set_direction(buffer.get(), rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(buffer.get());
  hb_shape(font, buffer.get(), nullptr, 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer.get(), &n);
  Shaped out;
  out.upem = static_cast<int>(hb_face_get_upem(hb_font_get_face(font)));
  out.cluster_start.assign(paragraph.size(), false);
  out.glyph.assign(paragraph.size(), 0);
  out.advance.assign(paragraph.size(), 0);
  // Logical order: a right-to-left buffer holds the run's last cluster first.
  for (unsigned k = 0; k < n; ++k) {
    const unsigned g = rtl ? n - 1 - k : k;
    const size_t c = info[g].cluster;
    if (!out.cluster_start[c]) out.glyph[c] = info[g].codepoint;
    out.cluster_start[c] = true;
    out.advance[c] += pos[g].x_advance;
  }
  for (unsigned g = 0; g < n; ++g) {
    out.glyphs.push_back(Shaped::HbGlyph{info[g].cluster, info[g].codepoint, pos[g].x_advance,
                                         pos[g].x_offset, pos[g].y_offset});
  }
  return out;
}

// The same in Noto font `f`.
inline Shaped shape_run(const std::u32string& paragraph, size_t begin, size_t end,
                        const NotoFont& f, const char* script, bool rtl) {
  const testing::HbFont font = testing::bare_font(font_bytes(f.path), f.face_index);
  return shape_run(paragraph, begin, end, font.get(), script, rtl);
}

}  // namespace tamsel::text
