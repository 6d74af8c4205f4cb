#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "json/reader.h"

namespace tamsel::paint::testing {

// One row: a whole JSON text and either the value it reads as or the full error message.
template <class T>
struct ReadCase {
  std::string text;
  std::variant<T, std::string> expected;
};

template <class T>
std::variant<T, std::string> read_whole(const std::string& text, T (*read)(json::Reader&)) {
  json::Reader reader(text);
  try {
    T value = read(reader);
    reader.end_document();
    return value;
  } catch (const json::Error& e) {
    return std::string(e.message());
  }
}

template <class T>
void check_reads(const std::vector<ReadCase<T>>& cases, T (*read)(json::Reader&)) {
  for (const ReadCase<T>& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_whole(c.text, read), c.expected);
  }
}

}  // namespace tamsel::paint::testing
