#include "shaping_font.h"

#include <string>

#include "base/fatal.h"

namespace tamsel::text {
namespace {

void check_buffer(hb_buffer_t* buffer, size_t chars) {
  if (!hb_buffer_allocation_successful(buffer)) {
    base::allocation_failed(chars * (sizeof(hb_glyph_info_t) + sizeof(hb_glyph_position_t)));
  }
}

}  // namespace

ShapingFont::ShapingFont(const FontData& data, const char* name) {
  if (data.bytes.size() > UINT32_MAX) base::fatal(std::string("font ") + name + ": too large");
  // HarfBuzz borrows the bytes (read-only mode); the collection's contract keeps them alive.
  blob_.reset(hb_blob_create(reinterpret_cast<const char*>(data.bytes.data()),
                             static_cast<unsigned>(data.bytes.size()), HB_MEMORY_MODE_READONLY,
                             nullptr, nullptr));
  face_.reset(hb_face_create(blob_.get(), data.face_index));
  if (hb_face_get_glyph_count(face_.get()) == 0) {
    base::fatal(std::string("font ") + name + ": cannot read the font data (no glyphs)");
  }
  font_.reset(hb_font_create(face_.get()));
  upem_ = static_cast<int>(hb_face_get_upem(face_.get()));
  hb_font_set_scale(font_.get(), upem_, upem_);
  hb_ot_font_set_funcs(font_.get());
  if (!data.settings.variations.empty()) {
    std::vector<hb_variation_t> variations;
    for (const Variation& v : data.settings.variations) variations.push_back({v.tag, v.value});
    hb_font_set_variations(font_.get(), variations.data(),
                           static_cast<unsigned>(variations.size()));
  }
  hb_font_extents_t extents{};
  hb_font_get_h_extents(font_.get(), &extents);  // hhea, unless OS/2 asks for its own metrics
  ascender_ = extents.ascender;
  descender_ = extents.descender;
  line_gap_ = extents.line_gap;
  buffer_.reset(hb_buffer_create());
  check_buffer(buffer_.get(), 1);
}

void ShapingFont::shape(std::span<const char32_t> chars, std::vector<uint32_t>& clusters,
                        std::vector<uint32_t>& glyphs, std::vector<int32_t>& advances) {
  hb_buffer_t* buffer = buffer_.get();
  hb_buffer_clear_contents(buffer);
  const int length = static_cast<int>(chars.size());  // callers keep runs below 2^24
  hb_buffer_add_codepoints(buffer, reinterpret_cast<const hb_codepoint_t*>(chars.data()), length, 0,
                           length);
  hb_buffer_guess_segment_properties(buffer);
  hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);  // no bidi: one left-to-right run
  check_buffer(buffer, chars.size());
  hb_shape(font_.get(), buffer, nullptr, 0);
  check_buffer(buffer, chars.size());
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  clusters.resize(count);
  glyphs.resize(count);
  advances.resize(count);
  for (unsigned i = 0; i < count; ++i) {
    clusters[i] = info[i].cluster;
    glyphs[i] = info[i].codepoint;
    advances[i] = pos[i].x_advance;
  }
}

uint32_t ShapingFont::nominal_glyph(char32_t c) const {
  hb_codepoint_t glyph = 0;
  return hb_font_get_nominal_glyph(font_.get(), c, &glyph) ? glyph : 0;
}

int32_t ShapingFont::advance(uint32_t glyph) const {
  return hb_font_get_glyph_h_advance(font_.get(), glyph);
}

}  // namespace tamsel::text
