/*
 * Turns JSON draw-operation text into DrawOp values. Each alternative has a constexpr table that
 * pairs field names with setters, many of them built from shared templates. json::read_record
 * applies a table to either the object form or the array form, and table order is the array
 * element order. read_draw_op_into reads the variant tag, emplaces the chosen alternative directly
 * in the output slot, fills it and then closes the variant. read_draw_op and read_draw_list both
 * use it; the list version fills a fresh vector slot for each element.
 */
#include "paint/record.h"

#include <utility>

#include "json/record.h"
#include "json/scalar.h"
#include "json/variant.h"

namespace tamsel::paint {
namespace {

using json::Field;
using json::Reader;

// Shared field readers; each alternative's table refers to these by member.
template <class T>
void read_rect_field(Reader& r, T& op) {
  // These templates work for any T with a member of the matching name; read_rect_field serves
  // op::Rect, Text, TextWrapped and Image alike.
  op.rect = geom::read_rect(r);
}
template <class T>
void read_stroke_field(Reader& r, T& op) {
  op.stroke = read_stroke(r);
}
template <class T>
void read_fill_field(Reader& r, T& op) {
  op.fill = read_color(r);
}
template <class T>
void read_points_field(Reader& r, T& op) {
  op.points = read_points(r);
}
template <class T>
void read_anchor_field(Reader& r, T& op) {
  op.anchor = read_anchor(r);
}
template <class T>
void read_text_field(Reader& r, T& op) {
  op.text = json::read_string_value(r);
}
template <class T>
void read_font_field(Reader& r, T& op) {
  op.font = read_font(r);
}
template <class T>
void read_color_field(Reader& r, T& op) {
  op.color = read_color(r);
}

// In the array form the fields must come in this order, for example {"Rect":[rect, rounding, fill,
// stroke]}; in the object form any order is accepted.
constexpr Field<op::Rect> kRectFields[] = {
    {"rect", read_rect_field<op::Rect>},
    {"rounding", [](Reader& r, op::Rect& op) { op.rounding = json::read_f32(r); }},
    {"fill", read_fill_field<op::Rect>},
    {"stroke", read_stroke_field<op::Rect>},
};
// The two points go through read_point_pair, so exactly two are required, while Line and
// ConvexPolygon accept any number.
constexpr Field<op::LineSegment> kLineSegmentFields[] = {
    {"points", [](Reader& r, op::LineSegment& op) { op.points = read_point_pair(r); }},
    {"stroke", read_stroke_field<op::LineSegment>},
};
constexpr Field<op::Line> kLineFields[] = {
    {"points", read_points_field<op::Line>},
    {"stroke", read_stroke_field<op::Line>},
};
constexpr Field<op::Circle> kCircleFields[] = {
    {"center", [](Reader& r, op::Circle& op) { op.center = geom::read_pos2(r); }},
    {"radius", [](Reader& r, op::Circle& op) { op.radius = json::read_f32(r); }},
    {"fill", read_fill_field<op::Circle>},
    {"stroke", read_stroke_field<op::Circle>},
};
constexpr Field<op::ConvexPolygon> kConvexPolygonFields[] = {
    {"points", read_points_field<op::ConvexPolygon>},
    {"fill", read_fill_field<op::ConvexPolygon>},
    {"stroke", read_stroke_field<op::ConvexPolygon>},
};
constexpr Field<op::Text> kTextFields[] = {
    {"rect", read_rect_field<op::Text>},   {"anchor", read_anchor_field<op::Text>},
    {"text", read_text_field<op::Text>},   {"font", read_font_field<op::Text>},
    {"color", read_color_field<op::Text>},
};
constexpr Field<op::RotatedText> kRotatedTextFields[] = {
    {"pos", [](Reader& r, op::RotatedText& op) { op.pos = geom::read_pos2(r); }},
    {"anchor", read_anchor_field<op::RotatedText>},
    {"text", read_text_field<op::RotatedText>},
    {"font", read_font_field<op::RotatedText>},
    {"color", read_color_field<op::RotatedText>},
    {"angle", [](Reader& r, op::RotatedText& op) { op.angle = json::read_f32(r); }},
};
constexpr Field<op::TextWrapped> kTextWrappedFields[] = {
    {"rect", read_rect_field<op::TextWrapped>},
    {"anchor", read_anchor_field<op::TextWrapped>},
    {"text", read_text_field<op::TextWrapped>},
    {"font", read_font_field<op::TextWrapped>},
    {"color", read_color_field<op::TextWrapped>},
    {"max_width", [](Reader& r, op::TextWrapped& op) { op.max_width = json::read_f32(r); }},
};
constexpr Field<op::Image> kImageFields[] = {
    {"rect", read_rect_field<op::Image>},
    {"hash", [](Reader& r, op::Image& op) { op.hash = doc::read_hash<ImageContent>(r); }},
};

// Expected texts of the alternatives' fields, in tag order.
constexpr std::string_view kExpected[] = {
    "struct variant DrawOp::Rect",          "struct variant DrawOp::LineSegment",
    "struct variant DrawOp::Line",          "struct variant DrawOp::Circle",
    "struct variant DrawOp::ConvexPolygon", "struct variant DrawOp::Text",
    "struct variant DrawOp::RotatedText",   "struct variant DrawOp::TextWrapped",
    "struct variant DrawOp::Image",
};

template <class T, size_t N>
void read_alternative(Reader& r, const Field<T> (&fields)[N], DrawOp& out) {
  // emplace replaces whatever out held and sets out.index() to T's tag before the record is read.
  // The next line depends on that to pick the expected-text entry, so kExpected must stay in
  // DrawOp's alternative order.
  T& op = out.emplace<T>();
  json::read_record(r, kExpected[out.index()], fields, op);
}

// Reads in place, so a list grows without moving operations through temporaries.
void read_draw_op_into(Reader& r, DrawOp& out) {
  const json::VariantTag tag = json::read_variant_tag(r, kDrawOpNames);
  // Every alternative has fields, so a bare name such as "Text" fails here with the unit-variant
  // type error at the tag's position.
  if (!tag.object_form) json::fail_invalid_type(r, "unit variant", "struct variant", tag.at);
  // Case numbers are indices into kDrawOpNames. Unknown names have already thrown inside
  // read_variant_tag, so default stands for index 8, Image.
  switch (tag.index) {
    case 0:
      read_alternative(r, kRectFields, out);
      break;
    case 1:
      read_alternative(r, kLineSegmentFields, out);
      break;
    case 2:
      read_alternative(r, kLineFields, out);
      break;
    case 3:
      read_alternative(r, kCircleFields, out);
      break;
    case 4:
      read_alternative(r, kConvexPolygonFields, out);
      break;
    case 5:
      read_alternative(r, kTextFields, out);
      break;
    case 6:
      read_alternative(r, kRotatedTextFields, out);
      break;
    case 7:
      read_alternative(r, kTextWrappedFields, out);
      break;
    default:
      read_alternative(r, kImageFields, out);
      break;
  }
  // Consumes the closing brace of the {"Name": ...} wrapper; a second key there fails with
  // "expected value", as the tests show.
  json::end_variant(r, tag);
}

}  // namespace

Stroke read_stroke(Reader& reader) {
  static constexpr Field<Stroke> kFields[] = {
      {"width", [](Reader& r, Stroke& s) { s.width = json::read_f32(r); }},
      {"color", [](Reader& r, Stroke& s) { s.color = read_color(r); }},
  };
  Stroke stroke;
  json::read_record(reader, "struct Stroke", kFields, stroke);
  return stroke;
}

Color read_color(Reader& reader) {
  // read_fixed_array passes each element's index. A wrong length, or a value outside 0..255,
  // throws, so a partly filled colour never reaches the caller.
  Color color{};
  json::read_fixed_array(reader, 4, "an array of length 4",
                         [&](Reader& r, size_t i) { color[i] = json::read_u8(r); });
  return color;
}

Anchor read_anchor(Reader& reader) {
  Anchor anchor{};
  json::read_fixed_array(reader, 2, "an array of length 2",
                         [&](Reader& r, size_t i) { anchor[i] = geom::read_align(r); });
  return anchor;
}

std::array<geom::Pos2, 2> read_point_pair(Reader& reader) {
  std::array<geom::Pos2, 2> points{};
  json::read_fixed_array(reader, 2, "an array of length 2",
                         [&](Reader& r, size_t i) { points[i] = geom::read_pos2(r); });
  return points;
}

std::vector<geom::Pos2> read_points(Reader& reader) {
  std::vector<geom::Pos2> points;
  // Any length is accepted, including zero.
  json::read_sequence(reader, [&](Reader& r) { points.push_back(geom::read_pos2(r)); });
  return points;
}

DrawOp read_draw_op(Reader& reader) {
  DrawOp op;
  // Single reads and list reads share one path through the in-place reader.
  read_draw_op_into(reader, op);
  return op;
}

std::vector<DrawOp> read_draw_list(std::string_view text) {
  Reader reader(text);
  std::vector<DrawOp> ops;
  // emplace_back appends a default DrawOp, which holds an op::Rect, and read_draw_op_into then
  // overwrites it. If a read throws, the vector is dropped along with the exception.
  json::read_sequence(reader, [&](Reader& r) { read_draw_op_into(r, ops.emplace_back()); });
  // Only whitespace may follow the closing bracket: "[]x" fails at column 3 and "[] []" at column
  // 4.
  reader.end_document();
  return ops;
}

}  // namespace tamsel::paint
