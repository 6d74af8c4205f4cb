#include "text_export_spike/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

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

// Beyond a file's own size, a pipe or a growing file is read in blocks of at most this.
constexpr size_t kLargestBlock = size_t{64} << 20;

[[noreturn]] void throw_system_error(int error) { throw tamsel::base::Error(std::strerror(error)); }

}  // namespace

std::string read_utf8_file(const std::string& path, size_t max_bytes) {
  std::string text = read_whole_file(path, max_bytes);
  if (const size_t valid = tamsel::base::valid_utf8_prefix(text); valid != text.size()) {
    throw tamsel::base::Error("invalid UTF-8 at byte offset " + std::to_string(valid));
  }
  return text;
}

std::string read_whole_file(const std::string& path, size_t max_bytes) {
  // The kind of file is checked before it is opened: opening a device may block or act.
  struct stat info {};
  if (path != "-") {
    if (::stat(path.c_str(), &info) != 0) throw_system_error(errno);
    if (S_ISDIR(info.st_mode)) throw_system_error(EISDIR);
    if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) {
      throw tamsel::base::Error("not a regular file or a pipe");
    }
  }
  // A FIFO's open waits for its writer, as reading one from a shell does.
  const Descriptor owned(path == "-" ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = path == "-" ? STDIN_FILENO : owned.get();
  if (fd < 0) throw_system_error(errno);
  // Checked again on what was opened: the name may have been replaced in between.
  if (::fstat(fd, &info) != 0) throw_system_error(errno);
  if (S_ISDIR(info.st_mode)) throw_system_error(EISDIR);
  if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) {
    throw tamsel::base::Error("not a regular file or a pipe");
  }
  const auto too_large = [&] {
    return tamsel::base::Error("larger than " + std::to_string(max_bytes) + " bytes");
  };
  if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > max_bytes) throw too_large();

  // Read to the end rather than to the size fstat gave: files can grow while being read, and pipes
  // have no size. A regular file's bytes go straight into one block of its size; anything beyond
  // goes into blocks of their own, joined once at the end, so the bound is never asked for twice
  // over (a string grown by doubling would ask for 4 GiB on its way to 2). One byte past the bound
  // tells that it was passed.
  const size_t ceiling = max_bytes + 1;
  std::vector<std::string> blocks;
  size_t total = 0;
  size_t next = S_ISREG(info.st_mode) && info.st_size > 0 ? static_cast<size_t>(info.st_size) + 1
                                                          : size_t{1} << 16;
  for (bool more = true; more;) {
    std::string& block = blocks.emplace_back();
    block.resize(std::min(next, ceiling - total));
    size_t used = 0;
    while (used < block.size()) {
      const ssize_t n = ::read(fd, block.data() + used, block.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw_system_error(errno);
      if (n == 0) {
        more = false;
        break;
      }
      used += static_cast<size_t>(n);
    }
    block.resize(used);
    total += used;
    if (total == ceiling) throw too_large();
    next = std::min(std::max(total, size_t{1} << 16), kLargestBlock);
  }
  if (blocks.size() == 1) return std::move(blocks.front());
  std::string text;
  text.reserve(total);
  for (std::string& block : blocks) {
    text += block;
    std::string().swap(block);
  }
  return text;
}

}  // namespace text_export_spike
