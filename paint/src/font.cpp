/*
 * Makes the font bytes linked into the program visible as ROBOTO and reads font descriptions from
 * JSON. read_font_family reads the variant tag first. A bare string is accepted only for the two
 * unit alternatives. In the object form it reads the payload and then end_variant closes the
 * object. read_font hands a two-entry field table to json::read_record, and the table's order also
 * fixes the element order of the array form.
 */
#include "paint/font.h"

#include <string_view>

#include "json/record.h"
#include "json/scalar.h"
#include "json/variant.h"

// These two symbols bound the bytes: the span starts at begin and stops just before end.
extern "C" const std::byte tamsel_roboto_begin[];
extern "C" const std::byte tamsel_roboto_end[];

namespace tamsel::paint {

const std::span<const std::byte> ROBOTO{tamsel_roboto_begin, tamsel_roboto_end};

FontFamily read_font_family(json::Reader& reader) {
  static constexpr std::string_view kNames[] = {"Proportional", "Monospace", "Named"};
  enum { kProportional, kMonospace, kNamed };
  const json::VariantTag tag = json::read_variant_tag(reader, kNames);
  FontFamily family;
  if (!tag.object_form) {
    // Named carries a string, so its bare name is a type error and never a default value.
    if (tag.index == kNamed) {
      json::fail_invalid_type(reader, "unit variant", "newtype variant", tag.at);
    }
    if (tag.index == kMonospace) family = family::Monospace{};
    return family;
  }
  switch (tag.index) {
    case kProportional:
      json::read_unit(reader);
      break;
    case kMonospace:
      json::read_unit(reader);
      family = family::Monospace{};
      break;
    default:
      // The only index left here is kNamed, because read_variant_tag accepts only the three listed
      // names.
      family = family::Named{std::make_shared<const std::string>(json::read_string_value(reader))};
  }
  json::end_variant(reader, tag);
  return family;
}

Font read_font(json::Reader& reader) {
  static constexpr json::Field<Font> kFields[] = {
      {"size", [](json::Reader& r, Font& f) { f.size = json::read_f32(r); }},
      {"family", [](json::Reader& r, Font& f) { f.family = read_font_family(r); }},
  };
  Font font;
  json::read_record(reader, "struct Font", kFields, font);
  return font;
}

}  // namespace tamsel::paint
