/*
 * Compares and hashes layout requests field by field. same_request checks every request field that
 * hash_request reads, and hash_request also mixes in the pixel ratio, which same_request does not
 * compare. Floats are compared and hashed by their bit patterns, so equal requests always hash
 * alike: two NaNs of one pattern match, while 0.0 and -0.0 differ.
 */
#include "text/request.h"

#include <bit>
#include <functional>
#include <string_view>

namespace tamsel::text {
namespace {

// The raw bit pattern: comparing it instead of the float keeps comparison and hash in agreement
// for NaN and signed zero.
uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

// Each step folds the previous h in through shifts, so the order of the mix calls changes the
// result.
void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

}  // namespace

bool same_request(const LayoutRequest& a, const LayoutRequest& b) {
  const TextFormat& fa = a.section.format;
  const TextFormat& fb = b.section.format;
  return a.text == b.text && a.section.begin == b.section.begin && a.section.end == b.section.end &&
         bits(a.section.leading_space) == bits(b.section.leading_space) && fa.family == fb.family &&
         bits(fa.size) == bits(fb.size) && fa.color == fb.color &&
         bits(a.wrap.max_width) == bits(b.wrap.max_width) && a.wrap.max_rows == b.wrap.max_rows &&
         a.wrap.break_anywhere == b.wrap.break_anywhere &&
         a.wrap.overflow_character == b.wrap.overflow_character &&
         bits(a.first_row_min_height) == bits(b.first_row_min_height) &&
         a.break_on_newline == b.break_on_newline && a.halign == b.halign &&
         a.justify == b.justify && a.round_output_to_gui == b.round_output_to_gui;
}

std::size_t hash_request(const LayoutRequest& r, float pixel_ratio) {
  // Every lay hashes its request, hit or miss: the small fields go in pairs of 32 bits.
  const auto pair = [](uint32_t high, uint32_t low) { return std::size_t{high} << 32 | low; };
  // The fields below are packed so that two 32-bit values share one mix call each.
  const Color c = r.section.format.color;
  // Packs the colour with r in the top byte and a in the bottom byte.
  const uint32_t color = uint32_t{c.r} << 24 | uint32_t{c.g} << 16 | uint32_t{c.b} << 8 | c.a;
  // Bits 0 to 3 hold the four booleans, halign is shifted to bit 4 and the font family to bit 8.
  const uint32_t flags = uint32_t{r.wrap.break_anywhere} | uint32_t{r.break_on_newline} << 1 |
                         uint32_t{r.justify} << 2 | uint32_t{r.round_output_to_gui} << 3 |
                         static_cast<uint32_t>(r.halign) << 4 |
                         static_cast<uint32_t>(r.section.format.family) << 8;
  // The text's bytes seed the hash; the section bounds and row limit then go in as full-width
  // values.
  std::size_t h = std::hash<std::string_view>{}(r.text);
  mix(h, r.section.begin);
  mix(h, r.section.end);
  mix(h, r.wrap.max_rows);
  // The pair lambda packs two 32-bit patterns into one word, which relies on size_t being 64 bits
  // wide.
  mix(h, pair(bits(r.section.leading_space), bits(r.section.format.size)));
  mix(h, pair(bits(r.wrap.max_width), bits(r.first_row_min_height)));
  // An absent overflow character goes in as all ones, above the Unicode code point range, so it
  // does not look like a present character.
  mix(h, pair(r.wrap.overflow_character.value_or(0xFFFFFFFF), bits(pixel_ratio)));
  mix(h, pair(color, flags));
  return h;
}

}  // namespace tamsel::text
