#include "glyph_atlas.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include FT_OUTLINE_H

#include "text/layout.h"

namespace tamsel::text {
namespace {

constexpr int kMaxSide = 16384;
// Empty images and remembered misses take no atlas room, so the index is bounded on its own.
constexpr std::size_t kMaxImages = std::size_t{1} << 16;

constexpr std::array<uint8_t, 256> make_alpha_table(CoverageToAlpha mapping) {
  std::array<uint8_t, 256> table{};
  for (int coverage = 0; coverage < 256; ++coverage) {
    const double c = coverage / 255.0;
    const double lifted = mapping == CoverageToAlpha::Linear ? c : 2 * c - c * c;
    const double alpha = std::clamp(255.0 * lifted + 0.5, 0.0, 255.0);
    table[static_cast<std::size_t>(coverage)] = static_cast<uint8_t>(alpha);
  }
  return table;
}
constexpr std::array<uint8_t, 256> kLinearAlpha = make_alpha_table(CoverageToAlpha::Linear);
constexpr std::array<uint8_t, 256> kLiftedAlpha =
    make_alpha_table(CoverageToAlpha::TwoCMinusCSquared);

// FreeType's pixel box of a grey-scale rendering: the outline's control box widened to whole
// pixels (26.6 floor and ceiling).
FT_Pos pixel_span(FT_Pos min, FT_Pos max) { return ((max + 63) >> 6) - (min >> 6); }

}  // namespace

std::size_t GlyphAtlas::KeyHash::operator()(const Key& key) const {
  const uint64_t packed = (uint64_t{key.size_bits} << 32) | key.glyph;
  return std::hash<uint64_t>{}(packed ^ (static_cast<uint64_t>(key.quarter) << 62));
}

GlyphAtlas::GlyphAtlas(std::span<const std::byte> font, bool hinting, int side, const char* name,
                       CoverageToAlpha coverage)
    : GlyphAtlas(std::vector<AtlasFont>{AtlasFont{font, 0, hinting, name}}, side, coverage) {
  face(0);  // an unreadable font stops the program now, as it always has
}

GlyphAtlas::GlyphAtlas(std::vector<AtlasFont> fonts, int side, CoverageToAlpha coverage)
    : fonts_(std::move(fonts)),
      faces_(fonts_.size()),
      coverage_(coverage),
      alpha_(coverage == CoverageToAlpha::Linear ? &kLinearAlpha : &kLiftedAlpha),
      side_(width_for(side)) {}

FtFace* GlyphAtlas::face(uint32_t glyph) {
  const size_t font = glyph_font(glyph);
  if (font >= fonts_.size()) return nullptr;
  if (!faces_[font]) {
    const AtlasFont& f = fonts_[font];
    faces_[font] = std::make_unique<FtFace>(f.bytes, f.face_index, f.name.c_str());
  }
  return faces_[font].get();
}

int GlyphAtlas::width_for(int side) { return std::clamp(side, 1, kMaxSide); }

void GlyphAtlas::clear() {
  images_.clear();
  pixels_.clear();
  shelf_x_ = 0;
  shelf_y_ = 0;
  shelf_height_ = 0;
  full_ = false;
}

const GlyphImage* GlyphAtlas::get(uint32_t glyph, float pixels_per_em, int quarter) {
  if (!std::isfinite(pixels_per_em) || !(pixels_per_em > 0) || quarter < 0 || quarter > 3) {
    return nullptr;
  }
  const FtFace* const font = face(glyph);
  if (font == nullptr || glyph_index(glyph) >= static_cast<FT_ULong>(font->get()->num_glyphs)) {
    return nullptr;
  }
  const Key key{glyph, std::bit_cast<uint32_t>(pixels_per_em), quarter};
  if (const auto found = images_.find(key); found != images_.end()) {
    return found->second ? &*found->second : nullptr;
  }
  if (images_.size() >= kMaxImages) {
    full_ = true;
    return nullptr;
  }
  bool no_room = false;
  std::optional<GlyphImage> image = render(glyph, pixels_per_em, quarter, no_room);
  if (no_room) {
    full_ = true;
    return nullptr;
  }
  const auto stored = images_.emplace(key, image).first;
  return stored->second ? &*stored->second : nullptr;
}

std::optional<GlyphImage> GlyphAtlas::render(uint32_t glyph, float pixels_per_em, int quarter,
                                             bool& no_room) {
  FtFace& ft = *face(glyph);
  const bool hinting = fonts_[glyph_font(glyph)].hinting;
  if (!ft.set_pixel_size(pixels_per_em)) {
    // Below half a pixel FreeType has no size to render at, and nothing would show anyway.
    if (pixels_per_em < 1) return GlyphImage{};
    return std::nullopt;
  }
  const FT_Int32 flags = (hinting ? FT_LOAD_DEFAULT | FT_LOAD_NO_AUTOHINT | FT_LOAD_TARGET_NORMAL
                                  : FT_LOAD_NO_HINTING) |
                         FT_LOAD_NO_BITMAP;
  FT_Face face = ft.get();
  ft.check(FT_Load_Glyph(face, glyph_index(glyph), flags));
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return std::nullopt;
  if (slot->outline.n_points == 0) return GlyphImage{};

  // After grid-fitting, so hinting never pulls the shifted outline back onto the pixel grid.
  FT_Outline_Translate(&slot->outline, quarter * 16, 0);
  FT_BBox box;
  FT_Outline_Get_CBox(&slot->outline, &box);
  // Measured before rendering, so an image too big for the atlas is never allocated.
  if (pixel_span(box.xMin, box.xMax) > side_ || pixel_span(box.yMin, box.yMax) > side_) {
    return std::nullopt;
  }
  ft.check(FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL));
  const FT_Bitmap& bitmap = slot->bitmap;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.num_grays != 256) return std::nullopt;
  const int width = static_cast<int>(bitmap.width);
  const int height = static_cast<int>(bitmap.rows);
  if (width > side_ || height > side_) return std::nullopt;

  GlyphImage image;
  image.left = slot->bitmap_left;
  image.top = slot->bitmap_top;
  if (width == 0 || height == 0) return image;
  if (!place(width, height, image)) {
    no_room = true;
    return std::nullopt;
  }
  const std::size_t stride = static_cast<std::size_t>(side_);
  const std::size_t rows_needed = static_cast<std::size_t>(image.y + height);
  if (pixels_.size() < rows_needed * stride) {
    // Grown by hand so the capacity, too, stays within side × side.
    if (pixels_.capacity() < rows_needed * stride) {
      pixels_.reserve(
          std::min(std::max(rows_needed * stride, 2 * pixels_.capacity()), stride * stride));
    }
    pixels_.resize(rows_needed * stride);
  }
  // A negative pitch means FreeType stored the bottom row first.
  const std::ptrdiff_t pitch = bitmap.pitch;
  const unsigned char* first_row =
      pitch >= 0 ? bitmap.buffer : bitmap.buffer - pitch * static_cast<std::ptrdiff_t>(height - 1);
  for (int row = 0; row < height; ++row) {
    const unsigned char* source = first_row + pitch * row;
    uint8_t* target = pixels_.data() + static_cast<std::size_t>(image.y + row) * stride +
                      static_cast<std::size_t>(image.x);
    const std::array<uint8_t, 256>& alpha = *alpha_;
    for (int column = 0; column < width; ++column) target[column] = alpha[source[column]];
  }
  return image;
}

bool GlyphAtlas::place(int width, int height, GlyphImage& image) {
  // One pixel of gap to the right and below keeps filtered sampling from bleeding between images.
  int x = shelf_x_;
  int y = shelf_y_;
  int shelf_height = shelf_height_;
  if (x + width > side_) {
    x = 0;
    y += shelf_height + 1;
    shelf_height = 0;
  }
  if (y + height > side_) return false;
  image.x = x;
  image.y = y;
  image.width = width;
  image.height = height;
  shelf_x_ = x + width + 1;
  shelf_y_ = y;
  shelf_height_ = std::max(shelf_height, height);
  return true;
}

}  // namespace tamsel::text
