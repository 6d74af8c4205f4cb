/*
 * Tests the record-reading helpers. These are read_record over a field table in object or array
 * form, the read_f32 and read_u8 scalar readers, fixed-length arrays and open sequences, and
 * variant tags in string or single-member object form. Sample and its table kSampleFields are the
 * record under test: each table entry pairs a key with a lambda that reads that member from the
 * Reader, and the array form takes the entries in table order. Every case goes through error_of,
 * so the read must cover the whole document, and failures are matched by their full message with
 * line and column.
 */
#include "json/record.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "json/scalar.h"
#include "json/testing/reads.h"
#include "json/variant.h"

namespace tamsel::json {
namespace {

// The defaulted == compares all three members, so whole records are checked in one comparison.
struct Sample {
  float a = 0;
  uint8_t b = 0;
  std::string c;
  bool operator==(const Sample&) const = default;
};

// Entry order is the array-form order, and it is also the order in which missing fields are looked
// for: {"c":"x"} reports a, not b.
constexpr Field<Sample> kSampleFields[] = {
    {"a", [](Reader& r, Sample& s) { s.a = read_f32(r); }},
    {"b", [](Reader& r, Sample& s) { s.b = read_u8(r); }},
    {"c", [](Reader& r, Sample& s) { s.c = read_string_value(r); }},
};

// expected defaults to a zeroed Sample, so rows that expect an error leave it out.
struct Case {
  std::string text;
  std::string error;  // empty: reads as `expected`
  Sample expected{};
};

using testing::error_of;

// Each case reads to its expected record, or fails with exactly its message.
void expect_reads(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Sample got;
    // "struct Sample" is the name that read_record puts into its type and length messages.
    EXPECT_EQ(
        error_of(c.text, [&](Reader& r) { read_record(r, "struct Sample", kSampleFields, got); }),
        c.error);
    if (c.error.empty()) {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(RecordForm, ObjectAndArrayFormsFollowTheFieldTable) {
  const Sample x{1.5f, 2, "x"};
  // A duplicate key is reported where the repeat starts: in the first duplicate row, the second
  // "c" begins at column 24. A missing field is reported at the closing brace, which is column 9
  // for {"c":"x"}. A wrong array length is reported at the closing bracket, while a fourth element
  // is reported as trailing characters at its own column 10.
  const Case cases[] = {
      {R"({"a":1.5,"b":2,"c":"x"})", "", x},
      {R"({"c":"x","b":2,"a":1.5})", "", x},
      {R"([1.5,2,"x"])", "", x},
      {" [ 1.5 , 2 , \"x\" ] ", "", x},
      {R"({"\u0061":1.5,"b":2,"c":"x"})", "", x},
      {R"({"a":1.5,"\u0062":2,"c":"x"})", "", x},
      {" { \"a\" : 1.5 ,\n \"b\"\t:\r2 , \"c\" : \"x\" } ", "", x},
      // A key that only starts like the next field's name is another key.
      {R"({"a":1.5,"bb":7,"b":2,"cc":{},"c":"x"})", "", x},
      {R"({"a":1.5,"b":2,"c":"x","c":"y"})", "duplicate field `c` at line 1 column 24"},
      {R"({"b":2,"c":"x","a":1.5,"b":2})", "duplicate field `b` at line 1 column 24"},
      // Unknown keys are skipped with whatever they hold.
      {R"({"comment":[1,{"x":[null,"]"]}],"a":1.5,"z":null,"b":2,"A":{},"c":"x","y":"a"})", "", x},
      {"{}", "missing field `a` at line 1 column 2"},
      {R"({"c":"x"})", "missing field `a` at line 1 column 9"},
      {R"({"a":1,"c":"x"})", "missing field `b` at line 1 column 15"},
      {R"({"a":1,"a":1})", "duplicate field `a` at line 1 column 8"},
      {R"({"a":1,"b":2,"c":"x","b":2})", "duplicate field `b` at line 1 column 22"},
      {"[]", "invalid length 0, expected struct Sample with 3 elements at line 1 column 2"},
      {"[1,\n2]", "invalid length 2, expected struct Sample with 3 elements at line 2 column 2"},
      {R"([1,2,"x",4])", "trailing characters at line 1 column 10"},
      {R"([1,2,"x",])", "trailing comma at line 1 column 9"},
      {R"([1,2,"x")", "EOF while parsing a list at line 1 column 9"},
      {R"([1,2,"x" 4])", "expected `,` or `]` at line 1 column 10"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1,"b":2,"c":"x")", "EOF while parsing an object at line 1 column 21"},
      {R"({"a":1,"b":2,"c":"x",})", "trailing comma at line 1 column 21"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 1"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 1"},
      {" 5", "invalid type: integer `5`, expected struct Sample at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      {R"({"a":1,"b":2,"c":"x"} 1)", "trailing characters at line 1 column 23"},
  };
  expect_reads(cases);
}

TEST(RecordForm, FieldTypesAreChecked) {
  // u8 accepts only numbers that read as integers. 1.0, 1e2, -0 and 18446744073709551616 all read
  // as doubles, so they are type errors, printed with a fractional part such as `100.0`. Integers
  // outside 0 to 255 are value errors instead. Positions are the offending element's first
  // character, for example column 4 for the second element.
  const Case cases[] = {
      {R"([200,0,""])", "", Sample{200, 0, ""}},
      {R"([-1.5e1,255,"\"é"])", "", Sample{-15, 255, "\"\xc3\xa9"}},
      {R"(["1",0,""])", "invalid type: string \"1\", expected f32 at line 1 column 2"},
      {R"([true,0,""])", "invalid type: boolean `true`, expected f32 at line 1 column 2"},
      {R"([[1],0,""])", "invalid type: sequence, expected f32 at line 1 column 2"},
      {R"([1E400,0,""])", "number out of range at line 1 column 2"},
      {R"([0,256,""])", "invalid value: integer `256`, expected u8 at line 1 column 4"},
      {R"([0,-1,""])", "invalid value: integer `-1`, expected u8 at line 1 column 4"},
      {R"([0,18446744073709551616,""])",
       "invalid type: floating point `18446744073709551616.0`, expected u8 at line 1 column 4"},
      {R"([0,1.0,""])", "invalid type: floating point `1.0`, expected u8 at line 1 column 4"},
      {R"([0,1e2,""])", "invalid type: floating point `100.0`, expected u8 at line 1 column 4"},
      {R"([0,-0,""])", "invalid type: floating point `-0.0`, expected u8 at line 1 column 4"},
      {R"([0,0.5,""])", "invalid type: floating point `0.5`, expected u8 at line 1 column 4"},
      {R"([0,false,""])", "invalid type: boolean `false`, expected u8 at line 1 column 4"},
      {R"([0,"1",""])", "invalid type: string \"1\", expected u8 at line 1 column 4"},
      {R"([0,0,5])", "invalid type: integer `5`, expected a string at line 1 column 6"},
      {R"([0,0,{}])", "invalid type: map, expected a string at line 1 column 6"},
      {R"([0,0,null])", "invalid type: null, expected a string at line 1 column 6"},
      {R"([0,0,nul])", "expected `null` at line 1 column 6"},
  };
  expect_reads(cases);
}

TEST(Scalars, F32ConvertsIntegersDirectlyAndOverflowsToInfinity) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct F32Case {
    const char* text;
    float expected;
  };
  // 16777217 is one past 2^24, beyond which float no longer holds every integer, and it rounds to
  // the even neighbour 16777216. The pair of values near 3.4028e38 sits on either side of the
  // point where rounding goes to infinity instead of to the float maximum.
  const F32Case cases[] = {
      {"200", 200.0f},
      {"-0", -0.0f},
      {"0", 0.0f},
      {"16777217", 16777216.0f},
      // Through f64 this would round twice and land on 2^60.
      {"1152921573326323713", 1152921642045800448.0f},
      {"0.1", 0.1f},
      {"1e39", kInf},
      {"-1e39", -kInf},
      {"3.4028235677973366e38", kInf},
      {"3.4028235677973362e38", std::numeric_limits<float>::max()},
      {"1e-400", 0.0f},
      {"1e-46", 0.0f},
      {"1.4e-45", std::numeric_limits<float>::denorm_min()},
  };
  for (const F32Case& c : cases) {
    SCOPED_TRACE(c.text);
    Reader reader(c.text);
    // Bits are compared so that -0.0f must differ from 0.0f, and infinities are matched exactly.
    EXPECT_EQ(std::bit_cast<uint32_t>(read_f32(reader)), std::bit_cast<uint32_t>(c.expected));
  }
}

