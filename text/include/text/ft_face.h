#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace tamsel::text {

// A FreeType library and one face read from font bytes in memory. The bytes are borrowed and must
// outlive the face. FreeType's allocations go through the program's out-of-memory path; a font
// FreeType cannot read stops the program with a message naming `name` and the reason.
class FtFace {
 public:
  FtFace(std::span<const std::byte> bytes, int face_index, const char* name);
  ~FtFace();
  FtFace(const FtFace&) = delete;
  FtFace& operator=(const FtFace&) = delete;

  FT_Face get() const { return face_; }
  uint16_t units_per_em() const;

  // FreeType's advance of `glyph` at `pixels_per_em`, in whole pixels: grid-fitted by the font's
  // own TrueType instructions when `hinting`, the rounded scaled advance otherwise.
  // 0 for a size that is not finite and positive.
  double advance_px(uint32_t glyph, double pixels_per_em, bool hinting);

 private:
  struct LibraryDeleter {
    void operator()(FT_Library library) const;
  };
  std::unique_ptr<FT_MemoryRec_> memory_;
  std::unique_ptr<FT_LibraryRec_, LibraryDeleter> library_;
  FT_Face face_ = nullptr;  // released before library_
};

}  // namespace tamsel::text
