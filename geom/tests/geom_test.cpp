/*
 * Tests the three geom readers on documents in each accepted form. It checks the values read,
 * unknown keys being skipped, float overflow to infinity, and exact error messages with line and
 * column, including errors raised inside a nested Pos2.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "geom/align.h"
#include "geom/pos2.h"
#include "geom/rect.h"
#include "json/testing/reads.h"

namespace tamsel::geom {
namespace {

using json::testing::check_reads;

TEST(Pos2, ReadsBothFormsAndChecksFields) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // 1e39 is beyond f32 range and reads as infinity. The unknown key "note" is skipped with its
  // nested value, so its "y" sets nothing.
  check_reads<Pos2>(
      {
          {R"({"x":1,"y":-2.5})", Pos2{1, -2.5f}},
          {R"({"y":-2.5,"x":1})", Pos2{1, -2.5f}},
          {"[1,-2.5]", Pos2{1, -2.5f}},
          {R"({"x":1e39,"note":{"y":5},"y":-1e39})", Pos2{kInf, -kInf}},
          {R"({"x":1})", "missing field `y` at line 1 column 7"},
          {R"({"x":1,"x":1})", "duplicate field `x` at line 1 column 8"},
          {"[1]", "invalid length 1, expected struct Pos2 with 2 elements at line 1 column 3"},
          {"[1,2,3]", "trailing characters at line 1 column 6"},
          {R"({"x":"1","y":2})", "invalid type: string \"1\", expected f32 at line 1 column 6"},
          {"1", "invalid type: integer `1`, expected struct Pos2 at line 1 column 1"},
      },
      read_pos2);
}

TEST(Rect, NestsPos2InEitherForm) {
  // Every well-formed document below must read as this rect.
  const Rect r{{1, 2}, {3, 4}};
  check_reads<Rect>(
      {
          {R"({"min":{"x":1,"y":2},"max":{"x":3,"y":4}})", r},
          {R"({"max":[3,4],"min":[1,2]})", r},
          {"[[1,2],{\"y\":4,\"x\":3}]", r},
          // min beyond max is stored as it is.
          {"[[3,4],[1,2]]", Rect{{3, 4}, {1, 2}}},
          {R"({"min":[1,2]})", "missing field `max` at line 1 column 13"},
          {"[[1,2]]", "invalid length 1, expected struct Rect with 2 elements at line 1 column 7"},
          {"[[1,2],[3]]",
           "invalid length 1, expected struct Pos2 with 2 elements at line 1 column 10"},
          {"[[1,2],\n  [3,true]]", "invalid type: boolean `true`, expected f32 at line 2 column 6"},
          {"[[1,2],null]", "invalid type: null, expected struct Pos2 at line 1 column 8"},
          {R"({"min":[1,2],"max":[3,4]})"
           "\n",
           r},
          {"\"Rect\"", "invalid type: string \"Rect\", expected struct Rect at line 1 column 1"},
      },
      read_rect);
}

TEST(Align, ReadsNamesAndUnitObjects) {
  // Names are case-sensitive. A non-name value, an empty object or a second key each fail with
  // "expected value": at the first character, at the '}' or at the ',' after the first member.
  check_reads<Align>(
      {
          {R"("Min")", Align::Min},
          {R"("Center")", Align::Center},
          {R"("Max")", Align::Max},
          {R"({"Center":null})", Align::Center},
          {R"("center")",
           "unknown variant `center`, expected one of `Min`, `Center`, `Max` at line 1 column 1"},
          {R"({"Center":0})", "invalid type: integer `0`, expected unit at line 1 column 11"},
          {R"({"Center":{}})", "invalid type: map, expected unit at line 1 column 11"},
          {R"({"Center":null,"Max":null})", "expected value at line 1 column 15"},
          {"{}", "expected value at line 1 column 2"},
          {"1", "expected value at line 1 column 1"},
          {"null", "expected value at line 1 column 1"},
      },
      read_align);
}

}  // namespace
}  // namespace tamsel::geom
