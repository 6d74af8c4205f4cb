#pragma once

// Every unit conversion of the engine. Units:
//  - font units: integers of the font's em square (units_per_em per em), y up;
//  - points: the request's unit, y down from the block's top-left corner;
//  - physical pixels: points × pixel ratio.
// Everything is computed in double and only narrowed to float for the result; nothing here
// converts a float to an integer, so degenerate numbers stay harmless (NaN, ±inf propagate).

#include <cmath>
#include <limits>

#include "text/rules.h"

namespace tamsel::text::units {

// Halves away from zero (std::round), then back to the unit.
inline double to_grid(double points, double pixel_ratio) {
  return std::round(points * pixel_ratio) / pixel_ratio;
}
inline double to_32nd_point(double points) { return std::round(points * 32.0) / 32.0; }
inline double to_whole_point(double points) { return std::round(points); }

// A size that is not finite and positive lays everything out with zero extent.
inline double sane_size(double points) {
  return std::isfinite(points) && points > 0.0 ? points : 0.0;
}
inline double sane_pixel_ratio(double ratio) {
  return std::isfinite(ratio) && ratio > 0.0 ? ratio : 1.0;
}

// Physical pixels per font unit at a size in points.
inline double px_per_unit(double size_points, double pixel_ratio, int units_per_em) {
  return size_points * pixel_ratio / units_per_em;
}
// Points per font unit, for vertical metrics. Font units grow upwards, layout y downwards:
// callers pass the descender's magnitude.
inline double points_per_unit(double size_points, int units_per_em) {
  return size_points / units_per_em;
}

// Glyph placement is the public rule; these are the engine's names for its two cases.
using Placement = GlyphPlacement;
inline Placement place_quarter(double x_px) { return place_glyph(x_px, true); }
inline double place_whole(double x_px) { return place_glyph(x_px, false).pixel; }

inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace tamsel::text::units
