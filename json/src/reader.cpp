/*
 * Scans JSON text held in memory: strings with escapes and UTF-8 checks, numbers parsed exactly
 * into integers or doubles, literals, skipping of whole values, and the comma and bracket steps of
 * arrays and objects. Every method moves the shared cursor pos_. next_element and next_member also
 * set token_, the offset that later errors about that element or member point at. Callers step
 * through a container by passing first as true only on the call right after the opening bracket.
 * Every error raised here goes through fail, which turns a byte offset into a line and column and
 * throws Error.
 */
#include "json/reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "base/utf8.h"

namespace tamsel::json {
namespace {

// What a byte means inside a string.
enum : uint8_t { kPlain, kQuote, kBackslash, kControl, kNonAscii };

// table{} zero-fills to kPlain, so only bytes 0x00-0x1F (control), 0x80-0xFF (non-ASCII), the
// quote and the backslash are marked.
constexpr std::array<uint8_t, 256> kStringClass = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<size_t>(c)] = kControl;
  for (int c = 0x80; c < 0x100; ++c) table[static_cast<size_t>(c)] = kNonAscii;
  table['"'] = kQuote;
  table['\\'] = kBackslash;
  return table;
}();

// memcpy reads eight possibly unaligned bytes without aliasing trouble. has_special_byte tests
// every byte lane alike, so host byte order does not change its answer.
uint64_t load8(const unsigned char* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Whether any of eight bytes is a quote, a backslash, a control character or non-ASCII. Exact
// for "none": the zero-byte tests below have no false negatives.
bool has_special_byte(uint64_t v) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  // (x - 0x01 in each byte) & ~x & high bit marks a lane only if some byte of x is zero. XOR with
  // the quote or backslash repeated in each lane first turns those bytes into zero.
  const auto zero_byte = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  // The same trick with 0x20 subtracted per lane flags bytes below 0x20. v & kHigh then flags any
  // byte from 0x80 up.
  const uint64_t control = (v - kOnes * 0x20) & ~v & kHigh;
  return (zero_byte(v ^ (kOnes * '"')) | zero_byte(v ^ (kOnes * '\\')) | control | (v & kHigh)) !=
         0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// UTF-8 continuation bytes have the form 10xxxxxx; position() skips them so that a column counts
// characters rather than bytes.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// from_chars reports both overflow and underflow as out of range. Underflow is a legitimate zero,
// so tell them apart by the decimal magnitude: the number is below 1 exactly when its first
// significant digit lies right of the decimal point after applying the exponent.
bool underflows(std::string_view number) {
  // Leading zeros are skipped first, so integer_digits counts only significant digits. Example:
  // "0.00012e3" has no integer digits, three leading fraction zeros and exponent 3, so its
  // magnitude is 0 and the value, 0.12, is below 1.
  size_t i = number.starts_with('-') ? 1 : 0;
  int64_t integer_digits = 0, leading_fraction_zeros = 0;
  while (i < number.size() && number[i] == '0') ++i;
  while (i < number.size() && is_digit(number[i])) ++i, ++integer_digits;
  if (i < number.size() && number[i] == '.') {
    ++i;
    // Fraction zeros matter only when the integer part is all zeros; otherwise the first
    // significant digit already lies left of the point.
    if (integer_digits == 0) {
      while (i < number.size() && number[i] == '0') ++i, ++leading_fraction_zeros;
    }
    while (i < number.size() && is_digit(number[i])) ++i;
  }
  int64_t exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    const bool negative = number[i] == '-';
    if (number[i] == '-' || number[i] == '+') ++i;
    for (; i < number.size(); ++i) {
      // Saturate: any exponent this large decides the outcome on its own.
      if (exponent < (int64_t{1} << 40)) exponent = exponent * 10 + (number[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // The decimal position of the first significant digit: "12e-400" gives 2 - 400 = -398, while
  // "1.5" gives 1.
  const int64_t magnitude =
      integer_digits > 0 ? integer_digits + exponent : exponent - leading_fraction_zeros;
  return magnitude <= 0;
}

}  // namespace

// Called with pos_ on the opening quote; leaves pos_ just past the closing quote. With no escapes
// it returns a view into text_; otherwise it returns the decoded bytes in scratch. The result
// therefore lives only as long as the text or scratch. Non-ASCII sequences are checked but kept as
// they are.
std::string_view Reader::read_string(std::string& scratch) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  const size_t size = text_.size();
  ++pos_;  // opening quote
  const size_t begin = pos_;
  // The first backslash switches to building the value in scratch; until then nothing is copied.
  bool copying = false;
  size_t run = begin;  // start of the bytes not yet copied into scratch
  for (;;) {
    // Plain runs dominate: step over them eight bytes at a time, then byte by byte.
    while (pos_ + 8 <= size && !has_special_byte(load8(bytes + pos_))) pos_ += 8;
    while (pos_ < size && kStringClass[bytes[pos_]] == kPlain) ++pos_;
    // A string that runs off the end without its closing quote reports at the end of the text.
    if (pos_ >= size) fail("EOF while parsing a string", size);
    const uint8_t kind = kStringClass[bytes[pos_]];
    if (kind == kQuote) {
      const size_t end = pos_++;
      // With no escape, the value is simply the slice between the quotes.
      if (!copying) return text_.substr(begin, end - begin);
      scratch.append(text_.data() + run, end - run);
      return scratch;
    }
    if (kind == kBackslash) {
      if (!copying) {
        // scratch is cleared on the first escape only, so earlier contents never mix into the
        // value. A string without escapes leaves scratch untouched.
        scratch.clear();
        copying = true;
      }
      scratch.append(text_.data() + run, pos_ - run);
      read_escape(scratch);
      run = pos_;
    } else if (kind == kControl) {
      fail("control character (\\u0000-\\u001F) found while parsing a string", pos_);
    } else {
      // A length of zero is taken as invalid UTF-8; otherwise the whole multi-byte sequence is
      // stepped over at once.
      const size_t length = base::utf8_sequence_length(bytes + pos_, size - pos_);
      if (length == 0) fail("invalid UTF-8 in string", pos_);
      pos_ += length;
    }
  }
}

// If the view points into scratch, the escapes were decoded there, so scratch itself is returned
// instead of being copied a second time. Otherwise the raw slice is copied.
std::string Reader::read_string() {
  std::string scratch;
  const std::string_view value = read_string(scratch);
  if (value.data() == scratch.data()) return scratch;
  return std::string(value);
}

// Reads exactly four hex digits of either case, most significant first, so "00e9" gives 0xE9. A
// bad digit reports at the backslash (escape_start); running out of text reports at the end of the
// text.
uint32_t Reader::read_hex4(size_t escape_start) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i, ++pos_) {
    if (pos_ >= text_.size()) fail("EOF while parsing a string", text_.size());
    const char c = text_[pos_];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      fail("invalid escape", escape_start);
    }
    value = value << 4 | digit;
  }
  return value;
}

