/*
 * Tests read_draw_list on whole documents. It covers the top-level array rules with exact error
 * positions, a write-then-read round trip in both object and array forms, very deep nesting inside
 * an unknown field, and a variant name holding a NUL. Errors are compared as full message strings,
 * position included.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "json/testing/reads.h"
#include "paint/record.h"
#include "paint/testing/draw_list_writer.h"

namespace tamsel::paint {
namespace {

using geom::Align;

// kText is 114 characters long, which fixes the columns below. "[" + kText ends at column 115, so
// EOF is reported at 116, a trailing comma sits at 116, and the second operation after a space
// starts at 117.
const std::string kText =
    R"({"Text":{"rect":[[0,0],[10,10]],"anchor":["Min","Min"],"text":"a","font":[12,"Proportional"],"color":[0,0,0,255]}})";

// The message of the error reading the draw list `text` throws, or "" when it reads.
std::string error_of(std::string_view text) {
  return json::testing::error_of(text, read_draw_list);
}

TEST(DrawList, DocumentLevelRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
    size_t count = 0;
  };
  const Case cases[] = {
      {"[]", "", 0},
      {" \t\r\n[ ]\r\n\t ", "", 0},
      {"[" + kText + "," + kText + "]", "", 2},
      {"[\n" + kText + ",\n" + kText + "\n]\n", "", 2},
      {"[] []", "trailing characters at line 1 column 4"},
      {"[]x", "trailing characters at line 1 column 3"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
      {R"({"Text":{}})", "invalid type: map, expected a sequence at line 1 column 1"},
      {"5", "invalid type: integer `5`, expected a sequence at line 1 column 1"},
      {R"("[]")", "invalid type: string \"[]\", expected a sequence at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  \n ", "EOF while parsing a value at line 2 column 2"},
      {"\xef\xbb\xbf[]", "expected value at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 2"},
      {"[" + kText, "EOF while parsing a list at line 1 column 116"},
      {"[" + kText + ",]", "trailing comma at line 1 column 116"},
      {"[" + kText + " " + kText + "]", "expected `,` or `]` at line 1 column 117"},
      {"[\n" + kText + ",\n  [1]\n]", "expected value at line 3 column 3"},
      {"[\"Text\"]", "invalid type: unit variant, expected struct variant at line 1 column 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of(c.text), c.error);
    // The count is checked only for inputs that read, since read_draw_list throws on the others.
    if (c.error.empty()) {
      EXPECT_EQ(read_draw_list(c.text).size(), c.count);
    }
  }
}

// Every alternative, with values that are easy to get wrong on the way back: -0, infinities,
// subnormals, escapes, multi-byte text, an empty family name.
std::vector<DrawOp> sample_ops() {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const Stroke stroke{0.5f, {1, 2, 3, 4}};
  const Font named{12.5f, family::Named{std::make_shared<const std::string>("")}};
  const Font mono{-0.0f, family::Monospace{}};
  doc::Hash<ImageContent> hash;
  // Each byte is i*9 reduced to 8 bits. Because 9 is odd, every position up to 256 gets a
  // different byte, so swapped or shifted bytes change the result.
  for (size_t i = 0; i < hash.bytes.size(); ++i) hash.bytes[i] = static_cast<uint8_t>(i * 9);
  // Font{14, {}} in the TextWrapped case gets the variant's first alternative, Proportional.
  return {
      op::Rect{{{-0.0f, 1e-45f}, {kInf, -kInf}}, 3.4028235e38f, {0, 0, 0, 255}, stroke},
      op::LineSegment{{{{0.1f, 0.2f}, {1e10f, -1e-10f}}}, stroke},
      op::Line{{{1, 2}, {3, 4}, {5, 6}}, stroke},
      op::Line{{}, stroke},
      op::Circle{{7, 8}, -3, {9, 9, 9, 9}, stroke},
      op::ConvexPolygon{{{0, 0}, {1, 0}, {0, 1}}, {255, 255, 255, 255}, stroke},
      op::Text{{{0, 0}, {100, 20}},
               {Align::Min, Align::Max},
               "tab\t\"quote\" \\ \x01",
               named,
               {10, 20, 30, 40}},
      op::RotatedText{{5, 5},
                      {Align::Center, Align::Center},
                      "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
                      mono,
                      {0, 0, 0, 0},
                      1.5707964f},
      op::TextWrapped{
          {{0, 0}, {50, 50}}, {Align::Max, Align::Min}, "", Font{14, {}}, {1, 1, 1, 1}, 200.5f},
      op::Image{{{0, 0}, {16, 16}}, hash},
  };
}

TEST(DrawList, WrittenListsReadBackInBothForms) {
  const std::vector<DrawOp> ops = sample_ops();
  for (const testing::Form form : {testing::Form::Object, testing::Form::Array}) {
    // The same operations are written once per form, and each text must read back on its own.
    const std::string text = testing::write_draw_list(ops, form);
    SCOPED_TRACE(text);
    ASSERT_EQ(error_of(text), "");
    const std::vector<DrawOp> read = read_draw_list(text);
    EXPECT_EQ(read, ops);
    // Bit-exact, including the sign of zero, which == ignores.
    EXPECT_EQ(testing::write_draw_list(read, form), text);
  }
}

TEST(DrawList, DeepNestingInsideASkippedValue) {
  constexpr size_t kDepth = 1'000'000;
  const std::string head = R"([{"Line":{"points":[],"comment":)";
  const std::string tail = R"(,"stroke":[1,[0,0,0,0]]}}])";
  // Before the stroke can be reached, the unknown "comment" value must be skipped through
  // 1,000,000 levels of nested arrays.
  const std::string deep = head + std::string(kDepth, '[') + std::string(kDepth, ']') + tail;
  ASSERT_EQ(error_of(deep), "");
  EXPECT_EQ(read_draw_list(deep).size(), 1u);

  const std::string open = head + std::string(kDepth, '[') + tail;
  // With no closing brackets, the tail's comma comes where a value is expected. head is 32
  // characters and the brackets fill columns 33 to 1,000,032, so the comma is at column 1,000,033.
  EXPECT_EQ(error_of(open), "expected value at line 1 column 1000033");
}

// Inputs the fuzz target found, kept as they were reduced.
TEST(DrawList, FuzzFindings) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string error;
  };
  // The expected message contains a NUL, so it is built with the s literal suffix, which keeps the
  // bytes after it.
  const Case cases[] = {
      // A NUL in a quoted name once cut the message short, position and all.
      {R"(["\u0000x"])",
       "unknown variant `\0x`, expected one of `Rect`, `LineSegment`, `Line`, `Circle`, "
       "`ConvexPolygon`, `Text`, `RotatedText`, `TextWrapped`, `Image` at line 1 column 2"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of(c.text), c.error);
  }
}

}  // namespace
}  // namespace tamsel::paint
