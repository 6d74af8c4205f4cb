/*
 * Makes a private directory with mkdtemp under $TMPDIR, or /tmp when that is unset or empty, and
 * writes files into it. The destructor deletes the whole tree and ignores any error. write creates
 * each file new, with mode 0600, and reports a failure as an OutputError naming the path and the
 * system's error text.
 */
#include "temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "text_export_explore/output.h"

namespace text_export_spike::explore {

TempDir::TempDir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base && *base ? std::string(base) : std::string("/tmp")) + "/" +
                        std::string(prefix) + "XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, so `pattern` becomes the directory made; path_
  // is set only once that succeeds.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw OutputError("cannot make a temporary directory " + pattern + ": " + std::strerror(errno));
  }
  path_ = std::move(pattern);
}

TempDir::~TempDir() {
  // remove_all removes links themselves, never what they point to.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(std::string_view name, std::span<const std::byte> bytes) const {
  const std::string path = path_ + "/" + std::string(name);
  // O_EXCL fails if the name already exists, and O_NOFOLLOW fails if it is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  size_t written = 0;
  while (fd >= 0 && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // A write interrupted by a signal is retried; a zero or failed write ends the loop short,
    // which throws below.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // errno is saved before close can overwrite it: open and write failures report the saved value,
  // a failed close its own.
  const int error = errno;
  if (fd < 0 || written < bytes.size() || ::close(fd) != 0) {
    throw OutputError(path + ": " +
                      std::strerror(fd < 0 || written < bytes.size() ? error : errno));
  }
  return path;
}

}  // namespace text_export_spike::explore
