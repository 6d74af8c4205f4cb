/*
 * DrawListWriter builds its JSON in one buffer, out_: each public write resets it, appends through
 * the private helpers and moves the text out. op wraps each operation in an object keyed by its
 * alternative's name. std::visit then hands the held alternative to the matching alternative
 * overload, which lists its fields through record. The Form given at construction decides, in
 * record, align and family, whether field names are written and how variants without data are
 * spelled.
 */
#pragma once

// Writes draw lists out as JSON: round-trip checks in the tests and the fuzz target, and the
// scene files of the program's tests. The program itself never writes draw lists.

#include <charconv>
#include <cmath>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "paint/record.h"

namespace tamsel::paint::testing {

// Records as objects with named fields, or as arrays of field values.
enum class Form { Object, Array };

class DrawListWriter {
 public:
  explicit DrawListWriter(Form form) : form_(form) {}

  // A whole draw list, one operation per line.
  std::string write(const std::vector<DrawOp>& ops) {
    out_ = "[";
    for (size_t i = 0; i < ops.size(); ++i) {
      // The separator puts each operation on its own line; an empty list comes out as "[]".
      if (i > 0) out_ += ",\n";
      op(ops[i]);
    }
    out_ += "]";
    return std::move(out_);
  }

  // One element of a draw list, for documents written piece by piece.
  std::string write(const DrawOp& element) {
    // Clearing restores a known empty buffer after an earlier write moved it out.
    out_.clear();
    op(element);
    return std::move(out_);
  }

