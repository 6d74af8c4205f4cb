#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/scalar.h"

// The record form shared by every record of the draw list: an object with the fields as keys in
// any order, or an array of the field values in declaration order. A record reader is a table of
// its fields; these functions enforce the rules.
namespace tamsel::json {

template <class T>
struct Field {
  std::string_view name;
  void (*read)(Reader&, T&);
};

namespace detail {
// Field names are a few bytes long: a plain loop beats a call to memcmp.
inline bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

[[noreturn]] void fail_duplicate_field(const Reader& reader, std::string_view name, size_t at);
[[noreturn]] void fail_missing_field(const Reader& reader, std::string_view name, size_t at);
// "invalid length <present>, expected <count_text>" at the closing bracket.
[[noreturn]] void fail_invalid_length(const Reader& reader, size_t present,
                                      std::string_view count_text);
}  // namespace detail

// An array of exactly `count` elements, each read by read_element(reader, index). Fewer fail with
// "invalid length"; more with "trailing characters" (or "trailing comma"); a non-array with
// "invalid type". `expected` serves as the expected text and the count text.
template <class ReadElement>
void read_fixed_array(Reader& reader, size_t count, std::string_view expected,
                      ReadElement&& read_element) {
  if (reader.peek() != '[') fail_invalid_type(reader, expected);
  reader.advance();
  for (size_t i = 0; i < count; ++i) {
    if (!reader.next_element(i == 0)) detail::fail_invalid_length(reader, i, expected);
    read_element(reader, i);
  }
  reader.end_array();
}

// An array of any length, read_element(reader) once per element; a non-array fails with
// "invalid type ... expected a sequence".
template <class ReadElement>
void read_sequence(Reader& reader, ReadElement&& read_element) {
  if (reader.peek() != '[') fail_invalid_type(reader, "a sequence");
  reader.advance();
  for (bool first = true; reader.next_element(first); first = false) read_element(reader);
}

// Reads `record` in record form. `expected` names the record ("struct Pos2"); the count text of
// a short array adds " with N elements". Unknown keys are skipped with their whole value; a
// repeated field fails at its key; the first absent field in declaration order fails at '}'.
template <class T, size_t N>
void read_record(Reader& reader, std::string_view expected, const Field<T> (&fields)[N],
                 T& record) {
  static_assert(N > 0 && N <= 32);
  const int c = reader.peek();
  if (c == '{') {
    reader.advance();
    uint32_t seen = 0;
    std::string scratch;
    std::string_view key;
    size_t next = 0;  // documents usually list the fields in declaration order
    for (bool first = true;; first = false) {
      size_t i = next;
      if (next >= N || !reader.try_member(first, fields[next].name)) {
        if (!reader.next_member(first, key, scratch)) break;
        i = 0;
        while (i < N && !detail::same_name(fields[i].name, key)) ++i;
      }
      next = i + 1;
      if (i == N) {
        reader.skip_value();
        continue;
      }
      if (seen & (uint32_t{1} << i)) {
        detail::fail_duplicate_field(reader, fields[i].name, reader.token_start());
      }
      seen |= uint32_t{1} << i;
      fields[i].read(reader, record);
    }
    for (size_t i = 0; i < N; ++i) {
      if (!(seen & (uint32_t{1} << i))) {
        detail::fail_missing_field(reader, fields[i].name, reader.token_start());
      }
    }
  } else if (c == '[') {
    reader.advance();
    for (size_t i = 0; i < N; ++i) {
      if (!reader.next_element(i == 0)) {
        detail::fail_invalid_length(
            reader, i, std::string(expected) + " with " + std::to_string(N) + " elements");
      }
      fields[i].read(reader, record);
    }
    reader.end_array();
  } else {
    fail_invalid_type(reader, expected);
  }
}

}  // namespace tamsel::json
