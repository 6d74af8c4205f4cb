#pragma once

// Reading a whole document in a test: what it reads as, or the full message of the error it
// fails with. Shared by the tests of every library that reads JSON.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/reader.h"

namespace tamsel::json::testing {

namespace detail {

// `read` takes a reader standing before one value, after which only white space may follow, or
// the whole text.
template <class Read>
decltype(auto) read_document(std::string_view text, Read& read) {
  if constexpr (std::is_invocable_v<Read&, Reader&>) {
    Reader reader(text);
    if constexpr (std::is_void_v<std::invoke_result_t<Read&, Reader&>>) {
      read(reader);
      reader.end_document();
    } else {
      auto value = read(reader);
      reader.end_document();
      return value;
    }
  } else {
    return read(text);
  }
}

}  // namespace detail

// The message of the error reading `text` with `read` throws, or "" when it reads.
template <class Read>
std::string error_of(std::string_view text, Read&& read) {
  try {
    detail::read_document(text, read);
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

// The value reading `text` with `read` gives, or the message of the error it throws.
template <class T, class Read>
std::variant<T, std::string> read_whole(std::string_view text, Read&& read) {
  try {
    return T(detail::read_document(text, read));
  } catch (const Error& e) {
    return e.message();
  }
}

// One row of a table: a whole text and either the value it reads as or the full error message.
template <class T>
struct ReadCase {
  std::string text;
  std::variant<T, std::string> expected;
};

template <class T, class Read>
void check_reads(const std::vector<ReadCase<T>>& cases, Read&& read) {
  for (const ReadCase<T>& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_whole<T>(c.text, read), c.expected);
  }
}

}  // namespace tamsel::json::testing
