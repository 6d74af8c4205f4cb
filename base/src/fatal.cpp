/*
 * Both fatal exits write with write(2) straight to standard error's descriptor, with no stream
 * buffering and no allocation.
 */
#include "base/fatal.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>

namespace tamsel::base {
namespace {

void write_all(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;  // nowhere left to report to
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void allocation_failed(std::size_t size) noexcept {
  // 24 bytes hold the 20 digits of the largest 64-bit size.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, size).ptr;
  write_all("memory allocation of ");
  write_all(std::string_view(digits, static_cast<size_t>(end - digits)));
  write_all(" bytes failed\n");
  std::abort();
}

void fatal(std::string_view message) noexcept {
  write_all(message);
  write_all("\n");
  // _Exit ends the process at once, running no atexit handlers and flushing no streams.
  std::_Exit(101);
}

}  // namespace tamsel::base
