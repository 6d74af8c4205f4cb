#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::text {

enum class FontFamily : uint8_t { Proportional, Monospace };

// Per-font settings; the defaults leave every decision to the engine options. A variable font is
// used at its default instance.
struct FontSettings {
  std::optional<bool> hinting;             // overrides Options::hinting for this font
  std::optional<bool> subpixel_placement;  // overrides Options::subpixel_placement
};

// Font bytes are borrowed: they must outlive every engine made from the collection (the embedded
// font lives for the whole run).
struct FontData {
  std::span<const std::byte> bytes;
  uint32_t face_index = 0;
  FontSettings settings;
};

// Named font data and the font list of each family. A new collection has both families, each
// with an empty list, and no font data.
class FontCollection {
 public:
  FontCollection();

  // Adds (or replaces) the font called `name`.
  void add_font(std::string name, FontData data);
  // Replaces the family's font list; the first name that has font data is the one used.
  void set_family(FontFamily family, std::vector<std::string> names);

  const FontData* font(std::string_view name) const;
  const std::vector<std::string>& family(FontFamily family) const;

 private:
  std::map<std::string, FontData, std::less<>> fonts_;
  std::map<FontFamily, std::vector<std::string>> families_;
};

}  // namespace tamsel::text
