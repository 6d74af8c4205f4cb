#include "ft_face.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>

#include FT_ADVANCES_H
#include FT_DRIVER_H
#include FT_MODULE_H
#include FT_SIZES_H

#include "base/fatal.h"

namespace tamsel::text {
namespace {

// FreeType treats a null block as recoverable; this program does not recover from running out of
// memory, so the failure leaves through the one out-of-memory path instead. FreeType only asks for
// sizes above zero.
void* ft_alloc(FT_Memory /*memory*/, long size) {
  void* block = std::malloc(static_cast<std::size_t>(size));
  if (block == nullptr) base::allocation_failed(static_cast<std::size_t>(size));
  return block;
}

void* ft_realloc(FT_Memory /*memory*/, long /*cur_size*/, long new_size, void* block) {
  void* moved = std::realloc(block, static_cast<std::size_t>(new_size));
  if (moved == nullptr) base::allocation_failed(static_cast<std::size_t>(new_size));
  return moved;
}

void ft_free(FT_Memory /*memory*/, void* block) { std::free(block); }

// Debian's FreeType is built without FT_Error_String's texts, so the table comes from the header.
const char* error_text(FT_Error error) {
#undef FTERRORS_H_
#define FT_ERROR_START_LIST switch (FT_ERROR_BASE(error)) {
#define FT_ERRORDEF(e, v, s) \
  case v:                    \
    return s;
#define FT_ERROR_END_LIST }
#include FT_ERRORS_H
  return "unknown FreeType error";
}

}  // namespace

FtFace::FtFace(std::span<const std::byte> bytes, int face_index, const char* name)
    : name_(name), memory_(std::make_unique<FT_MemoryRec_>()) {
  memory_->user = nullptr;
  memory_->alloc = ft_alloc;
  memory_->free = ft_free;
  memory_->realloc = ft_realloc;

  // FT_New_Library rather than FT_Init_FreeType: the latter would also apply FREETYPE_PROPERTIES
  // from the environment.
  FT_Library library = nullptr;
  check(FT_New_Library(memory_.get(), &library));
  library_.reset(library);
  FT_Add_Default_Modules(library);
  FT_UInt interpreter = TT_INTERPRETER_VERSION_40;
  check(FT_Property_Set(library, "truetype", "interpreter-version", &interpreter));

  FT_Face face = nullptr;
  check(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                           static_cast<FT_Long>(bytes.size()), face_index, &face));
  face_.reset(face);
}

FtFace::~FtFace() = default;

// Both only fail for an invalid handle, which a unique_ptr never holds.
void FtFace::LibraryDeleter::operator()(FT_Library library) const { FT_Done_Library(library); }
void FtFace::FaceDeleter::operator()(FT_Face face) const { FT_Done_Face(face); }

uint16_t FtFace::units_per_em() const { return face_->units_per_EM; }

void FtFace::check(FT_Error error) const {
  if (error != 0) base::fatal(name_ + ": " + error_text(error));
}

bool FtFace::set_pixel_size(double pixels_per_em) {
  if (!std::isfinite(pixels_per_em) || !(pixels_per_em > 0) || pixels_per_em > kMaxPixelsPerEm) {
    return false;
  }
  const auto size = static_cast<FT_F26Dot6>(std::lround(pixels_per_em * 64));
  if (size < 32) return false;  // rounds to 0 pixels per em, which the TrueType driver rejects
  if (size == size_26_6_) return true;
  const auto kept = std::find_if(sizes_.begin(), sizes_.end(),
                                 [&](const KeptSize& k) { return k.size_26_6 == size; });
  if (kept != sizes_.end()) {
    check(FT_Activate_Size(kept->size));
    std::rotate(kept, kept + 1, sizes_.end());  // now the most recently set
    size_26_6_ = size;
    return true;
  }
  if (sizes_.size() == kKeptSizes) {
    check(FT_Done_Size(sizes_.front().size));  // never the active one: that is the last
    sizes_.erase(sizes_.begin());
  }
  FT_Size object = nullptr;
  check(FT_New_Size(face_.get(), &object));
  sizes_.push_back(KeptSize{0, object});
  check(FT_Activate_Size(object));
  // FT_Request_Size with resolution 0 takes the size in 26.6 pixels directly, so fractional sizes
  // keep 1/64 pixel. FT_Set_Char_Size would do the same at 72 dpi but raises anything below one
  // point to one point, and FT_Set_Pixel_Sizes drops the fraction altogether.
  FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_NOMINAL, size, size, 0, 0};
  check(FT_Request_Size(face_.get(), &request));
  sizes_.back().size_26_6 = size;
  size_26_6_ = size;
  return true;
}

double FtFace::advance_px(uint32_t glyph, double pixels_per_em, bool hinting) {
  if (!std::isfinite(pixels_per_em) || !(pixels_per_em > 0)) return 0;
  if (glyph >= static_cast<FT_ULong>(face_->num_glyphs)) return 0;
  if (!set_pixel_size(pixels_per_em)) {
    FT_Fixed units = 0;  // font units under FT_LOAD_NO_SCALE, not 16.16
    check(FT_Get_Advance(face_.get(), glyph, FT_LOAD_NO_SCALE, &units));
    const double size = std::min(pixels_per_em, static_cast<double>(FLT_MAX));
    return std::round(static_cast<double>(units) * (size / face_->units_per_EM));
  }
  const FT_Int32 flags =
      hinting ? FT_LOAD_DEFAULT | FT_LOAD_NO_AUTOHINT | FT_LOAD_TARGET_NORMAL : FT_LOAD_NO_HINTING;
  check(FT_Load_Glyph(face_.get(), glyph, flags));
  return std::round(static_cast<double>(face_->glyph->advance.x) / 64.0);
}

}  // namespace tamsel::text
