#pragma once

#include <hb-ot.h>
#include <hb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "text/font_collection.h"

namespace tamsel::text {

// One font as HarfBuzz sees it, scaled to font units (scale = units per em, no hinting, the
// OpenType functions), so one shaping serves every size and pixel ratio.
class ShapingFont {
 public:
  // Stops the program, naming `name`, when HarfBuzz cannot read the bytes as a font.
  ShapingFont(const FontData& data, const char* name);

  int units_per_em() const { return upem_; }
  // hhea metrics in font units; descender is negative (font y grows upwards).
  int ascender() const { return ascender_; }
  int descender() const { return descender_; }
  int line_gap() const { return line_gap_; }

  // HarfBuzz's glyphs of the run last shaped, read in place: valid until the next shape() or
  // trim(). `info[g].cluster` is the index of the first character of glyph g's cluster,
  // `info[g].codepoint` its glyph id, `pos[g].x_advance` its advance in font units.
  struct Run {
    const hb_glyph_info_t* info = nullptr;
    const hb_glyph_position_t* pos = nullptr;
    unsigned count = 0;
  };
  // Shapes one left-to-right run of `chars`; clusters count from chars[0].
  Run shape(std::span<const char32_t> chars) {
    return shape(chars, 0, chars.size(), HB_SCRIPT_INVALID);
  }
  // Shapes chars[begin, end) as part of the run `chars` in `script` (script_of the whole run;
  // HB_SCRIPT_INVALID: guessed from chars[begin, end)), with the characters around it as context;
  // clusters count from chars[0]. Right to left, the glyphs come in visual order (the run's last
  // cluster first), as HarfBuzz gives them.
  Run shape(std::span<const char32_t> chars, size_t begin, size_t end, hb_script_t script,
            bool right_to_left = false);
  // The script HarfBuzz would guess for the whole run: that of its first character with a script
  // of its own (HB_SCRIPT_INVALID when none has).
  static hb_script_t script_of(std::span<const char32_t> chars);
  // Gives back the buffer a huge run left behind (about 40 bytes a character).
  void trim();

  // The glyph for one character without shaping, and its advance (font units); 0/0 if missing.
  uint32_t nominal_glyph(char32_t c) const;
  // Whether the font maps `c` to a glyph of its own.
  bool has_glyph(char32_t c) const;
  int32_t advance(uint32_t glyph) const;

 private:
  struct BlobDeleter {
    void operator()(hb_blob_t* p) const { hb_blob_destroy(p); }
  };
  struct FaceDeleter {
    void operator()(hb_face_t* p) const { hb_face_destroy(p); }
  };
  struct FontDeleter {
    void operator()(hb_font_t* p) const { hb_font_destroy(p); }
  };
  struct BufferDeleter {
    void operator()(hb_buffer_t* p) const { hb_buffer_destroy(p); }
  };
  std::unique_ptr<hb_blob_t, BlobDeleter> blob_;
  std::unique_ptr<hb_face_t, FaceDeleter> face_;
  std::unique_ptr<hb_font_t, FontDeleter> font_;
  std::unique_ptr<hb_buffer_t, BufferDeleter> buffer_;  // reused by every shape()
  size_t buffer_chars_ = 0;                             // the longest run the buffer has held
  int upem_ = 0;
  int ascender_ = 0;
  int descender_ = 0;
  int line_gap_ = 0;
};

}  // namespace tamsel::text
