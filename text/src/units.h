#pragma once

// Every unit conversion of the engine. Units:
//  - font units: integers of the font's em square (units_per_em per em), y up;
//  - points: the request's unit, y down from the block's top-left corner;
//  - physical pixels: points × pixel ratio.
// Everything is computed in double and only narrowed to float for the result; nothing here
// converts a float to an integer, so degenerate numbers stay harmless (NaN, ±inf propagate).

#include <cmath>
#include <limits>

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

// Quarter-pixel placement: the whole pixel n = floor(x + 1/8) places the glyph, the quarter
// (0..3) picks its image. Non-finite x stays non-finite; the quarter is then 0.
struct Placement {
  double pixel;
  int quarter;
};
inline Placement place_quarter(double x_px) {
  const double n = std::floor(x_px + 0.125);
  const double q = std::floor((x_px + 0.125 - n) * 4.0);
  return {n, q >= 0.0 && q <= 3.0 ? static_cast<int>(q) : 0};
}
// Nearest whole pixel, halves up.
inline double place_whole(double x_px) { return std::floor(x_px + 0.5); }

inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace tamsel::text::units
