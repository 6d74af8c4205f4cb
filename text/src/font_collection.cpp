/*
 * Keeps font data by name and, for each family, an ordered list of font names; a lookup of an
 * unknown name gives null.
 */
#include "text/font_collection.h"

namespace tamsel::text {

FontCollection::FontCollection() {
  // Both families exist from construction, so family() finds them even before set_family.
  families_[FontFamily::Proportional];
  families_[FontFamily::Monospace];
}

void FontCollection::add_font(std::string name, FontData data) {
  // Adding a name again replaces its data.
  fonts_.insert_or_assign(std::move(name), std::move(data));
}

void FontCollection::set_family(FontFamily family, std::vector<std::string> names) {
  families_[family] = std::move(names);
}

const FontData* FontCollection::font(std::string_view name) const {
  const auto it = fonts_.find(name);
  return it == fonts_.end() ? nullptr : &it->second;
}

const std::vector<std::string>& FontCollection::family(FontFamily family) const {
  return families_.at(family);
}

}  // namespace tamsel::text
