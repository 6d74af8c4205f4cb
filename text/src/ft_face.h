#pragma once

#include <ft2build.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>
#include FT_FREETYPE_H

namespace tamsel::text {

// A FreeType library and one face read from font bytes in memory. The bytes are borrowed and must
// outlive the face. FreeType's allocations go through the program's out-of-memory path; a font
// FreeType cannot read stops the program with a message naming `name` and the reason.
//
// The library runs the TrueType interpreter version 40 whatever the build's default, and never
// reads FREETYPE_PROPERTIES from the environment, so results depend on nothing but the font.
class FtFace {
 public:
  // The largest size FreeType can set: it keeps the rounded pixels per em in 16 bits, so beyond
  // this its scale would wrap (the 26.6 size itself overflows only at 2^25 px with a 32-bit long).
  static constexpr double kMaxPixelsPerEm = 65535.0;

  FtFace(std::span<const std::byte> bytes, int face_index, const char* name);
  ~FtFace();
  FtFace(const FtFace&) = delete;
  FtFace& operator=(const FtFace&) = delete;

  FT_Face get() const { return face_.get(); }
  const std::string& name() const { return name_; }
  uint16_t units_per_em() const;

  // FreeType's advance of `glyph` at `pixels_per_em`, in whole pixels: grid-fitted by the font's
  // own TrueType instructions when `hinting`, the rounded scaled advance otherwise.
  // 0 for a size that is not finite and positive, and for a glyph the font does not have.
  // Sizes FreeType cannot set (below half a pixel, above kMaxPixelsPerEm) give the font-unit
  // advance scaled linearly and rounded; hinting has nothing to fit there. Sizes beyond the float
  // range count as the largest float, so the result stays finite.
  double advance_px(uint32_t glyph, double pixels_per_em, bool hinting);

  // Sizes the face to `pixels_per_em`, kept to 1/64 pixel (FreeType's 26.6), and returns true;
  // returns false, leaving the face as it was, for a size FreeType cannot set: not finite, below
  // half a pixel (its rounded pixels per em would be 0) or above kMaxPixelsPerEm. Setting the size
  // already set costs nothing. The last kKeptSizes sizes stay ready: the TrueType driver runs the
  // font's size program (hundreds of thousands of instructions) once per FreeType size object,
  // and layouts of labels in a few font sizes switch between them all the time.
  bool set_pixel_size(double pixels_per_em);
  static constexpr size_t kKeptSizes = 32;

  // Stops the program with "<name>: <FreeType's reason>" unless `error` is 0.
  void check(FT_Error error) const;

 private:
  struct LibraryDeleter {
    void operator()(FT_Library library) const;
  };
  struct FaceDeleter {
    void operator()(FT_Face face) const;
  };
  std::string name_;
  std::unique_ptr<FT_MemoryRec_> memory_;  // outlives the library that allocates through it
  std::unique_ptr<FT_LibraryRec_, LibraryDeleter> library_;
  std::unique_ptr<FT_FaceRec_, FaceDeleter> face_;  // released before library_
  FT_F26Dot6 size_26_6_ = 0;                        // the size last set; 0 before any
  // FreeType size objects of the face by their 26.6 size, least recently set first; the face
  // owns and frees them.
  struct KeptSize {
    FT_F26Dot6 size_26_6;
    FT_Size size;
  };
  std::vector<KeptSize> sizes_;
};

}  // namespace tamsel::text
