#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "json/reader.h"

namespace tamsel::paint {

// Roboto Regular 3.015 (TrueType outlines, hinting program included), linked into the program.
// The bytes live for the whole run and are never written.
extern const std::span<const std::byte> ROBOTO;

namespace family {
struct Proportional {
  bool operator==(const Proportional&) const = default;
};
struct Monospace {
  bool operator==(const Monospace&) const = default;
};
// The name is immutable and shared: copies of a Font point at one string. Never null.
struct Named {
  std::shared_ptr<const std::string> name;
  bool operator==(const Named& other) const { return *name == *other.name; }
};
}  // namespace family

using FontFamily = std::variant<family::Proportional, family::Monospace, family::Named>;

struct Font {
  float size = 0;
  FontFamily family;
  bool operator==(const Font&) const = default;
};

// "Proportional" or "Monospace"; or an object with one member: one of those with null, or
// "Named" with the family name as a string.
FontFamily read_font_family(json::Reader& reader);

// Record form, size before family: {"size": f32, "family": FontFamily} or [size, family].
Font read_font(json::Reader& reader);

}  // namespace tamsel::paint
