// The run's fonts checked whole before anything is written: the engine reads a font's tables
// and glyphs only as a label needs them, and a font that fails there would end the run part-way.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "format.h"
#include "text_export_explore/corpus.h"

namespace text_export_spike::explore {
namespace {

// Debian's FreeType is built without FT_Error_String's texts: the table from the header.
const char* freetype_error(FT_Error error) {
#undef FTERRORS_H_
#define FT_ERROR_START_LIST switch (FT_ERROR_BASE(error)) {
#define FT_ERRORDEF(e, v, s) \
  case v:                    \
    return s;
#define FT_ERROR_END_LIST }
#include FT_ERRORS_H
  return "unknown FreeType error";
}

[[noreturn]] void refuse(const LayouterFont& font, const std::string& why) {
  tamsel::base::fatal(font.name + ": " + why);
}

uint32_t be32(std::span<const std::byte> bytes, size_t at) {
  return std::to_integer<uint32_t>(bytes[at]) << 24 |
         std::to_integer<uint32_t>(bytes[at + 1]) << 16 |
         std::to_integer<uint32_t>(bytes[at + 2]) << 8 | std::to_integer<uint32_t>(bytes[at + 3]);
}
uint16_t be16(std::span<const std::byte> bytes, size_t at) {
  return static_cast<uint16_t>(std::to_integer<unsigned>(bytes[at]) << 8 |
                               std::to_integer<unsigned>(bytes[at + 1]));
}

std::string tag_text(uint32_t tag) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<char>((tag >> shift) & 0xFF);
    text += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return text;
}

// Every table of the face lies within the file: a truncated file is refused whole, not when a
// label first reaches past its end.
void check_tables(const LayouterFont& font) {
  const std::span<const std::byte> bytes = font.bytes;
  const auto truncated = [&](const std::string& what) {
    refuse(font, "truncated or damaged: " + what + " runs past the end of the file (" +
                     std::to_string(bytes.size()) + " bytes)");
  };
  if (bytes.size() < 12) truncated("the font's header");
  size_t face = 0;
  if (be32(bytes, 0) == 0x74746366) {  // 'ttcf': the face's own offset
    const size_t offset_at = 12 + size_t{4} * font.face_index;
    if (offset_at + 4 > bytes.size()) truncated("the collection's list of faces");
    face = be32(bytes, offset_at);
    if (face + 12 > bytes.size()) truncated("face " + std::to_string(font.face_index));
  }
  const uint32_t version = be32(bytes, face);
  if (version != 0x00010000 && version != 0x4F54544F && version != 0x74727565) {
    refuse(font, "not a TrueType or OpenType font (it starts with '" + tag_text(version) +
                     "'); the engine reads .ttf, .otf and .ttc files");
  }
  const size_t tables = be16(bytes, face + 4);
  if (face + 12 + tables * 16 > bytes.size()) truncated("the table directory");
  for (size_t t = 0; t < tables; ++t) {
    const size_t record = face + 12 + t * 16;
    const uint64_t end = uint64_t{be32(bytes, record + 8)} + be32(bytes, record + 12);
    if (end > bytes.size()) truncated("its '" + tag_text(be32(bytes, record)) + "' table");
  }
}

struct LibraryDone {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDone {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};

// The size every glyph is loaded and rendered at: one size runs the font's hinting programs.
constexpr FT_UInt kCheckPixels = 16;

}  // namespace

void check_fonts(std::span<const LayouterFont> chain, const std::vector<Label>& corpus) {
  if (chain.empty()) return;  // the embedded Roboto
  FT_Library library_handle = nullptr;
  if (FT_Init_FreeType(&library_handle) != 0) tamsel::base::fatal("FreeType does not start");
  const std::unique_ptr<FT_LibraryRec_, LibraryDone> library(library_handle);
  FT_UInt interpreter = TT_INTERPRETER_VERSION_40;  // the engine's
  FT_Property_Set(library.get(), "truetype", "interpreter-version", &interpreter);
  std::vector<std::unique_ptr<FT_FaceRec_, FaceDone>> faces;
  for (const LayouterFont& font : chain) {
    check_tables(font);
    FT_Face face = nullptr;
    const FT_Error error = FT_New_Memory_Face(
        library.get(), reinterpret_cast<const FT_Byte*>(font.bytes.data()),
        static_cast<FT_Long>(font.bytes.size()), static_cast<FT_Long>(font.face_index), &face);
    if (error != 0) refuse(font, freetype_error(error));
    faces.emplace_back(face);
    if (!FT_IS_SCALABLE(face)) {
      refuse(font,
             "a bitmap-only font (no outlines, as colour emoji fonts are); the engine lays "
             "out and draws outline fonts");
    }
    if (const FT_Error size_error = FT_Set_Pixel_Sizes(face, 0, kCheckPixels)) {
      refuse(font, std::string("its hinting programs fail at ") + std::to_string(kCheckPixels) +
                       " px: " + freetype_error(size_error));
    }
  }
  // The glyphs the labels need: each character's in the first font that has it (the fallback
  // order), or the first font's .notdef where none has it.
  std::set<char32_t> chars;
  for (const Label& label : corpus) {
    detail::for_each_char(label.text, [&](char32_t c) { chars.insert(c); });
  }
  std::vector<std::set<FT_UInt>> glyphs(chain.size());
  for (const char32_t c : chars) {
    size_t f = 0;
    FT_UInt glyph = 0;
    while (f < faces.size() && (glyph = FT_Get_Char_Index(faces[f].get(), c)) == 0) ++f;
    glyphs[f < faces.size() ? f : 0].insert(glyph);
  }
  for (size_t f = 0; f < faces.size(); ++f) {
    FT_Face face = faces[f].get();
    glyphs[f].insert(0);
    for (const FT_UInt glyph : glyphs[f]) {
      // As the engine loads them: unhinted, and hinted by the font's own programs.
      for (const auto flags : {static_cast<FT_Int32>(FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP),
                               static_cast<FT_Int32>(FT_LOAD_DEFAULT | FT_LOAD_NO_AUTOHINT |
                                                     FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_BITMAP)}) {
        FT_Error error = FT_Load_Glyph(face, glyph, flags);
        if (error == 0 && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
          error = FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
        }
        if (error != 0) {
          refuse(chain[f], "glyph " + std::to_string(glyph) + " does not load and render at " +
                               std::to_string(kCheckPixels) + " px" +
                               (flags & FT_LOAD_NO_HINTING ? "" : " hinted") + ": " +
                               freetype_error(error));
        }
      }
    }
  }
}

}  // namespace text_export_spike::explore
