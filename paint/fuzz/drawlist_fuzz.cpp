// Any bytes read either into operations or into one message that ends with the position. What
// reads must read again, to the same records and the same text, after being written back out in
// either record form.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "paint/record.h"
#include "paint/testing/draw_list_writer.h"

namespace {

using tamsel::paint::DrawOp;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool is_number(std::string_view digits) {
  if (digits.empty() || digits[0] == '0') return false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "<what> at line L column C" with L, C >= 1 and L no more than the text has lines.
void check_message(std::string_view message, std::string_view text) {
  const size_t at = message.rfind(" at line ");
  if (at == std::string_view::npos || at == 0) fail("no position", message);
  const std::string_view position = message.substr(at + 9);
  const size_t column = position.find(" column ");
  if (column == std::string_view::npos) fail("no column", message);
  const std::string_view line = position.substr(0, column);
  if (!is_number(line) || !is_number(position.substr(column + 8))) fail("bad position", message);
  size_t lines = 1;
  for (const char c : text) lines += c == '\n';
  if (line.size() > 20 || std::stoull(std::string(line)) > lines) fail("line beyond text", message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<DrawOp> ops;
  try {
    ops = tamsel::paint::read_draw_list(text);
  } catch (const tamsel::json::Error& e) {
    check_message(e.message(), text);
    return 0;
  }
  for (const auto form :
       {tamsel::paint::testing::Form::Object, tamsel::paint::testing::Form::Array}) {
    const std::string written = tamsel::paint::testing::write_draw_list(ops, form);
    std::vector<DrawOp> reread;
    try {
      reread = tamsel::paint::read_draw_list(written);
    } catch (const tamsel::json::Error& e) {
      fail("written list fails", e.message());
    }
    if (reread != ops) fail("records differ after writing", written);
    if (tamsel::paint::testing::write_draw_list(reread, form) != written) {
      fail("text differs after writing", written);
    }
  }
  return 0;
}