TEST(FixedArrayAndSequence, CountsAreEnforced) {
  struct ArrayCase {
    const char* text;
    std::string error;
    std::vector<uint8_t> expected = {};
  };
  // The fixed-array reader takes exactly two elements. "[1]" fails on length at its closing
  // bracket, column 3, while a third element fails as trailing characters at column 6, where that
  // element starts.
  const auto read_pair = [](Reader& r) {
    std::vector<uint8_t> out;
    read_fixed_array(r, 2, "an array of length 2",
                     [&](Reader& inner, size_t) { out.push_back(read_u8(inner)); });
    return out;
  };
  // read_sequence accepts any count, zero included; only the syntax around the elements can fail.
  const auto read_any = [](Reader& r) {
    std::vector<uint8_t> out;
    read_sequence(r, [&](Reader& inner) { out.push_back(read_u8(inner)); });
    return out;
  };
  const ArrayCase pairs[] = {
      {"[1,2]", "", {1, 2}},
      {"[1]", "invalid length 1, expected an array of length 2 at line 1 column 3"},
      {"[1,2,3]", "trailing characters at line 1 column 6"},
      {"{}", "invalid type: map, expected an array of length 2 at line 1 column 1"},
  };
  const ArrayCase sequences[] = {
      {"[]", "", {}},
      {"[1,2,3]", "", {1, 2, 3}},
      {"[1,]", "trailing comma at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 2"},
      {"\"\"", "invalid type: string \"\", expected a sequence at line 1 column 1"},
  };
  using Read = std::vector<uint8_t> (*)(Reader&);
  // Each case table is paired with the reader that applies to it, so one loop runs both groups.
  const std::pair<std::span<const ArrayCase>, Read> groups[] = {{pairs, read_pair},
                                                                {sequences, read_any}};
  for (const auto& [cases, read] : groups) {
    for (const ArrayCase& c : cases) {
      SCOPED_TRACE(c.text);
      std::vector<uint8_t> got;
      EXPECT_EQ(error_of(c.text, [&got, read = read](Reader& r) { got = read(r); }), c.error);
      if (c.error.empty()) {
        EXPECT_EQ(got, c.expected);
      }
    }
  }
}

