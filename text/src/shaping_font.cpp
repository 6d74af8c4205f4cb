#include "shaping_font.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/fatal.h"

namespace tamsel::text {
namespace {

// Sizes for the out-of-memory message, which HarfBuzz does not report: a few hundred bytes for its
// objects and tables, and the glyph arrays for a shaping.
constexpr size_t kObjectBytes = 256;
size_t glyph_bytes(size_t chars) {
  return chars * (sizeof(hb_glyph_info_t) + sizeof(hb_glyph_position_t));
}

// HarfBuzz reports some allocation failures (an inert empty object, a buffer or a shaping that did
// not succeed) and swallows others: a shape plan built without some of its features, or a font
// table it then takes as absent for good, would give other numbers from then on. glibc's allocator
// sets errno to ENOMEM whenever it fails, so every use of HarfBuzz starts with errno cleared, and
// ENOMEM after it means memory ran out inside.
void start_watch() { errno = 0; }
void end_watch(size_t size_hint) {
  if (errno == ENOMEM) base::allocation_failed(size_hint);
}

// Runs up to this many characters keep the buffer's arrays for the next shaping.
constexpr size_t kKeptBufferChars = size_t{1} << 16;

void check_buffer(hb_buffer_t* buffer, size_t chars) {
  if (!hb_buffer_allocation_successful(buffer)) base::allocation_failed(glyph_bytes(chars));
}

}  // namespace

ShapingFont::ShapingFont(const FontData& data, const char* name) {
  if (data.bytes.size() > UINT32_MAX) base::fatal(std::string("font ") + name + ": too large");
  start_watch();
  // HarfBuzz borrows the bytes (read-only mode); the collection's contract keeps them alive.
  blob_.reset(hb_blob_create(reinterpret_cast<const char*>(data.bytes.data()),
                             static_cast<unsigned>(data.bytes.size()), HB_MEMORY_MODE_READONLY,
                             nullptr, nullptr));
  // Without bytes the blob is the empty one anyway, and the face below has no glyphs.
  if (blob_.get() == hb_blob_get_empty() && !data.bytes.empty()) {
    base::allocation_failed(kObjectBytes);
  }
  // A file of no font format HarfBuzz knows holds no face; a collection holds one or more.
  const unsigned faces = hb_face_count(blob_.get());
  end_watch(kObjectBytes);
  if (faces == 0) base::fatal(std::string("font ") + name + ": not a font file");
  if (data.face_index >= faces) {
    base::fatal(std::string("font ") + name + ": no face " + std::to_string(data.face_index) +
                " (the file holds " + std::to_string(faces) + ")");
  }
  start_watch();
  face_.reset(hb_face_create(blob_.get(), data.face_index));
  if (face_.get() == hb_face_get_empty()) base::allocation_failed(kObjectBytes);
  const unsigned glyph_count = hb_face_get_glyph_count(face_.get());
  end_watch(kObjectBytes);
  if (glyph_count == 0) {
    base::fatal(std::string("font ") + name + ": cannot read the font data (no glyphs)");
  }
  font_.reset(hb_font_create(face_.get()));
  if (font_.get() == hb_font_get_empty()) base::allocation_failed(kObjectBytes);
  upem_ = static_cast<int>(hb_face_get_upem(face_.get()));
  hb_font_set_scale(font_.get(), upem_, upem_);
  hb_ot_font_set_funcs(font_.get());
  hb_font_extents_t extents{};
  // hhea, unless OS/2 asks for its own metrics. False when the font has neither, or when the
  // OpenType functions could not be set (the font would then measure nothing).
  if (!hb_font_get_h_extents(font_.get(), &extents)) {
    end_watch(kObjectBytes);
    base::fatal(std::string("font ") + name +
                ": cannot read the font data (no horizontal metrics)");
  }
  ascender_ = extents.ascender;
  descender_ = extents.descender;
  line_gap_ = extents.line_gap;
  buffer_.reset(hb_buffer_create());
  check_buffer(buffer_.get(), 1);
  end_watch(kObjectBytes);
}

hb_script_t ShapingFont::script_of(std::span<const char32_t> chars) {
  hb_unicode_funcs_t* const unicode = hb_unicode_funcs_get_default();
  for (const char32_t c : chars) {
    const hb_script_t script = hb_unicode_script(unicode, c);
    if (script != HB_SCRIPT_COMMON && script != HB_SCRIPT_INHERITED &&
        script != HB_SCRIPT_UNKNOWN) {
      return script;
    }
  }
  return HB_SCRIPT_INVALID;
}

ShapingFont::Run ShapingFont::shape(std::span<const char32_t> chars, size_t begin, size_t end,
                                    hb_script_t script, bool right_to_left) {
  hb_buffer_t* buffer = buffer_.get();
  buffer_chars_ = std::max(buffer_chars_, end - begin);
  start_watch();
  hb_buffer_clear_contents(buffer);
  // A run of combining marks may be cut into pieces; one that starts with a mark is no broken
  // cluster to mark.
  hb_buffer_set_flags(buffer, HB_BUFFER_FLAG_DO_NOT_INSERT_DOTTED_CIRCLE);
  // Callers keep runs below 2^24 characters.
  hb_buffer_add_codepoints(buffer, reinterpret_cast<const hb_codepoint_t*>(chars.data()),
                           static_cast<int>(chars.size()), static_cast<unsigned>(begin),
                           static_cast<int>(end - begin));
  // The whole run's script, not one guessed from this part of it; the language is the default.
  if (script != HB_SCRIPT_INVALID) hb_buffer_set_script(buffer, script);
  hb_buffer_guess_segment_properties(buffer);
  // The embedding level decides, not the script: a left-to-right run of Arabic digits stays so.
  hb_buffer_set_direction(buffer, right_to_left ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  check_buffer(buffer, end - begin);
  // False for a shape plan that could not be made (HarfBuzz's empty plan).
  if (!hb_shape_full(font_.get(), buffer, nullptr, 0, nullptr)) {
    base::allocation_failed(glyph_bytes(end - begin));
  }
  check_buffer(buffer, end - begin);
  end_watch(glyph_bytes(end - begin));
  Run run;
  run.info = hb_buffer_get_glyph_infos(buffer, &run.count);
  run.pos = hb_buffer_get_glyph_positions(buffer, &run.count);
  return run;
}

void ShapingFont::trim() {
  // HarfBuzz keeps a buffer's arrays at their largest; only a new buffer gives them back.
  if (buffer_chars_ <= kKeptBufferChars) return;
  buffer_.reset();
  buffer_chars_ = 0;
  start_watch();
  buffer_.reset(hb_buffer_create());
  check_buffer(buffer_.get(), 1);
  end_watch(kObjectBytes);
}

// Both may load a font table on first use.
uint32_t ShapingFont::nominal_glyph(char32_t c) const {
  hb_codepoint_t glyph = 0;
  start_watch();
  const bool found = hb_font_get_nominal_glyph(font_.get(), c, &glyph);
  end_watch(kObjectBytes);
  return found ? glyph : 0;
}

bool ShapingFont::has_glyph(char32_t c) const {
  hb_codepoint_t glyph = 0;
  start_watch();
  const bool found = hb_font_get_nominal_glyph(font_.get(), c, &glyph);
  end_watch(kObjectBytes);
  return found && glyph != 0;
}

int32_t ShapingFont::advance(uint32_t glyph) const {
  start_watch();
  const int32_t advance = hb_font_get_glyph_h_advance(font_.get(), glyph);
  end_watch(kObjectBytes);
  return advance;
}

}  // namespace tamsel::text
