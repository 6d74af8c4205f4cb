#pragma once

#include "json/reader.h"

namespace tamsel::geom {

struct Pos2 {
  float x = 0;
  float y = 0;
  bool operator==(const Pos2&) const = default;
};

// Record form: {"x": f32, "y": f32} or [x, y].
Pos2 read_pos2(json::Reader& reader);

}  // namespace tamsel::geom