 private:
  void f32(float value) {
    // JSON has no infinity; anything beyond the f32 range reads back as one.
    if (std::isinf(value)) {
      // 1e39 is above the largest finite float, so parsing it back to f32 overflows to infinity of
      // the same sign.
      out_ += value > 0 ? "1e39" : "-1e39";
      return;
    }
    // Exact as a double, so reading back through f64 gives the same bits.
    char buffer[32];
    // Widening to double is exact, and to_chars gives the shortest text that reads back as that
    // double; for example 0.1f is written as 0.10000000149011612.
    out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, double{value}).ptr);
  }
  void string(const std::string& text) {
    constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      // Only quote, backslash and control bytes are escaped; bytes from 0x80 up pass through, so
      // UTF-8 is copied byte for byte.
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += c;
      } else if (byte < 0x20) {
        out_ += "\\u00";
        out_ += kHex[byte >> 4];
        out_ += kHex[byte & 0xF];
      } else {
        out_ += c;
      }
    }
    out_ += '"';
  }
  void color(const Color& c) {
    out_ += '[';
    for (size_t i = 0; i < c.size(); ++i) {
      if (i > 0) out_ += ',';
      out_ += std::to_string(c[i]);
    }
    out_ += ']';
  }
  void align(geom::Align a) {
    static constexpr const char* kNames[] = {"Min", "Center", "Max"};
    // The enum's value indexes kNames, so this table must follow geom::Align's order: Min, Center,
    // Max.
    const std::string name = kNames[static_cast<size_t>(a)];
    // Object form spells a data-less variant as {"Min":null}, Array form as the bare string "Min".
    out_ += form_ == Form::Object ? "{\"" + name + "\":null}" : "\"" + name + "\"";
  }
  void anchor(const Anchor& a) {
    out_ += '[';
    align(a[0]);
    out_ += ',';
    align(a[1]);
    out_ += ']';
  }
  void hash(const doc::Hash<ImageContent>& h) {
    // Each byte becomes two uppercase hex digits, for example 0x0A becomes "0A".
    constexpr char kHex[] = "0123456789ABCDEF";
    out_ += '"';
    for (const uint8_t b : h.bytes) {
      out_ += kHex[b >> 4];
      out_ += kHex[b & 0xF];
    }
    out_ += '"';
  }
  void family(const FontFamily& f) {
    // Named is an object in both forms. Monospace depends on the form, and every other alternative
    // is written as the bare string "Proportional".
    if (const auto* named = std::get_if<family::Named>(&f)) {
      out_ += "{\"Named\":";
      string(*named->name);
      out_ += '}';
    } else if (std::holds_alternative<family::Monospace>(f)) {
      out_ += form_ == Form::Object ? "{\"Monospace\":null}" : "\"Monospace\"";
    } else {
      out_ += "\"Proportional\"";
    }
  }

  // A record: fields as name/value pairs, each value written by a callable.
  template <class... Writers>
  void record(const std::pair<const char*, Writers>&... fields) {
    // Both forms write the fields in argument order, so in Array form the position alone
    // identifies a field and reordering the arguments changes what a reader sees.
    out_ += form_ == Form::Object ? '{' : '[';
    bool first = true;
    (
        [&] {
          if (!first) out_ += ',';
          first = false;
          if (form_ == Form::Object) {
            out_ += '"';
            out_ += fields.first;
            out_ += "\":";
          }
          fields.second();
        }(),
        ...);
    out_ += form_ == Form::Object ? '}' : ']';
  }
  template <class W>
  static std::pair<const char*, W> field(const char* name, W write) {
    return {name, write};
  }

  void pos2(const geom::Pos2& p) {
    record(field("x", [&] { f32(p.x); }), field("y", [&] { f32(p.y); }));
  }
  void rect(const geom::Rect& r) {
    record(field("min", [&] { pos2(r.min); }), field("max", [&] { pos2(r.max); }));
  }
  void stroke(const Stroke& s) {
    record(field("width", [&] { f32(s.width); }), field("color", [&] { color(s.color); }));
  }
  void font(const Font& f) {
    record(field("size", [&] { f32(f.size); }), field("family", [&] { family(f.family); }));
  }
  void points(const std::vector<geom::Pos2>& ps) {
    out_ += '[';
    for (size_t i = 0; i < ps.size(); ++i) {
      if (i > 0) out_ += ',';
      pos2(ps[i]);
    }
    out_ += ']';
  }

  void op(const DrawOp& op) {
    out_ += "{\"";
    // kDrawOpNames is indexed by the variant's index, so its order must match DrawOp's
    // alternatives.
    out_ += kDrawOpNames[op.index()];
    out_ += "\":";
    std::visit([&](const auto& o) { alternative(o); }, op);
    out_ += '}';
  }
  void alternative(const op::Rect& o) {
    record(field("rect", [&] { rect(o.rect); }), field("rounding", [&] { f32(o.rounding); }),
           field("fill", [&] { color(o.fill); }), field("stroke", [&] { stroke(o.stroke); }));
  }
  void alternative(const op::LineSegment& o) {
    record(field("points",
                 [&] {
                   // The two fixed endpoints take the same array shape that points() gives a Line.
                   out_ += '[';
                   pos2(o.points[0]);
                   out_ += ',';
                   pos2(o.points[1]);
                   out_ += ']';
                 }),
           field("stroke", [&] { stroke(o.stroke); }));
  }
  void alternative(const op::Line& o) {
    record(field("points", [&] { points(o.points); }), field("stroke", [&] { stroke(o.stroke); }));
  }
  void alternative(const op::Circle& o) {
    record(field("center", [&] { pos2(o.center); }), field("radius", [&] { f32(o.radius); }),
           field("fill", [&] { color(o.fill); }), field("stroke", [&] { stroke(o.stroke); }));
  }
  void alternative(const op::ConvexPolygon& o) {
    record(field("points", [&] { points(o.points); }), field("fill", [&] { color(o.fill); }),
           field("stroke", [&] { stroke(o.stroke); }));
  }
  void alternative(const op::Text& o) {
    record(field("rect", [&] { rect(o.rect); }), field("anchor", [&] { anchor(o.anchor); }),
           field("text", [&] { string(o.text); }), field("font", [&] { font(o.font); }),
           field("color", [&] { color(o.color); }));
  }
  void alternative(const op::RotatedText& o) {
    record(field("pos", [&] { pos2(o.pos); }), field("anchor", [&] { anchor(o.anchor); }),
           field("text", [&] { string(o.text); }), field("font", [&] { font(o.font); }),
           field("color", [&] { color(o.color); }), field("angle", [&] { f32(o.angle); }));
  }
  void alternative(const op::TextWrapped& o) {
    record(field("rect", [&] { rect(o.rect); }), field("anchor", [&] { anchor(o.anchor); }),
           field("text", [&] { string(o.text); }), field("font", [&] { font(o.font); }),
           field("color", [&] { color(o.color); }), field("max_width", [&] { f32(o.max_width); }));
  }
  void alternative(const op::Image& o) {
    record(field("rect", [&] { rect(o.rect); }), field("hash", [&] { hash(o.hash); }));
  }

  // Fixed for the writer's lifetime; every record, align and family call reads it.
  Form form_;
  std::string out_;
};

// A fresh writer per call, so no buffer or form is shared between calls.
inline std::string write_draw_list(const std::vector<DrawOp>& ops, Form form) {
  return DrawListWriter(form).write(ops);
}

inline std::string write_draw_op(const DrawOp& op, Form form) {
  return DrawListWriter(form).write(op);
}

}  // namespace tamsel::paint::testing
