#pragma once

#include "geom/pos2.h"
#include "json/reader.h"

namespace tamsel::geom {

// Stored as read: min may lie beyond max.
struct Rect {
  Pos2 min;
  Pos2 max;
  bool operator==(const Rect&) const = default;
};

// Record form: {"min": Pos2, "max": Pos2} or [min, max].
Rect read_rect(json::Reader& reader);

}  // namespace tamsel::geom
