/*
 * Reads typed scalars and builds their "invalid type" and "invalid value" messages. Each reader
 * checks the value's first byte; on a mismatch, fail_invalid_type consumes the offending scalar
 * through describe_value and reports at the offset where it began. Numbers come from
 * Reader::read_number as a variant of uint64_t, int64_t or double, and read_f32 and read_u8 branch
 * on which alternative it holds.
 */
#include "json/scalar.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <variant>

namespace tamsel::json {
namespace {

bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// to_chars writes the shortest round-trip form, e.g. "1" for 1.0, which becomes "1.0". Text with a
// point, an exponent, or the 'n' of inf or nan is left as it is.
std::string format_float(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // Keep a float recognisable as one: 1.0, not 1.
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string describe_number(const Number& number) {
  if (const auto* u = std::get_if<uint64_t>(&number)) return "integer `" + std::to_string(*u) + "`";
  if (const auto* i = std::get_if<int64_t>(&number)) return "integer `" + std::to_string(*i) + "`";
  return "floating point `" + format_float(std::get<double>(number)) + "`";
}

// Nearest f32 with IEEE round-to-nearest, including the overflow to infinity that a plain cast
// leaves undefined.
float to_f32(double value) {
  // FLT_MAX plus half an ulp: from here on the nearest f32 is infinity.
  constexpr double kOverflow = 0x1.ffffffp127;
  // For example 3.5e38 becomes +infinity, while FLT_MAX itself still converts through the cast.
  if (std::fabs(value) >= kOverflow) {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    return value > 0 ? kInfinity : -kInfinity;
  }
  return static_cast<float>(value);
}

}  // namespace

std::string describe_value(Reader& reader) {
  const int c = reader.peek();
  switch (c) {
    case '"':
      return "string " + quote(reader.read_string());
    case '{':
      return "map";
    case '[':
      return "sequence";
    case 'n':
      reader.read_null();
      return "null";
    case 't':
    case 'f': {
      const bool value = c == 't';
      // skip_value checks the whole literal, so a misspelling fails with its own syntax error.
      reader.skip_value();
      return value ? "boolean `true`" : "boolean `false`";
    }
    default:
      if (starts_number(c)) return describe_number(reader.read_number());
      // A byte that starts no value fails with expected value, or with EOF at the end of the text.
      reader.fail_expected_value();
  }
}

void fail_invalid_type(const Reader& reader, std::string_view found, std::string_view expected,
                       size_t at) {
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  reader.fail(message, at);
}

void fail_invalid_type(Reader& reader, std::string_view expected) {
  reader.peek();
  // The offset is read before describe_value consumes the scalar, so the error points where the
  // value begins.
  const size_t at = reader.offset();
  fail_invalid_type(reader, describe_value(reader), expected, at);
}

float read_f32(Reader& reader) {
  if (!starts_number(reader.peek())) fail_invalid_type(reader, "f32");
  const Number number = reader.read_number();
  // Integers are cast in one rounding: 16777217 becomes 16777216.
  if (const auto* u = std::get_if<uint64_t>(&number)) return static_cast<float>(*u);
  if (const auto* i = std::get_if<int64_t>(&number)) return static_cast<float>(*i);
  return to_f32(std::get<double>(number));
}

// Values that come back as doubles fail as invalid type. Integers outside 0..255, negative ones
// included, fail as invalid value: 300 gives "invalid value: integer `300`, expected u8".
uint8_t read_u8(Reader& reader) {
  if (!starts_number(reader.peek())) fail_invalid_type(reader, "u8");
  const size_t at = reader.offset();
  const Number number = reader.read_number();
  if (const auto* u = std::get_if<uint64_t>(&number); u && *u <= 255) {
    return static_cast<uint8_t>(*u);
  }
  if (std::holds_alternative<double>(number)) {
    fail_invalid_type(reader, describe_number(number), "u8", at);
  }
  reader.fail("invalid value: " + describe_number(number) + ", expected u8", at);
}

std::string read_string_value(Reader& reader) {
  if (reader.peek() != '"') fail_invalid_type(reader, "a string");
  return reader.read_string();
}

void read_unit(Reader& reader) {
  if (reader.peek() != 'n') fail_invalid_type(reader, "unit");
  reader.read_null();
}

}  // namespace tamsel::json
