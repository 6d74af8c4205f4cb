#include "text_export_spike/explore_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace text_export_spike {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReportFiles[] = {"labels.csv", "summary.json", "experiment.md",
                                        "index.html"};
constexpr std::string_view kStagingPrefix = ".staging-";

OutputError failure(const std::string& name, int error) {
  return OutputError{name + ": " + std::strerror(error), 101};
}

OutputError refusal(const std::string& path, const std::string& why) {
  return OutputError{"t1_zoom_explore: --out " + path + " " + why, 2};
}

// Names in `dir` that start with `prefix`.
std::vector<std::string> entries_starting_with(int dir, std::string_view prefix) {
  std::vector<std::string> names;
  const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return names;
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(stream)) {
    if (std::string_view(entry->d_name).starts_with(prefix)) names.emplace_back(entry->d_name);
  }
  ::closedir(stream);
  return names;
}

bool is_empty(int dir) {
  for (const std::string& name : entries_starting_with(dir, "")) {
    if (name != "." && name != "..") return false;
  }
  return true;
}

}  // namespace

std::FILE* create_file(const std::string& path) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

std::optional<OutputError> ReportDirectory::open(const std::string& path,
                                                 std::unique_ptr<ReportDirectory>& out) {
  // The directory itself is the user's to name, a link to one included; what lies inside is not.
  struct stat info{};
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) return refusal(path, "is not a directory");
  } else {
    std::error_code error;
    fs::create_directories(path, error);
    if (error) return failure(path, error.value());
  }
  const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failure(path, errno);
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } dir_owner{dir}, marker_owner{-1};

  const std::string marker_name(kMarker);
  const std::string someone_elses =
      "holds files that are not a report of this program; choose an empty or new directory";
  struct stat marker_info{};
  if (::fstatat(dir, marker_name.c_str(), &marker_info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(marker_info.st_mode)) return refusal(path, someone_elses);
  } else if (errno != ENOENT) {
    return failure(path + "/" + marker_name, errno);
  } else if (!is_empty(dir)) {
    return refusal(path, someone_elses);
  }
  // Created here, or opened as it is: an existing marker is never written, so a hard link to
  // someone's file cannot make it one. O_NOFOLLOW closes the gap between the check and the open.
  bool created = true;
  int marker = ::openat(dir, marker_name.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (marker < 0 && errno == EEXIST) {
    created = false;
    marker = ::openat(dir, marker_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }
  if (marker < 0) {
    if (errno == ELOOP) return refusal(path, someone_elses);
    return failure(path + "/" + marker_name, errno);
  }
  marker_owner.fd = marker;
  if (::fstat(marker, &marker_info) != 0 || !S_ISREG(marker_info.st_mode)) {
    return refusal(path, someone_elses);
  }
  if (::flock(marker, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return OutputError{"t1_zoom_explore: --out " + path +
                             " is in use by another run of this program; wait for it to end",
                         101};
    }
    return failure(path + "/" + marker_name, errno);
  }
  if (created) {
    // The marker goes first, so an interrupted run still leaves a directory it may write again.
    static constexpr std::string_view kText =
        "A report of t1_zoom_explore; running it again replaces the report.\n";
    if (::write(marker, kText.data(), kText.size()) != static_cast<ssize_t>(kText.size())) {
      return failure(path + "/" + marker_name, errno ? errno : EIO);
    }
  }

  // Under the lock no other run writes here, so any staging directory is a killed run's.
  for (const std::string& name : entries_starting_with(dir, kStagingPrefix)) {
    std::error_code ignored;
    fs::remove_all(fs::path(path) / name, ignored);  // a link is removed, never followed
  }
  const std::string staging_name = std::string(kStagingPrefix) + std::to_string(::getpid());
  if (::mkdirat(dir, staging_name.c_str(), 0755) != 0) return failure(path, errno);
  const std::string staging = path + "/" + staging_name;
  if (::mkdir((staging + "/pictures").c_str(), 0755) != 0) return failure(path, errno);
  out.reset(new ReportDirectory(path, dir, marker, staging_name));
  dir_owner.fd = marker_owner.fd = -1;
  return std::nullopt;
}

ReportDirectory::ReportDirectory(std::string path, int dir, int marker, std::string staging_name)
    : path_(std::move(path)),
      dir_(dir),
      marker_(marker),
      staging_name_(std::move(staging_name)),
      staging_(path_ + "/" + staging_name_) {}

ReportDirectory::~ReportDirectory() {
  std::error_code ignored;
  fs::remove_all(staging_, ignored);
  ::close(marker_);  // releases the lock
  ::close(dir_);
}

std::string ReportDirectory::staged(std::string_view name) const {
  return staging_ + "/" + std::string(name);
}

std::optional<OutputError> ReportDirectory::commit() {
  // Every step is relative to the directory opened at the start, and rename and unlink act on a
  // link itself, never on what it points to.
  const auto staged_name = [&](std::string_view name) {
    return staging_name_ + "/" + std::string(name);
  };
  // The page goes first out of the way and last into place: it is what says "done".
  if (::unlinkat(dir_, "index.html", 0) != 0 && errno != ENOENT) {
    return failure(shown("index.html"), errno);
  }
  if (::renameat(dir_, "pictures", dir_, staged_name("old-pictures").c_str()) != 0 &&
      errno != ENOENT) {
    return failure(shown("pictures"), errno);
  }
  if (::renameat(dir_, staged_name("pictures").c_str(), dir_, "pictures") != 0) {
    return failure(shown("pictures"), errno);
  }
  for (const char* name : kReportFiles) {
    if (::renameat(dir_, staged_name(name).c_str(), dir_, name) != 0) {
      return failure(shown(name), errno);
    }
  }
  std::error_code ignored;
  fs::remove_all(staging_, ignored);
  return std::nullopt;
}

ReportFile::ReportFile(std::string path, std::string shown_name) : shown_(std::move(shown_name)) {
  file_ = create_file(path);
  if (file_ == nullptr) fail(errno);
}

ReportFile::~ReportFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void ReportFile::fail(int error) {
  if (!error_) error_ = OutputError{shown_ + ": " + std::strerror(error), 101};
}

void ReportFile::write(std::string_view text) {
  if (file_ == nullptr || error_) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) fail(errno);
}

std::optional<OutputError> ReportFile::close() {
  if (file_ != nullptr) {
    if (std::fclose(file_) != 0) fail(errno);
    file_ = nullptr;
  }
  return error_;
}

}  // namespace text_export_spike
