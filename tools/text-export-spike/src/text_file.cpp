#include "text_export_spike/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/error.h"
#include "base/utf8.h"

namespace text_export_spike {
namespace {

// Owns one open file descriptor; closing it twice, or not at all, is not possible.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void throw_system_error(int error) { throw tamsel::base::Error(std::strerror(error)); }

}  // namespace

std::string read_utf8_file(const std::string& path) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw_system_error(errno);

  // Read straight into the text, to the end rather than to the size fstat gave: files can
  // grow while being read, and some have no size.
  std::string text;
  struct stat info{};
  size_t capacity = 1 << 16;
  if (::fstat(file.get(), &info) == 0 && info.st_size > 0) {
    capacity = static_cast<size_t>(info.st_size) + 1;
  }
  size_t used = 0;
  text.resize(capacity);
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    const ssize_t n = ::read(file.get(), text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_system_error(errno);
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  text.resize(used);

  if (const size_t valid = tamsel::base::valid_utf8_prefix(text); valid != text.size()) {
    throw tamsel::base::Error("invalid UTF-8 at byte offset " + std::to_string(valid));
  }
  return text;
}

}  // namespace text_export_spike
