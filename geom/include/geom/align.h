#pragma once

#include <cstdint>
#include <string_view>

#include "json/reader.h"

namespace tamsel::geom {

enum class Align : uint8_t { Min, Center, Max };

// "Min", "Center", "Max", or an object with one of these as its only key and null as value.
Align read_align(json::Reader& reader);

}  // namespace tamsel::geom