// At the backslash; appends the resolved character and leaves pos_ after the escape.
void Reader::read_escape(std::string& out) {
  // start is the backslash offset, which escape errors point at.
  const size_t start = pos_++;
  if (pos_ >= text_.size()) fail("EOF while parsing a string", text_.size());
  const char c = text_[pos_++];
  switch (c) {
    case '"':
      out += '"';
      return;
    case '\\':
      out += '\\';
      return;
    case '/':
      out += '/';
      return;
    case 'b':
      out += '\b';
      return;
    case 'f':
      out += '\f';
      return;
    case 'n':
      out += '\n';
      return;
    case 'r':
      out += '\r';
      return;
    case 't':
      out += '\t';
      return;
    case 'u':
      break;
    default:
      fail("invalid escape", start);
  }
  uint32_t cp = read_hex4(start);
  // A low surrogate cannot start a pair.
  if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone surrogate in \\u escape", start);
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // The low half must follow as the very next escape.
    for (const char want : {'\\', 'u'}) {
      if (pos_ >= text_.size()) fail("EOF while parsing a string", text_.size());
      if (text_[pos_++] != want) fail("lone surrogate in \\u escape", start);
    }
    const uint32_t low = read_hex4(start);
    if (low < 0xDC00 || low > 0xDFFF) fail("lone surrogate in \\u escape", start);
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  base::append_utf8(out, cp);
}