TEST(VariantTag, StringAndSingleMemberObjectForms) {
  // Array position is the variant index, so "Center" gives 1. Names are case-sensitive: "center"
  // is an unknown variant.
  static constexpr std::string_view kNames[] = {"Min", "Center", "Max"};
  struct TagCase {
    const char* text;
    std::string error;
    size_t index = 0;
  };
  // The object form must hold exactly one member. An empty object fails at its closing brace, and
  // a second member fails at the comma that introduces it, column 12. A number or array where a
  // tag belongs fails as "expected value".
  const TagCase cases[] = {
      {R"("Center")", "", 1},
      {R"({"Max":null})", "", 2},
      {R"( { "Min" : null } )", "", 0},
      {R"("center")",
       "unknown variant `center`, expected one of `Min`, `Center`, `Max` at line 1 column 1"},
      {R"({"min":null})",
       "unknown variant `min`, expected one of `Min`, `Center`, `Max` at line 1 column 2"},
      {"{}", "expected value at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 2"},
      {"{1:null}", "key must be a string at line 1 column 2"},
      {R"({"Max" null})", "expected `:` at line 1 column 8"},
      {R"({"Max":null,"Min":null})", "expected value at line 1 column 12"},
      {R"({"Max":null)", "EOF while parsing an object at line 1 column 12"},
      {R"({"Max":0})", "invalid type: integer `0`, expected unit at line 1 column 8"},
      {"1", "expected value at line 1 column 1"},
      {"[]", "expected value at line 1 column 1"},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.text);
    VariantTag tag{};
    EXPECT_EQ(error_of(c.text,
                       [&](Reader& r) {
                         tag = read_variant_tag(r, kNames);
                         // Only the object form carries a payload, and read_unit requires it to be
                         // null, so {"Max":0} fails at the 0.
                         if (tag.object_form) read_unit(r);
                         // Called for both forms with the tag, so the string form needs no
                         // separate branch here.
                         end_variant(r, tag);
                       }),
              c.error);
    if (c.error.empty()) {
      EXPECT_EQ(tag.index, c.index);
    }
  }
}

}  // namespace
}  // namespace tamsel::json
