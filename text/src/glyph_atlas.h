#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ft_face.h"
#include "text/glyph_image.h"
#include "text/options.h"

namespace tamsel::text {

// One font of an atlas. The bytes are borrowed and must outlive the atlas.
struct AtlasFont {
  std::span<const std::byte> bytes;
  int face_index = 0;
  bool hinting = false;
  std::string name;  // names the font in the message that stops the program
};

// Grey-scale glyph images of one or more fonts, rendered by FreeType when first asked for and kept
// in one atlas `side` pixels wide whose rows grow downwards up to `side` rows, so it never holds
// more than side × side bytes. Each (glyph, size, sub-pixel quarter) is its own rendering. A
// pixel's value is the alpha that `coverage` maps its coverage c in 0..1 to, truncated (see
// CoverageToAlpha).
class GlyphAtlas {
 public:
  // The font bytes are borrowed and must outlive the atlas; `name` names the font in the message
  // that stops the program when FreeType cannot read it. `side` is taken into 1..16384.
  GlyphAtlas(std::span<const std::byte> font, bool hinting, int side = 2048,
             const char* name = "font",
             CoverageToAlpha coverage = CoverageToAlpha::TwoCMinusCSquared);
  // Several fonts in one atlas: a glyph id names its font by glyph_font (text/layout.h). Each face
  // is read when its first image is asked for.
  GlyphAtlas(std::vector<AtlasFont> fonts, int side, CoverageToAlpha coverage);

  // The image of `glyph` at `pixels_per_em` with its outline moved right by `quarter`/4 pixel
  // (`quarter` in 0..3), rendering it on first request; the pointer is stable until clear().
  // With hinting, outlines are grid-fitted by the font's own TrueType instructions, never by
  // FreeType's auto-hinter. Returns nullptr, and stores nothing, for a size that is not finite
  // and positive, a quarter outside 0..3 or a glyph the font does not have. Returns nullptr for an
  // image wider or taller than `side` (and for sizes beyond FtFace::kMaxPixelsPerEm), which is
  // remembered so it is never rendered again. Below half a pixel per em the image is empty.
  // When the atlas has no room for the image, returns nullptr and full() turns true.
  const GlyphImage* get(uint32_t glyph, float pixels_per_em, int quarter);

  // True once an image found no room (or the index of images reached its bound) since the last
  // clear(); the owner then starts afresh with clear() at a convenient point.
  bool full() const { return full_; }
  // Forgets every image, including the remembered misses, and empties the atlas.
  void clear();

  // The width an atlas asked to be `side` pixels wide has.
  static int width_for(int side);

  bool hinting() const { return fonts_.front().hinting; }
  bool hinting(size_t font) const { return font < fonts_.size() && fonts_[font].hinting; }
  CoverageToAlpha coverage() const { return coverage_; }
  int width() const { return side_; }
  // Rows in use so far; grows as shelves are added, never beyond width().
  int height() const { return static_cast<int>(pixels_.size() / static_cast<std::size_t>(side_)); }
  // Row-major alpha, width() bytes per row, height() rows.
  std::span<const uint8_t> pixels() const { return pixels_; }

 private:
  struct Key {
    uint32_t glyph;
    uint32_t size_bits;  // bit pattern of the float pixels per em
    int quarter;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };

  // Renders one image and stores its pixels, or returns nullopt for an image that can never be
  // stored. Sets full_ and returns nothing through `no_room` when the atlas is out of space.
  std::optional<GlyphImage> render(uint32_t glyph, float pixels_per_em, int quarter, bool& no_room);
  // Finds room for a width × height image on the shelves; false when there is none.
  bool place(int width, int height, GlyphImage& image);

  // The face of a glyph id's font, read on first use; nullptr for a font the atlas does not have.
  FtFace* face(uint32_t glyph);

  std::vector<AtlasFont> fonts_;
  std::vector<std::unique_ptr<FtFace>> faces_;  // per font, made on first use
  CoverageToAlpha coverage_;
  const std::array<uint8_t, 256>* alpha_;  // coverage 0..255 to alpha
  int side_;
  std::unordered_map<Key, std::optional<GlyphImage>, KeyHash> images_;  // nullopt: never fits
  std::vector<uint8_t> pixels_;
  // The open shelf: images are put left to right on it; a new one starts below when it is full.
  int shelf_x_ = 0;
  int shelf_y_ = 0;
  int shelf_height_ = 0;
  bool full_ = false;
};

}  // namespace tamsel::text