// Runs the full string check, escapes and UTF-8 included, and discards the value.
void Reader::skip_string() {
  std::string scratch;
  read_string(scratch);
}

// Checks the JSON number grammar from pos_ without moving it and returns the offset just past the
// number. integer turns false once a fraction or exponent appears. Inputs such as "01", a bare
// "-", "1." and "1e" fail, all reported at the number's start.
size_t Reader::scan_number(bool& integer) const {
  const size_t size = text_.size();
  size_t p = pos_;
  if (p < size && text_[p] == '-') ++p;
  if (p >= size || !is_digit(text_[p])) fail("invalid number", pos_);
  if (text_[p] == '0') {
    ++p;
    if (p < size && is_digit(text_[p])) fail("invalid number", pos_);
  } else {
    while (p < size && is_digit(text_[p])) ++p;
  }
  integer = true;
  if (p < size && text_[p] == '.') {
    ++p;
    if (p >= size || !is_digit(text_[p])) fail("invalid number", pos_);
    while (p < size && is_digit(text_[p])) ++p;
    integer = false;
  }
  if (p < size && (text_[p] == 'e' || text_[p] == 'E')) {
    ++p;
    if (p < size && (text_[p] == '+' || text_[p] == '-')) ++p;
    if (p >= size || !is_digit(text_[p])) fail("invalid number", pos_);
    while (p < size && is_digit(text_[p])) ++p;
    integer = false;
  }
  return p;
}

void Reader::skip_number() {
  bool integer;
  pos_ = scan_number(integer);
}

