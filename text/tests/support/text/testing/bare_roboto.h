#pragma once

// The font and the break iterators of the engine, made straight from HarfBuzz and ICU with owners:
// the reference the tests check the engine against and the floor the benchmarks measure it by.

#include <hb-ot.h>
#include <hb.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "paint/font.h"

namespace tamsel::text::testing {

struct HbFontDeleter {
  void operator()(hb_font_t* p) const { hb_font_destroy(p); }
};
struct HbBufferDeleter {
  void operator()(hb_buffer_t* p) const { hb_buffer_destroy(p); }
};
struct BreakIteratorDeleter {
  void operator()(UBreakIterator* p) const { ubrk_close(p); }
};
using HbFont = std::unique_ptr<hb_font_t, HbFontDeleter>;
using HbBuffer = std::unique_ptr<hb_buffer_t, HbBufferDeleter>;
using BreakIterator = std::unique_ptr<UBreakIterator, BreakIteratorDeleter>;

// A font's face `face_index` in font units (scale = units per em) with HarfBuzz's OpenType
// functions, as the engine shapes it. The font holds its face and the face its blob, so the font
// alone is owned; the bytes are borrowed and must outlive it.
inline HbFont bare_font(std::span<const std::byte> bytes, unsigned face_index = 0) {
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, face_index);
  HbFont font(hb_font_create(face));
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  const int upem = static_cast<int>(hb_face_get_upem(hb_font_get_face(font.get())));
  hb_font_set_scale(font.get(), upem, upem);
  hb_ot_font_set_funcs(font.get());
  return font;
}

// Roboto, as the engine shapes it.
inline HbFont roboto_font() { return bare_font(paint::ROBOTO); }

inline HbBuffer buffer() { return HbBuffer(hb_buffer_create()); }

// A UAX #14 line-break (UBRK_LINE) or grapheme-cluster (UBRK_CHARACTER) iterator for English.
inline BreakIterator break_iterator(UBreakIteratorType type) {
  UErrorCode status = U_ZERO_ERROR;
  BreakIterator it(ubrk_open(type, "en", nullptr, 0, &status));
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ubrk_open: ") + u_errorName(status));
  return it;
}

// Points a break iterator at UTF-8 text, read in place, for as long as it lives; the text must
// outlive it. Boundaries are byte offsets, from ubrk_first() to UBRK_DONE.
class BreakText {
 public:
  BreakText(UBreakIterator* it, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&text_, text.data(), static_cast<int64_t>(text.size()), &status);
    ubrk_setUText(it, &text_, &status);
  }
  BreakText(const BreakText&) = delete;
  BreakText& operator=(const BreakText&) = delete;
  ~BreakText() { utext_close(&text_); }

 private:
  UText text_ = UTEXT_INITIALIZER;
};

}  // namespace tamsel::text::testing
