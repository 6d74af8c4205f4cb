/*
 * Table-driven tests for the draw-op readers. Each case is a complete JSON text paired with either
 * the expected value or the exact error message, and it runs through check_reads against one
 * reader. The cases cover colours, strokes, anchors, point lists, every DrawOp alternative in both
 * object and array form, and malformed operations. The error columns are traced from the lengths
 * of the shared fragments below.
 */
#include "paint/record.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "json/testing/reads.h"

namespace tamsel::paint {
namespace {

using json::testing::check_reads;

constexpr float kInf = std::numeric_limits<float>::infinity();

// A short array is reported at its closing bracket, so "[1,2,3]" fails at column 7. The fifth
// element of "[1,2,3,4,5]" starts at column 10 and is reported as trailing characters. Range and
// type errors point at column 6, where the third element begins.
TEST(Color, FourBytesExactly) {
  check_reads<Color>(
      {
          {"[0,128,255,7]", Color{0, 128, 255, 7}},
          {"[1,2,3]", "invalid length 3, expected an array of length 4 at line 1 column 7"},
          {"[1,2,3,4,5]", "trailing characters at line 1 column 10"},
          {"[1,2,3,4,]", "trailing comma at line 1 column 9"},
          {"[1,2,256,4]", "invalid value: integer `256`, expected u8 at line 1 column 6"},
          {"[1,2,-1,4]", "invalid value: integer `-1`, expected u8 at line 1 column 6"},
          {"[1,2,1.0,4]", "invalid type: floating point `1.0`, expected u8 at line 1 column 6"},
          {"[1,2,null,4]", "invalid type: null, expected u8 at line 1 column 6"},
          {R"({"r":1})", "invalid type: map, expected an array of length 4 at line 1 column 1"},
      },
      read_color);
}

// The unknown "dash" key is skipped whatever it holds, and the array form is [width, color].
TEST(Stroke, RecordFormWithColour) {
  const Stroke s{1.5f, {1, 2, 3, 4}};
  check_reads<Stroke>(
      {
          {R"({"width":1.5,"color":[1,2,3,4]})", s},
          {R"({"color":[1,2,3,4],"dash":[[],{}],"width":1.5})", s},
          {"[1.5,[1,2,3,4]]", s},
          {R"({"width":1.5})", "missing field `color` at line 1 column 13"},
          {"[1.5]", "invalid length 1, expected struct Stroke with 2 elements at line 1 column 5"},
          {R"({"width":1.5,"width":1.5,"color":[1,2,3,4]})",
           "duplicate field `width` at line 1 column 14"},
          {"1.5", "invalid type: floating point `1.5`, expected struct Stroke at line 1 column 1"},
      },
      read_stroke);
}

// Each element may be an Align name or {"Center":null}. Names are case sensitive, so "max" is an
// unknown variant.
TEST(Anchor, PairOfAligns) {
  using geom::Align;
  check_reads<Anchor>(
      {
          {R"(["Min","Max"])", Anchor{Align::Min, Align::Max}},
          {R"([{"Center":null},"Center"])", Anchor{Align::Center, Align::Center}},
          {R"(["Min"])", "invalid length 1, expected an array of length 2 at line 1 column 7"},
          {R"(["Min","Min","Min"])", "trailing characters at line 1 column 14"},
          {R"(["Min","max"])",
           "unknown variant `max`, expected one of `Min`, `Center`, `Max` at line 1 column 8"},
          {R"("Min")",
           "invalid type: string \"Min\", expected an array of length 2 at line 1 column 1"},
      },
      read_anchor);
}

// read_point_pair requires exactly two elements. read_points accepts any count, and each Pos2 may
// be [x,y] or an object with its keys in any order.
TEST(Points, PairsAreExactAndLinesAnyLength) {
  using Pair = std::array<geom::Pos2, 2>;
  check_reads<Pair>(
      {
          {"[[1,2],[3,4]]", Pair{{{1, 2}, {3, 4}}}},
          {"[[1,2]]", "invalid length 1, expected an array of length 2 at line 1 column 7"},
          {"[[1,2],[3,4],[5,6]]", "trailing characters at line 1 column 14"},
          {"{}", "invalid type: map, expected an array of length 2 at line 1 column 1"},
      },
      read_point_pair);
  using Points = std::vector<geom::Pos2>;
  check_reads<Points>(
      {
          {"[]", Points{}},
          {R"([[1,2],{"y":4,"x":3},[5,6]])", Points{{1, 2}, {3, 4}, {5, 6}}},
          {"[[1,2],]", "trailing comma at line 1 column 7"},
          {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
          {"[[1,2],[3]]",
           "invalid length 1, expected struct Pos2 with 2 elements at line 1 column 10"},
      },
      read_points);
}

// Fragments of operations and what they read as.
const std::string kRect = R"({"min":{"x":0,"y":1},"max":[2,3]})";
// kRect writes min in object form and max in array form; both read as kRectValue. kRect is 33
// characters long.
const geom::Rect kRectValue{{0, 1}, {2, 3}};
const std::string kStroke = R"({"width":1,"color":[1,2,3,4]})";
const Stroke kStrokeValue{1, {1, 2, 3, 4}};
const std::string kFont = R"({"size":12,"family":"Proportional"})";
const Font kFontValue{12, family::Proportional{}};
// 64 hex digits; each pair reads as the byte 0xaa, matching hash.bytes.fill(0xaa) in the Image
// case.
const std::string kHash(64, 'a');

// Matches text_json field for field, so a case can pair the JSON built around a text with this
// value.
op::Text text_op(std::string text) {
  return {
      kRectValue, {geom::Align::Min, geom::Align::Max}, std::move(text), kFontValue, {5, 6, 7, 8}};
}

op::TextWrapped wrapped_op(float max_width) {
  op::Text t = text_op("wrap");
  // Copies the Text fields and appends max_width, mirroring the field order of wrapped_json.
  return {t.rect, t.anchor, t.text, t.font, t.color, max_width};
}

std::string text_json(const std::string& text) {
  return R"({"Text":{"rect":)" + kRect + R"(,"anchor":["Min","Max"],"text":)" + text +
         R"(,"font":)" + kFont + R"(,"color":[5,6,7,8]}})";
}

// max_width is pasted in as raw JSON, so a number, an overflowing number or a string can sit in
// the last array slot.
std::string wrapped_json(const std::string& max_width) {
  return R"({"TextWrapped":[)" + kRect + R"(,["Min","Max"],"wrap",)" + kFont + ",[5,6,7,8]," +
         max_width + "]}";
}

// The Line case with stroke before points shows that the object form takes any order. "1e39"
// overflows f32 and must read as infinity.
TEST(DrawOp, EveryAlternativeInBothForms) {
  doc::Hash<ImageContent> hash;
  hash.bytes.fill(0xaa);
  check_reads<DrawOp>(
      {
          {R"({"Rect":{"rect":)" + kRect + R"(,"rounding":2,"fill":[9,9,9,9],"stroke":)" + kStroke +
               "}}",
           op::Rect{kRectValue, 2, {9, 9, 9, 9}, kStrokeValue}},
          {R"({"Rect":[)" + kRect + ",2,[9,9,9,9]," + kStroke + "]}",
           op::Rect{kRectValue, 2, {9, 9, 9, 9}, kStrokeValue}},
          {R"({"LineSegment":{"points":[[0,1],[2,3]],"stroke":)" + kStroke + "}}",
           op::LineSegment{{{{0, 1}, {2, 3}}}, kStrokeValue}},
          {R"({"Line":[[[0,1],[2,3],[4,5]],)" + kStroke + "]}",
           op::Line{{{0, 1}, {2, 3}, {4, 5}}, kStrokeValue}},
          {R"({"Line":{"stroke":)" + kStroke + R"(,"points":[]}})", op::Line{{}, kStrokeValue}},
          {R"({"Circle":{"center":[1,2],"radius":-3,"fill":[0,0,0,0],"stroke":)" + kStroke + "}}",
           op::Circle{{1, 2}, -3, {0, 0, 0, 0}, kStrokeValue}},
          {R"({"ConvexPolygon":[[],[1,1,1,1],)" + kStroke + "]}",
           op::ConvexPolygon{{}, {1, 1, 1, 1}, kStrokeValue}},
          {text_json(R"("hi")"), text_op("hi")},
          {R"({"Text":[)" + kRect + R"(,["Min","Max"],"hi",)" + kFont + ",[5,6,7,8]]}",
           text_op("hi")},
          {text_json(R"("")"), text_op("")},
          {R"({"RotatedText":{"angle":0.5,"pos":[1,2],"anchor":["Min","Max"],"text":"r","font":)" +
               kFont + R"(,"color":[5,6,7,8]}})",
           op::RotatedText{
               {1, 2}, {geom::Align::Min, geom::Align::Max}, "r", kFontValue, {5, 6, 7, 8}, 0.5f}},
          {wrapped_json("200"), wrapped_op(200)},
          {wrapped_json("200.5"), wrapped_op(200.5f)},
          {wrapped_json("1e39"), wrapped_op(kInf)},
          {R"({"Image":{"rect":)" + kRect + R"(,"hash":")" + kHash + R"("}})",
           op::Image{kRectValue, hash}},
          // Unknown keys are skipped whatever they hold.
          {R"({"Text":{"comment":[1,[2,{"a":null}]],"rect":)" + kRect +
               R"(,"anchor":["Min","Max"],"z":null,"text":"hi","font":)" + kFont +
               R"(,"color":[5,6,7,8],"extra":{"Text":{}}}})",
           text_op("hi")},
      },
      read_draw_op);
}

// "{}" fails at column 2 because the variant object needs a key, and "5", "[]" and "null" fail at
// column 1. For the four-element Text array, 9 + 33 + 20 + 35 characters end at column 97, so the
// length error lands on the closing bracket at 98. The Image array's bracket is likewise at 10 +
// 33 + 1 = 44.
TEST(DrawOp, MalformedOperationsAreRejectedWithPosition) {
  const std::string unknown =
      "expected one of `Rect`, `LineSegment`, `Line`, `Circle`, `ConvexPolygon`, `Text`, "
      "`RotatedText`, `TextWrapped`, `Image`";
  // In text_json the text value starts at column 81, after a prefix of 16 + 33 + 31 characters. So
  // a number there fails at 81, and a repeated "text" key starts at 85, after "a",. In
  // wrapped_json the max_width slot starts at 118.
  check_reads<DrawOp>(
      {
          {R"("Text")", "invalid type: unit variant, expected struct variant at line 1 column 1"},
          {R"("text")", "unknown variant `text`, " + unknown + " at line 1 column 1"},
          {R"({"text":{}})", "unknown variant `text`, " + unknown + " at line 1 column 2"},
          {R"({"Circle":{}})", "missing field `center` at line 1 column 12"},
          {"{}", "expected value at line 1 column 2"},
          {R"({"Line":[[],)" + kStroke + R"(],"Line":[[],)" + kStroke + "]}",
           "expected value at line 1 column 43"},
          {R"({"Line":[[],)" + kStroke + "]", "EOF while parsing an object at line 1 column 43"},
          {R"({"Text":5})",
           "invalid type: integer `5`, expected struct variant DrawOp::Text at line 1 column 9"},
          {R"({"TextWrapped":"x"})",
           "invalid type: string \"x\", expected struct variant DrawOp::TextWrapped at line 1 "
           "column 16"},
          {"5", "expected value at line 1 column 1"},
          {"[]", "expected value at line 1 column 1"},
          {"null", "expected value at line 1 column 1"},
          {R"({"Text":[)" + kRect + R"(,["Min","Max"],"hi",)" + kFont + "]}",
           "invalid length 4, expected struct variant DrawOp::Text with 5 elements at line 1 "
           "column 98"},
          {R"({"Text":[)" + kRect + R"(,["Min","Max"],"hi",)" + kFont + ",[5,6,7,8],1]}",
           "trailing characters at line 1 column 109"},
          {R"({"Circle":[]})",
           "invalid length 0, expected struct variant DrawOp::Circle with 4 elements at line 1 "
           "column 12"},
          {R"({"Image":[)" + kRect + "]}",
           "invalid length 1, expected struct variant DrawOp::Image with 2 elements at line 1 "
           "column 44"},
          {text_json(R"("a","text":"a")"), "duplicate field `text` at line 1 column 85"},
          {text_json("5"), "invalid type: integer `5`, expected a string at line 1 column 81"},
          {wrapped_json(R"("x")"), "invalid type: string \"x\", expected f32 at line 1 column 118"},
          {R"({"LineSegment":{"points":[[0,1]],"stroke":)" + kStroke + "}}",
           "invalid length 1, expected an array of length 2 at line 1 column 32"},
          {R"({"LineSegment":{"points":[[0,1],[2,3],[4,5]],"stroke":)" + kStroke + "}}",
           "trailing characters at line 1 column 39"},
          {R"({"Line":{"points":{},"stroke":)" + kStroke + "}}",
           "invalid type: map, expected a sequence at line 1 column 19"},
          {R"({"Image":[)" + kRect + R"(,")" + kHash.substr(1) + R"("]})",
           "expected 64 hex bytes, received 63 at line 1 column 45"},
          {R"({"Rect":[)" + kRect + ",2,[9,9,9]," + kStroke + "]}",
           "invalid length 3, expected an array of length 4 at line 1 column 52"},
      },
      read_draw_op);
}

}  // namespace
}  // namespace tamsel::paint