// Returns uint64_t for non-negative integers and int64_t for negative ones down to INT64_MIN.
// Every other number becomes a double: -0, integers too large for either type, and anything with a
// fraction or exponent.
Number Reader::read_number_exactly() {
  // One pass that also gathers up to 19 significant digits; numbers beyond those or beyond the
  // exact powers of ten go through from_chars.
  const size_t start = pos_;
  const size_t size = text_.size();
  size_t p = pos_;
  const bool negative = text_[p] == '-';
  if (negative) ++p;
  if (p >= size || !is_digit(text_[p])) fail("invalid number", start);
  uint64_t mantissa = 0;
  bool dropped = false;  // digits beyond what the mantissa holds
  // Adds a digit unless that would overflow uint64_t, as the last digit of 18446744073709551616
  // would. A dropped digit sets dropped, which sends the number to from_chars, so the mantissa is
  // no longer used.
  auto take = [&](char c) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    const auto digit = static_cast<uint64_t>(c - '0');
    if (mantissa < kMax / 10 || (mantissa == kMax / 10 && digit <= kMax % 10)) {
      mantissa = mantissa * 10 + digit;
      return true;
    }
    dropped = true;
    return false;
  };
  if (text_[p] == '0') {
    ++p;
    if (p < size && is_digit(text_[p])) fail("invalid number", start);
  } else {
    while (p < size && is_digit(text_[p])) take(text_[p++]);
  }
  // Without a fraction or exponent, an integer past uint64_t falls through to a double;
  // 18446744073709551616 becomes 1.8446744073709552e19.
  if (!dropped && (p >= size || (text_[p] != '.' && text_[p] != 'e' && text_[p] != 'E'))) {
    // An integer.
    constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
    if (!negative) {
      pos_ = p;
      return mantissa;
    }
    // -0 is no integer: it keeps its sign as a float.
    if (mantissa != 0 && mantissa <= kMinMagnitude) {
      pos_ = p;
      // The magnitude 2^63 of INT64_MIN has no positive int64_t counterpart, so it is returned
      // directly instead of being negated.
      return mantissa == kMinMagnitude ? std::numeric_limits<int64_t>::min()
                                       : -static_cast<int64_t>(mantissa);
    }
  }
  int64_t exponent = 0;
  if (p < size && text_[p] == '.') {
    ++p;
    if (p >= size || !is_digit(text_[p])) fail("invalid number", start);
    while (p < size && is_digit(text_[p])) {
      // Each fraction digit kept moves the decimal point, so 12.34 gives mantissa 1234 with
      // exponent -2.
      if (take(text_[p++])) --exponent;
    }
  }
  if (p < size && (text_[p] == 'e' || text_[p] == 'E')) {
    ++p;
    bool negative_exponent = false;
    if (p < size && (text_[p] == '+' || text_[p] == '-')) negative_exponent = text_[p++] == '-';
    if (p >= size || !is_digit(text_[p])) fail("invalid number", start);
    int64_t written = 0;
    for (; p < size && is_digit(text_[p]); ++p) {
      // Saturating cannot change a result: the exponent only chooses the fast path, and from_chars
      // re-reads the original text.
      if (written < 1'000'000) written = written * 10 + (text_[p] - '0');
    }
    exponent += negative_exponent ? -written : written;
  }
  const std::string_view number = text_.substr(start, p - start);
  pos_ = p;
  // Both operands exact, so one IEEE multiplication or division rounds correctly.
  if (!dropped && mantissa <= (uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
    double value = static_cast<double>(mantissa);
    value = exponent < 0 ? value / kPowersOfTen[-exponent] : value * kPowersOfTen[exponent];
    return negative ? -value : value;
  }
  // A zero with an exponent outside the fast path, such as 0e400, is zero with its sign kept,
  // without calling from_chars.
  if (!dropped && mantissa == 0) return negative ? -0.0 : 0.0;
  double value = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars reports both overflow and underflow as out of range. underflows() tells them apart,
  // so 1e-400 becomes a signed zero while 1e400 fails.
  if (result.ec == std::errc::result_out_of_range) {
    if (!underflows(number)) fail("number out of range", start);
    value = negative ? -0.0 : 0.0;
  }
  return value;
}

// substr clamps at the end of the text, so a literal cut short there, such as "tru", reports EOF
// instead of a mismatch.
void Reader::read_literal(std::string_view literal) {
  const std::string_view rest = text_.substr(pos_, literal.size());
  if (rest != literal) {
    if (rest.size() < literal.size() && literal.starts_with(rest)) {
      fail("EOF while parsing a value", text_.size());
    }
    fail("expected `" + std::string(literal) + "`", pos_);
  }
  pos_ += literal.size();
}

void Reader::read_null() { read_literal("null"); }

// Skips one complete value of any depth without recursion, using an explicit stack of open
// containers, and checks its syntax on the way.
void Reader::skip_value() {
  // One byte per open container: '[' or '{'.
  std::string open;
  std::string scratch;
  for (;;) {
    // A value starts here.
    switch (peek()) {
      case '{':
        ++pos_;
        // An empty container is already a complete value and is never pushed.
        if (peek() == '}') {
          ++pos_;
          break;
        }
        {
          std::string_view key;
          // Reads the first key here so the loop resumes at that member's value; the name itself
          // is not needed.
          next_member(true, key, scratch);
        }
        open += '{';
        continue;
      case '[':
        ++pos_;
        if (peek() == ']') {
          ++pos_;
          break;
        }
        open += '[';
        continue;
      case '"':
        skip_string();
        break;
      case 't':
        read_literal("true");
        break;
      case 'f':
        read_literal("false");
        break;
      case 'n':
        read_literal("null");
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        skip_number();
        break;
      default:
        fail_expected_value();
    }
    // A value ended: close containers until one continues with another element.
    for (;;) {
      if (open.empty()) return;
      if (open.back() == '[') {
        // next_element(false) consumes either the comma before another element, which resumes the
        // outer loop, or the closing bracket, which pops this container.
        if (next_element(false)) break;
      } else {
        std::string_view key;
        if (next_member(false, key, scratch)) break;
      }
      open.pop_back();
    }
  }
}

