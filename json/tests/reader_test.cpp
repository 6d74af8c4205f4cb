/*
 * Tests the JSON reader by comparing each read against a table of expected values or exact error
 * messages. The areas covered are how numbers are classified and rounded, random decimal texts
 * checked bit for bit against std::from_chars, string escapes and UTF-8 checks, a corpus of files
 * loaded from disk, skipping a million nested levels, and line and column positions. Most cases go
 * through error_of, which reads one value and then requires the document to end, so leftover text
 * fails as trailing characters. Direct number and string reads call peek() before the read.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "json/testing/reads.h"

namespace tamsel::json {
namespace {

using testing::error_of;

// Lets error_of check a whole document of any shape: one value of any kind is skipped, and
// error_of's end_document then reports anything left after it.
void skip(Reader& reader) { reader.skip_value(); }

std::string data_file(const std::string& name) {
  // The data directory comes from TAMSEL_TEST_DATA when set, else a path relative to the working
  // directory, so running the test from elsewhere needs the variable.
  const char* dir = std::getenv("TAMSEL_TEST_DATA");
  // Binary mode keeps carriage returns and line feeds exactly as stored, which the expected line
  // and column numbers depend on.
  std::ifstream in(std::string(dir ? dir : "json/tests/data") + "/" + name, std::ios::binary);
  // EXPECT rather than ASSERT: a missing file is reported by name, and the function still returns
  // whatever was read, which is empty.
  EXPECT_TRUE(in) << name;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(Reader, NumbersAreClassifiedAndRoundedCorrectly) {
  // Negative zero compares equal to 0.0, so the cases holding it are also checked with signbit
  // below.
  constexpr double kNegZero = -0.0;
  struct Case {
    std::string text;
    Number expected;
  };
  // The alternative held by expected is the classification under test. Integers that fit become
  // uint64_t when non-negative and int64_t when negative; anything else becomes a double. For
  // example, 18446744073709551615 stays an integer, but one more becomes a double;
  // -9223372036854775809 is one past the int64 minimum and also becomes a double. "-0" is a double
  // because only a double keeps the sign. Underflow such as 1e-400 becomes zero with its sign,
  // while 1 followed by 400 zeros and e-390 must come out as exactly 1e10.
  const Case cases[] = {
      {"0", uint64_t{0}},
      {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", 18446744073709551616.0},
      {"-1", int64_t{-1}},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775809", -9223372036854775809.0},
      {"-0", kNegZero},
      {"-0.0", kNegZero},
      {"0.1e1", 1.0},
      {"1e+2", 100.0},
      {"1E-2", 0.01},
      {"1.5", 1.5},
      {"1e-400", 0.0},
      {"-1e-400", kNegZero},
      {"0." + std::string(400, '0') + "1", 0.0},
      {"123456789012345678901234567890e-400", 0.0},
      {"1" + std::string(400, '0') + "e-390", 1e10},
      {"4.9e-324", 4.9e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"445.88", 445.88},
      {"-0.001", -0.001},
      {"9007199254740993.5", 9007199254740993.5},
      {"1e22", 1e22},
      {"1e23", 1e23},
      {"0.0000000000000000000000000001", 1e-28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    Reader reader(c.text);
    reader.peek();
    Number n;
    ASSERT_NO_THROW(n = reader.read_number());
    // The whole literal, including hundreds of digits, must be consumed, leaving the offset at the
    // end of the text.
    EXPECT_EQ(reader.offset(), c.text.size());
    // Kinds are compared first, so a double is never compared as an integer; a wrong kind stops
    // this test.
    ASSERT_EQ(n.index(), c.expected.index());
    if (const auto* d = std::get_if<double>(&n)) {
      EXPECT_EQ(*d, std::get<double>(c.expected));
      // Needed because -0.0 == 0.0 holds, so EXPECT_EQ alone passes for a zero of the wrong sign.
      EXPECT_EQ(std::signbit(*d), std::signbit(std::get<double>(c.expected)));
    } else {
      EXPECT_EQ(n, c.expected);
    }
  }
}

// Short decimals take a fast path; it must agree bit for bit with a correctly rounding parser.
TEST(Reader, DecimalsMatchFromChars) {
  // A fixed seed makes any failure repeatable, and the ASSERT below prints the failing text.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200'000; ++i) {
    // Shifting right by a random 0 to 63 bits spreads the digit count from 1 to 20. Without the
    // shift, nearly every value would have 19 or 20 digits; a shift of 60, for example, leaves a
    // value below 16.
    const uint64_t digits = rng() >> (rng() % 64);
    const int decimals = static_cast<int>(rng() % 24);
    // digits / 10^decimals, written out with the point in place.
    std::string all = std::to_string(digits);
    const auto point = static_cast<size_t>(decimals);
    // Left-pads with zeros so at least one digit stays before the point: digits 5 with 3 decimals
    // gives "0005", which becomes "0.005".
    if (all.size() <= point) {
      std::string padded(point + 1 - all.size(), '0');
      padded += all;
      all = padded;
    }
    std::string text = rng() % 2 ? "-" : "";
    // The integer part is every digit except the last `point` digits.
    text.append(all, 0, all.size() - point);
    if (point > 0) {
      text += '.';
      text.append(all, all.size() - point);
    }
    // Half the texts get an exponent from -30 to 30. With at most 20 digits and 23 decimals, every
    // value stays well inside the double range, so from_chars's unchecked result is always a valid
    // reference.
    if (rng() % 2) {
      text += 'e';
      text += std::to_string(static_cast<int>(rng() % 61) - 30);
    }
    Reader reader(text);
    reader.peek();
    const Number n = reader.read_number();
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    // Texts with no point or exponent read as integers and are converted to double for the
    // comparison. bit_cast makes the check strict enough to tell -0.0 from 0.0.
    const double got = std::visit([](auto v) { return static_cast<double>(v); }, n);
    ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(expected)) << text;
  }
}

// Errors point at the number's first character, not where parsing stopped: " 1E400" reports column
// 2 only because of the leading space.
TEST(Reader, MalformedNumbersFailAtTheirStart) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {" 1E400", "number out of range at line 1 column 2"},
      {"-1e400", "number out of range at line 1 column 1"},
      {"1" + std::string(400, '0'), "number out of range at line 1 column 1"},
      {"1.7976931348623159e308", "number out of range at line 1 column 1"},
      {"01", "invalid number at line 1 column 1"},
      {"-01", "invalid number at line 1 column 1"},
      {"1.", "invalid number at line 1 column 1"},
      {"1.e5", "invalid number at line 1 column 1"},
      {"1e", "invalid number at line 1 column 1"},
      {"1e+", "invalid number at line 1 column 1"},
      {"-", "invalid number at line 1 column 1"},
      {"-a", "invalid number at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // The comma operator runs peek and then read_number within the one lambda body.
    EXPECT_EQ(error_of(c.text, [](Reader& r) { r.peek(), r.read_number(); }), c.error);
  }
}

TEST(Reader, StringsResolveEscapesAndCheckUtf8) {
  struct Case {
    std::string text;
    std::string value;  // when error is empty
    std::string error;
  };
  const Case cases[] = {
      {R"("abc")", "abc", ""},
      {R"("")", "", ""},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t", ""},
      {R"("a\u0000b")", std::string("a\0b", 3), ""},
      {R"("\u00e9\u20AC")", "\xc3\xa9\xe2\x82\xac", ""},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80", ""},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", ""},
      {"\"\x7f\"", "\x7f", ""},
      {R"("\ud800")", "", R"(lone surrogate in \u escape at line 1 column 2)"},
      {R"("\ud800\n")", "", R"(lone surrogate in \u escape at line 1 column 2)"},
      {R"("\ud800\u0041")", "", R"(lone surrogate in \u escape at line 1 column 2)"},
      {R"("x\udc00\ud800")", "", R"(lone surrogate in \u escape at line 1 column 3)"},
      {R"("\ud800)", "", "EOF while parsing a string at line 1 column 8"},
      {R"("\u12")", "", "invalid escape at line 1 column 2"},
      {R"("\x")", "", "invalid escape at line 1 column 2"},
      {R"("\)", "", "EOF while parsing a string at line 1 column 3"},
      {"\"abc", "", "EOF while parsing a string at line 1 column 5"},
      // Columns count characters, not bytes.
      {"\"\xc3\xa9\xe2\x82\xac\\q\"", "", "invalid escape at line 1 column 4"},
      {"\"\n\"", "",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"a\x1f\"", "",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\x80\"", "", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xc0\xaf\"", "", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xe0\x80\xaf\"", "", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xed\xbf\xbf\"", "", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xf4\x90\x80\x80\"", "", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xf0\x9f\x98\"", "", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xf0\x9f\x98", "", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xff\"", "", "invalid UTF-8 in string at line 1 column 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string value;
    const std::string error = error_of(c.text, [&](Reader& r) {
      r.peek();
      value = r.read_string();
    });
    EXPECT_EQ(error, c.error);
    // The value is compared only for successful reads; a failed read may leave it partly filled.
    if (c.error.empty()) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(Reader, CorpusDocumentsAreAcceptedOrRejectedWithPosition) {
  struct Case {
    const char* file;
    std::string error;  // empty: the document is valid
  };
  // Entries with an empty error must read cleanly as one value; the others must fail with exactly
  // the message given, position included.
  const Case cases[] = {
      {"y_whitespace_kinds.json", ""},
      {"y_utf8_and_escapes.json", ""},
      {"y_numbers.json", ""},
      {"y_nested.json", ""},
      {"n_bad_literal.json", "expected `true` at line 1 column 2"},
      {"n_bom.json", "expected value at line 1 column 1"},
      {"n_comment.json", "trailing characters at line 1 column 5"},
      {"n_empty.json", "EOF while parsing a value at line 1 column 1"},
      {"n_whitespace_only.json", "EOF while parsing a value at line 2 column 1"},
      {"n_form_feed.json", "expected value at line 1 column 2"},
      {"n_infinity.json", "expected value at line 1 column 2"},
      {"n_nan.json", "expected value at line 1 column 2"},
      {"n_plus.json", "expected value at line 1 column 2"},
      {"n_leading_dot.json", "expected value at line 1 column 2"},
      {"n_single_quote.json", "expected value at line 1 column 2"},
      {"n_leading_zero.json", "invalid number at line 1 column 2"},
      {"n_trailing_dot.json", "invalid number at line 1 column 2"},
      {"n_invalid_escape.json", "invalid escape at line 1 column 3"},
      {"n_lone_surrogate.json", "lone surrogate in \\u escape at line 1 column 3"},
      {"n_reversed_surrogates.json", "lone surrogate in \\u escape at line 2 column 4"},
      {"n_raw_tab_in_string.json",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"n_overlong_utf8.json", "invalid UTF-8 in string at line 1 column 3"},
      {"n_truncated_utf8.json", "invalid UTF-8 in string at line 1 column 3"},
      {"n_utf8_surrogate.json", "invalid UTF-8 in string at line 1 column 3"},
      {"n_unterminated_string.json", "EOF while parsing a string at line 1 column 6"},
      {"n_mismatched_bracket.json", "expected `,` or `]` at line 2 column 12"},
      {"n_missing_colon.json", "expected `:` at line 1 column 6"},
      {"n_missing_comma.json", "expected `,` or `]` at line 1 column 4"},
      {"n_number_key.json", "key must be a string at line 1 column 2"},
      {"n_trailing_comma_array.json", "trailing comma at line 1 column 5"},
      {"n_trailing_comma_object.json", "trailing comma at line 1 column 7"},
      {"n_two_values.json", "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each file is skipped as one value, and then the document must end.
    EXPECT_EQ(error_of(data_file(c.file), skip), c.error);
  }
}

TEST(Reader, SkipsAMillionNestedLevelsWithoutRecursion) {
  // Deep enough that a recursive skip would be expected to exhaust a default stack, which is what
  // the test name guards against.
  constexpr size_t kDepth = 1'000'000;
  struct Case {
    std::string text;
    std::string error;
  };
  std::string objects;
  // Builds {"a": repeated a million times, then null, then a million closing braces.
  for (size_t i = 0; i < kDepth; ++i) objects += R"({"a":)";
  objects += "null" + std::string(kDepth, '}');
  // A text of a million '[' and nothing else fails at column 1000001, one past its end. With one
  // ']' missing, the text is 1999999 characters long, so the EOF inside a list is at column
  // 2000000.
  const Case cases[] = {
      {std::string(kDepth, '[') + std::string(kDepth, ']'), ""},
      {objects, ""},
      {std::string(kDepth, '['), "EOF while parsing a value at line 1 column 1000001"},
      {std::string(kDepth, '[') + std::string(kDepth - 1, ']'),
       "EOF while parsing a list at line 1 column 2000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 10));
    EXPECT_EQ(error_of(c.text, skip), c.error);
  }
}

TEST(Reader, ErrorPositionsCountLinesAtLineFeedsOnly) {
  // A carriage return is an ordinary character for columns; line feeds start new lines.
  EXPECT_EQ(error_of("[\r\n\r\n 1,\r x]", skip), "expected value at line 3 column 6");
  // Columns are counted per character inside the string too, which puts the stray 2 at column 10.
  EXPECT_EQ(error_of("[\"\xf0\x9f\x98\x80\xc3\xa9\", 1 2]", skip),
            "expected `,` or `]` at line 1 column 10");
}

// A caller that only reports catches the base error; one that points into the text has the
// position as numbers, equal to the ones in the message.
TEST(Reader, ErrorIsABaseErrorWithItsPosition) {
  Reader reader("[\r\n\r\n 1,\r x]");
  try {
    reader.skip_value();
    // Not reached in this case, since skip_value already throws at x; it is kept so the try block
    // reads the same whole document as error_of.
    reader.end_document();
    FAIL() << "no error";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "expected value at line 3 column 6");
    // The json Error derives from base::Error, so a catch of the base still reaches the position
    // fields through a downcast.
    const auto* json_error = dynamic_cast<const Error*>(&e);
    ASSERT_NE(json_error, nullptr);
    EXPECT_EQ(json_error->position().line, 3u);
    EXPECT_EQ(json_error->position().column, 6u);
  }
}

}  // namespace
}  // namespace tamsel::json
