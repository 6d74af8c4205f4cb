/*
 * Reads a Rect as a record of two Pos2 values, each in either of its forms; min and max are kept
 * as read, in no enforced order.
 */
#include "geom/rect.h"

#include "json/record.h"

namespace tamsel::geom {

Rect read_rect(json::Reader& reader) {
  static constexpr json::Field<Rect> kFields[] = {
      {"min", [](json::Reader& r, Rect& rect) { rect.min = read_pos2(r); }},
      {"max", [](json::Reader& r, Rect& rect) { rect.max = read_pos2(r); }},
  };
  Rect rect;
  json::read_record(reader, "struct Rect", kFields, rect);
  return rect;
}

}  // namespace tamsel::geom
