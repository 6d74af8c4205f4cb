#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "doc/hash.h"
#include "geom/align.h"
#include "geom/pos2.h"
#include "geom/rect.h"
#include "json/reader.h"
#include "paint/font.h"

namespace tamsel::paint {

// Four components in the order the document lists them.
using Color = std::array<uint8_t, 4>;
// Which axis each element governs is the painter's business; the pair is kept as written.
using Anchor = std::array<geom::Align, 2>;

struct Stroke {
  float width = 0;
  Color color{};
  bool operator==(const Stroke&) const = default;
};

// Kind of the content an image digest identifies.
struct ImageContent;

// The alternatives of DrawOp. They live in their own namespace because op::Rect, the operation,
// holds a geom::Rect, the record.
namespace op {
struct Rect {
  geom::Rect rect;
  float rounding = 0;
  Color fill{};
  Stroke stroke;
  bool operator==(const Rect&) const = default;
};
struct LineSegment {
  std::array<geom::Pos2, 2> points{};
  Stroke stroke;
  bool operator==(const LineSegment&) const = default;
};
struct Line {
  std::vector<geom::Pos2> points;
  Stroke stroke;
  bool operator==(const Line&) const = default;
};
struct Circle {
  geom::Pos2 center;
  float radius = 0;
  Color fill{};
  Stroke stroke;
  bool operator==(const Circle&) const = default;
};
struct ConvexPolygon {
  std::vector<geom::Pos2> points;
  Color fill{};
  Stroke stroke;
  bool operator==(const ConvexPolygon&) const = default;
};
struct Text {
  geom::Rect rect;
  Anchor anchor{};
  std::string text;
  Font font;
  Color color{};
  bool operator==(const Text&) const = default;
};
struct RotatedText {
  geom::Pos2 pos;
  Anchor anchor{};
  std::string text;
  Font font;
  Color color{};
  float angle = 0;
  bool operator==(const RotatedText&) const = default;
};
struct TextWrapped {
  geom::Rect rect;
  Anchor anchor{};
  std::string text;
  Font font;
  Color color{};
  float max_width = 0;
  bool operator==(const TextWrapped&) const = default;
};
struct Image {
  geom::Rect rect;
  doc::Hash<ImageContent> hash;
  bool operator==(const Image&) const = default;
};
}  // namespace op

// One recorded drawing operation; the index is the tag.
using DrawOp = std::variant<op::Rect, op::LineSegment, op::Line, op::Circle, op::ConvexPolygon,
                            op::Text, op::RotatedText, op::TextWrapped, op::Image>;

// Alternative names in tag order, as the document spells them.
inline constexpr std::string_view kDrawOpNames[] = {"Rect",        "LineSegment",   "Line",
                                                    "Circle",      "ConvexPolygon", "Text",
                                                    "RotatedText", "TextWrapped",   "Image"};

// Readers of one value at the reader's position; each throws json::Error.
Stroke read_stroke(json::Reader& reader);                         // record form
Color read_color(json::Reader& reader);                           // [u8, u8, u8, u8]
Anchor read_anchor(json::Reader& reader);                         // [Align, Align]
std::array<geom::Pos2, 2> read_point_pair(json::Reader& reader);  // [Pos2, Pos2]
std::vector<geom::Pos2> read_points(json::Reader& reader);        // [Pos2, ...]
// {"Name": fields in record form}.
DrawOp read_draw_op(json::Reader& reader);

// The operations of the whole document `text`, a JSON array of DrawOp with only whitespace around
// it, in document order. Throws json::Error at the first failure.
std::vector<DrawOp> read_draw_list(std::string_view text);

}  // namespace tamsel::paint
