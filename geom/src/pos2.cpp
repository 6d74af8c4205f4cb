/*
 * Reads a Pos2 through the shared record reader, which takes the keyed object in any order or a
 * two-element array in the table's order, x then y.
 */
#include "geom/pos2.h"

#include "json/record.h"
#include "json/scalar.h"

namespace tamsel::geom {

Pos2 read_pos2(json::Reader& reader) {
  static constexpr json::Field<Pos2> kFields[] = {
      {"x", [](json::Reader& r, Pos2& p) { p.x = json::read_f32(r); }},
      {"y", [](json::Reader& r, Pos2& p) { p.y = json::read_f32(r); }},
  };
  Pos2 pos;
  json::read_record(reader, "struct Pos2", kFields, pos);
  return pos;
}

}  // namespace tamsel::geom
