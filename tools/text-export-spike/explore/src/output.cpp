#include "text_export_explore/output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "text_export_explore/report_files.h"

namespace text_export_spike::explore {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingPrefix = ".staging-";

[[noreturn]] void fail(const std::string& name, int error) {
  throw OutputError(name + ": " + std::strerror(error));
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw OutputError("t1_zoom_explore: --out " + path + " " + why, 2);
}

// Owns a descriptor until released.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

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

File create_file(const std::string& path, const std::string& shown_name) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) fail(shown_name, errno);
  File file(::fdopen(fd.get(), "wb"));
  if (file == nullptr) fail(shown_name, errno);
  fd.release();
  return file;
}

void close_file(File file, const std::string& shown_name) {
  if (std::fclose(file.release()) != 0) fail(shown_name, errno);
}

namespace {

// The directory `path` opened once (made when missing); it may itself be a link to a directory.
Descriptor open_directory(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) refuse(path, "is not a directory");
  } else {
    std::error_code error;
    fs::create_directories(path, error);
    if (error) fail(path, error.value());
  }
  Descriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) fail(path, errno);
  return dir;
}

// The marker of `dir`, a regular file that is no link, locked for the run: made in an empty
// directory, refused where someone else's files are.
Descriptor lock_marker(int dir, const std::string& path) {
  const std::string marker_name(ReportDirectory::kMarker);
  const std::string someone_elses =
      "holds files that are not a report of this program; choose an empty or new directory";
  struct stat info {};
  if (::fstatat(dir, marker_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(info.st_mode)) refuse(path, someone_elses);
  } else if (errno != ENOENT) {
    fail(path + "/" + marker_name, errno);
  } else if (!is_empty(dir)) {
    refuse(path, someone_elses);
  }
  // Created here, or opened as it is: an existing marker is never written, so a hard link to
  // someone's file cannot make it one. O_NOFOLLOW closes the gap between the check and the open.
  bool created = true;
  int fd = ::openat(dir, marker_name.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::openat(dir, marker_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) {
    if (errno == ELOOP) refuse(path, someone_elses);
    fail(path + "/" + marker_name, errno);
  }
  Descriptor marker(fd);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) refuse(path, someone_elses);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      throw OutputError("t1_zoom_explore: --out " + path +
                        " is in use by another run of this program; wait for it to end");
    }
    fail(path + "/" + marker_name, errno);
  }
  if (created) {
    // The marker goes first, so an interrupted run still leaves a directory it may write again.
    static constexpr std::string_view kText =
        "A report of t1_zoom_explore; running it again replaces the report.\n";
    if (::write(fd, kText.data(), kText.size()) != static_cast<ssize_t>(kText.size())) {
      fail(path + "/" + marker_name, errno ? errno : EIO);
    }
  }
  return marker;
}

}  // namespace

std::unique_ptr<ReportDirectory> ReportDirectory::open(const std::string& path) {
  // The directory itself is the user's to name, a link to one included; what lies inside is not.
  Descriptor dir_owner = open_directory(path);
  const int dir = dir_owner.get();
  Descriptor marker_owner = lock_marker(dir, path);
  // Under the lock no other run writes here, so any staging directory is a killed run's.
  for (const std::string& name : entries_starting_with(dir, kStagingPrefix)) {
    std::error_code ignored;
    fs::remove_all(fs::path(path) / name, ignored);  // a link is removed, never followed
  }
  const std::string staging_name = std::string(kStagingPrefix) + std::to_string(::getpid());
  if (::mkdirat(dir, staging_name.c_str(), 0755) != 0) fail(path, errno);
  const std::string staging = path + "/" + staging_name;
  if (::mkdir((staging + "/pictures").c_str(), 0755) != 0) fail(path, errno);
  return std::unique_ptr<ReportDirectory>(
      new ReportDirectory(path, dir_owner.release(), marker_owner.release(), staging_name));
}

ReportDirectory::ReportDirectory(std::string path, int dir, int marker, std::string staging_name)
    : path_(std::move(path)),
      dir_(dir),
      marker_(marker),
      staging_name_(std::move(staging_name)),
      staging_(path_ + "/" + staging_name_) {}

ReportDirectory::~ReportDirectory() {
  if (cleanup_.joinable()) {
    cleanup_.join();
  } else {
    std::error_code ignored;
    fs::remove_all(staging_, ignored);
  }
  ::close(marker_);  // releases the lock, once nothing of this run is left to remove
  ::close(dir_);
}

std::string ReportDirectory::staged(std::string_view name) const {
  return staging_ + "/" + std::string(name);
}

void ReportDirectory::commit() {
  // Every step is relative to the directory opened at the start, and rename and unlink act on a
  // link itself, never on what it points to.
  const auto staged_name = [&](std::string_view name) {
    return staging_name_ + "/" + std::string(name);
  };
  // The page goes first out of the way and last into place: it is what says "done".
  if (::unlinkat(dir_, "index.html", 0) != 0 && errno != ENOENT) {
    fail(shown("index.html"), errno);
  }
  if (::renameat(dir_, "pictures", dir_, staged_name("old-pictures").c_str()) != 0 &&
      errno != ENOENT) {
    fail(shown("pictures"), errno);
  }
  if (::renameat(dir_, staged_name("pictures").c_str(), dir_, "pictures") != 0) {
    fail(shown("pictures"), errno);
  }
  for (const char* name : kReportFiles) {
    // The earlier file goes first: renamed over it, the new one would have to reach the disk
    // before the rename returns (ext4 does so for files replaced by rename), and the page, not
    // each file, is what says the report is whole. Not written this time (labels.csv beyond a
    // spreadsheet), an earlier one would mislead anyway.
    if (::unlinkat(dir_, name, 0) != 0 && errno != ENOENT) fail(shown(name), errno);
    if (::renameat(dir_, staged_name(name).c_str(), dir_, name) != 0 && errno != ENOENT) {
      fail(shown(name), errno);
    }
  }
  // What is left in the staging directory is the previous report: the new one is in place, so
  // it goes while the run winds down (a thousand pictures take a while to unlink).
  cleanup_ = std::thread([staging = staging_] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  });
}

ReportFile::ReportFile(const std::string& path, std::string shown_name)
    : shown_(std::move(shown_name)), file_(create_file(path, shown_)) {}

void ReportFile::write(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size()) {
    fail(shown_, errno ? errno : EIO);
  }
}

void ReportFile::close() { close_file(std::move(file_), shown_); }

}  // namespace text_export_spike::explore