// Returns true when an element follows and false after consuming ']'. token_ marks the comma, the
// closing bracket, or for the first element the element itself; length errors in record.h point
// there.
bool Reader::next_element(bool first) {
  int c = peek();
  if (!first) {
    if (c == ',') {
      token_ = pos_++;
      c = peek();
      // A comma right before ']' is rejected as a trailing comma.
      if (c == ']') fail("trailing comma", token_);
      if (c == kEnd) fail("EOF while parsing a list", pos_);
      return true;
    }
    if (c != ']') {
      if (c == kEnd) fail("EOF while parsing a list", pos_);
      fail("expected `,` or `]`", pos_);
    }
  }
  if (c == ']') {
    token_ = pos_++;
    return false;
  }
  if (c == kEnd) fail("EOF while parsing a list", pos_);
  token_ = pos_;
  return true;
}

// Works like next_element, but also reads the key. On true, key views text_ or scratch and pos_
// stands past the colon. token_ marks the key's opening quote, or the closing brace when it
// returns false.
bool Reader::next_member(bool first, std::string_view& key, std::string& scratch) {
  int c = peek();
  if (first) {
    if (c == '}') {
      token_ = pos_++;
      return false;
    }
  } else if (c == ',') {
    const size_t comma = pos_++;
    c = peek();
    if (c == '}') fail("trailing comma", comma);
  } else if (c == '}') {
    token_ = pos_++;
    return false;
  } else if (c != kEnd) {
    fail("expected `,` or `}`", pos_);
  }
  if (c == kEnd) fail("EOF while parsing an object", pos_);
  if (c != '"') fail("key must be a string", pos_);
  token_ = pos_;
  key = read_string(scratch);
  c = peek();
  if (c != ':') {
    if (c == kEnd) fail("EOF while parsing an object", pos_);
    fail("expected `:`", pos_);
  }
  ++pos_;
  return true;
}

// Closes a fixed-length array. A comma followed by a further value means too many elements:
// reading [1,2,3] as two elements fails with trailing characters at the 3.
void Reader::end_array() {
  int c = peek();
  if (c == ']') {
    ++pos_;
    return;
  }
  if (c == ',') {
    const size_t comma = pos_++;
    c = peek();
    if (c == ']') fail("trailing comma", comma);
    if (c != kEnd) fail("trailing characters", pos_);
  }
  if (c == kEnd) fail("EOF while parsing a list", pos_);
  fail("expected `,` or `]`", pos_);
}

void Reader::end_document() {
  // Called after the top-level value; anything further in the text is trailing characters.
  if (peek() != kEnd) fail("trailing characters", pos_);
}

void Reader::fail_expected_value() const {
  // At the end of the text this reports EOF at the text's length rather than expected value.
  if (pos_ >= text_.size()) fail("EOF while parsing a value", text_.size());
  fail("expected value", pos_);
}

Position Reader::position(size_t at) const {
  const std::string_view before = text_.substr(0, std::min(at, text_.size()));
  const size_t line_start = before.rfind('\n') + 1;  // npos + 1 == 0
  Position result{1, 1};
  result.line += static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  for (size_t i = line_start; i < before.size(); ++i) {
    if (!is_continuation(static_cast<unsigned char>(before[i]))) ++result.column;
  }
  return result;
}

// Appends " at line L column C" to the message and throws Error with the same position, so it
// never returns.
void Reader::fail(std::string_view message, size_t at) const {
  const Position p = position(at);
  std::string full(message);
  full += " at line ";
  full += std::to_string(p.line);
  full += " column ";
  full += std::to_string(p.column);
  throw Error(std::move(full), p);
}

}  // namespace tamsel::json
