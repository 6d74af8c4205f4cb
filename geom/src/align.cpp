/*
 * Reads an Align from its variant name, as a plain string or as a one-key object whose value must
 * be null.
 */
#include "geom/align.h"

#include "json/scalar.h"
#include "json/variant.h"

namespace tamsel::geom {

Align read_align(json::Reader& reader) {
  // The names are in the enum's order, so tag.index casts straight to Align.
  static constexpr std::string_view kNames[] = {"Min", "Center", "Max"};
  const json::VariantTag tag = json::read_variant_tag(reader, kNames);
  if (tag.object_form) json::read_unit(reader);
  json::end_variant(reader, tag);
  return static_cast<Align>(tag.index);
}

}  // namespace tamsel::geom
