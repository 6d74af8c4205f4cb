#include "text_export_spike/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace text_export_spike {
namespace {

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string system_error(int error) { return std::strerror(error); }

}  // namespace

size_t valid_utf8_prefix(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    // Documents are mostly ASCII: take eight bytes at a time while they are.
    if (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return i;
    }
    if (size - i < length) return i;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return i;
    for (size_t k = 2; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return i;
    }
    i += length;
  }
  return size;
}

std::variant<std::string, std::string> read_utf8_file(const std::string& path) {
  using Result = std::variant<std::string, std::string>;
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return Result(std::in_place_index<1>, system_error(errno));

  // Read straight into the text, to the end rather than to the size fstat gave: files can
  // grow while being read, and some have no size.
  std::string text;
  struct stat info{};
  size_t capacity = 1 << 16;
  if (::fstat(file.fd, &info) == 0 && info.st_size > 0) {
    capacity = static_cast<size_t>(info.st_size) + 1;
  }
  size_t used = 0;
  text.resize(capacity);
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    const ssize_t n = ::read(file.fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Result(std::in_place_index<1>, system_error(errno));
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  text.resize(used);

  if (const size_t valid = valid_utf8_prefix(text); valid != text.size()) {
    return Result(std::in_place_index<1>,
                  "invalid UTF-8 at byte offset " + std::to_string(valid));
  }
  return Result(std::in_place_index<0>, std::move(text));
}

}  // namespace text_export_spike
