#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/error.h"

namespace tamsel::json {

// 1-based line and column in a text, counted as Reader describes.
struct Position {
  size_t line;
  size_t column;
};

// A failed read: the message already ends with " at line L column C", and the position is kept
// beside it.
class Error : public base::Error {
 public:
  Error(std::string message, Position position)
      : base::Error(std::move(message)), position_(position) {}
  Position position() const { return position_; }

 private:
  Position position_;
};

// A JSON number as the document wrote it: an integer that fits u64, a negative integer that fits
// i64, or anything else (fraction, exponent, too many digits, -0) as the nearest f64.
using Number = std::variant<uint64_t, int64_t, double>;

// Pull reader over one in-memory UTF-8 text, strict RFC 8259. It builds nothing on its own: the
// caller asks for the next token and decides what to do with it. Every failure throws Error.
//
// Positions: lines count from 1 and end at each line feed; columns count from 1 in Unicode
// characters (every byte that is not a UTF-8 continuation byte counts one; a carriage return is an
// ordinary character). An error points at the first character of the offending token or value, at
// the closing bracket or brace where something was found missing, and one past the last
// character when the text ends too early.
//
// The text is borrowed: it must outlive the reader and every string_view handed out.
class Reader {
 public:
  static constexpr int kEnd = -1;

  explicit Reader(std::string_view text) : text_(text) {}

  // The next byte after whitespace (space, tab, line feed, carriage return), or kEnd. The reader
  // stands on it afterwards, so offset() is its position.
  int peek() {
    pos_ = skip_whitespace(pos_);
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd;
  }
  // Steps over the byte peek() returned.
  void advance() { ++pos_; }
  size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }

  // A string starting at the current position (peek() must have returned '"'). The view points
  // into the text when the string has no escapes, else into `scratch`; valid until the next call.
  std::string_view read_string(std::string& scratch);
  std::string read_string();

  // A number starting at the current position; "number out of range" beyond the f64 range.
  // Inline for the common short forms (up to 18 digits, no exponent); the rest is out of line.
  Number read_number() {
    const char* const begin = text_.data() + pos_;
    const char* const end = text_.data() + text_.size();
    const char* p = begin;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    const char* const first_digit = p;
    uint64_t mantissa = 0;
    while (p < end && static_cast<unsigned>(*p - '0') < 10) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(*p++ - '0');
    }
    const auto integer_digits = p - first_digit;
    if (integer_digits == 0 || integer_digits > 18 || (*first_digit == '0' && integer_digits > 1)) {
      return read_number_exactly();
    }
    ptrdiff_t fraction_digits = 0;
    if (p < end && *p == '.') {
      const char* const fraction = ++p;
      while (p < end && static_cast<unsigned>(*p - '0') < 10) {
        mantissa = mantissa * 10 + static_cast<uint64_t>(*p++ - '0');
      }
      fraction_digits = p - fraction;
      if (fraction_digits == 0 || integer_digits + fraction_digits > 18) {
        return read_number_exactly();
      }
    }
    if (p < end && (*p == 'e' || *p == 'E')) return read_number_exactly();
    if (fraction_digits == 0) {
      pos_ += static_cast<size_t>(p - begin);
      if (!negative) return mantissa;
      // -0 is no integer: it keeps its sign as a float.
      if (mantissa == 0) return -0.0;
      return -static_cast<int64_t>(mantissa);
    }
    if (mantissa > (uint64_t{1} << 53)) return read_number_exactly();
    pos_ += static_cast<size_t>(p - begin);
    // Both operands exact, so the one IEEE division rounds correctly.
    const double value = static_cast<double>(mantissa) / kPowersOfTen[fraction_digits];
    return negative ? -value : value;
  }

  void read_null();

  // Skips one complete value of any kind, checking its syntax but storing nothing. Iterative:
  // nesting depth costs heap, one byte per level, never stack. Numbers are checked for syntax
  // only, so a skipped 1e400 is accepted.
  void skip_value();

  // Array and object stepping. Call with first=true right after stepping over '[' or '{'.
  // next_element: true when an element follows (the reader stands on it), false after stepping
  // over ']'. next_member: the key of the next member with ':' consumed, or false after '}'. In
  // both, token_start() is then the position of the ',' / ']' / '}' / key just handled.
  bool next_element(bool first);
  bool next_member(bool first, std::string_view& key, std::string& scratch);
  // A shortcut for next_member when the caller expects a particular key: if the text holds
  // exactly `"name":` (after the ',' unless first), steps over it and returns true. Otherwise
  // consumes nothing and next_member takes over, errors included.
  bool try_member(bool first, std::string_view name) {
    const char* const data = text_.data();
    const size_t size = text_.size();
    size_t p = skip_whitespace(pos_);
    if (!first) {
      if (p >= size || data[p] != ',') return false;
      p = skip_whitespace(p + 1);
    }
    const size_t key = p;
    if (name.empty() || p + name.size() + 2 > size || data[p] != '"') return false;
    for (size_t i = 0; i < name.size(); ++i) {
      if (data[p + 1 + i] != name[i]) return false;
    }
    p += name.size() + 1;
    if (data[p] != '"') return false;
    p = skip_whitespace(p + 1);
    if (p >= size || data[p] != ':') return false;
    token_ = key;
    pos_ = p + 1;
    return true;
  }
  size_t token_start() const { return token_; }

  // After the last element an array must close: ']' or the errors for surplus elements
  // ("trailing comma", "trailing characters").
  void end_array();

  // After the top-level value only whitespace may follow, else "trailing characters".
  void end_document();

  // Throws Error with the position of byte offset `at` appended.
  [[noreturn]] void fail(std::string_view message, size_t at) const;
  [[noreturn]] void fail_here(std::string_view message) const { fail(message, pos_); }
  // "expected value" or the EOF message matching the current position.
  [[noreturn]] void fail_expected_value() const;

  // The line and column of byte offset `at`, counted as described above.
  Position position(size_t at) const;

 private:
  size_t skip_whitespace(size_t p) const {
    while (p < text_.size()) {
      const char c = text_[p];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++p;
    }
    return p;
  }

  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

  Number read_number_exactly();
  void skip_string();
  void skip_number();
  void read_literal(std::string_view literal);
  // Scans the number at pos_ and returns its end; throws on bad syntax.
  size_t scan_number(bool& integer) const;
  uint32_t read_hex4(size_t escape_start);
  void read_escape(std::string& out);

  std::string_view text_;
  size_t pos_ = 0;
  size_t token_ = 0;
};

}  // namespace tamsel::json
