#include "temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "text_export_explore/interruption.h"
#include "text_export_explore/output.h"

namespace text_export_spike::explore {

TempDir::TempDir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base && *base ? std::string(base) : std::string("/tmp")) + "/" +
                        std::string(prefix) + "XXXXXX";
  // Listed as it is made: a run stopped by a signal removes it too.
  const auto held = interruption::hold();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw OutputError("cannot make a temporary directory " + pattern + ": " + std::strerror(errno));
  }
  path_ = std::move(pattern);
  interruption::add_directory(path_);
}

TempDir::~TempDir() {
  // remove_all removes links themselves, never what they point to.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  const auto held = interruption::hold();
  interruption::remove_directory(path_);
}

std::string TempDir::make_directory(std::string_view name) const {
  const std::string path = path_ + "/" + std::string(name);
  if (::mkdir(path.c_str(), 0700) != 0) throw OutputError(path + ": " + std::strerror(errno));
  return path;
}

std::string TempDir::write(std::string_view name, std::span<const std::byte> bytes) const {
  const std::string path = path_ + "/" + std::string(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  size_t written = 0;
  while (fd >= 0 && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const int error = errno;
  if (fd < 0 || written < bytes.size() || ::close(fd) != 0) {
    throw OutputError(path + ": " +
                      std::strerror(fd < 0 || written < bytes.size() ? error : errno));
  }
  return path;
}

}  // namespace text_export_spike::explore
