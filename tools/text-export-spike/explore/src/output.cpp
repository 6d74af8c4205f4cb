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

#include "text_export_explore/interruption.h"
#include "text_export_explore/report_files.h"

namespace text_export_spike::explore {
namespace {

namespace fs = std::filesystem;

// What a reader of an earlier results.sqlite may have left beside it: never to be applied to
// another file.
constexpr const char* kDatabaseSideFiles[] = {"results.sqlite-journal", "results.sqlite-wal",
                                              "results.sqlite-shm"};
// The link the report is switched by, and the prefix of the report folders it points to.
constexpr std::string_view kCurrent = ".report";
constexpr std::string_view kReportPrefix = ".report-";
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

namespace {

// The target of the link `name` in `dir`; empty when it is no link.
std::string link_target(int dir, const char* name) {
  char target[256];
  const ssize_t n = ::readlinkat(dir, name, target, sizeof target);
  return n > 0 && static_cast<size_t>(n) < sizeof target
             ? std::string(target, static_cast<size_t>(n))
             : std::string();
}

// The report folder kCurrent points to, when it is one of ours.
std::string current_report(int dir) {
  const std::string target = link_target(dir, std::string(kCurrent).c_str());
  if (!target.starts_with(kReportPrefix) || target.find('/') != std::string::npos) return {};
  return target;
}

}  // namespace

std::unique_ptr<ReportDirectory> ReportDirectory::open(const std::string& path) {
  // The directory itself is the user's to name, a link to one included; what lies inside is not.
  Descriptor dir_owner = open_directory(path);
  const int dir = dir_owner.get();
  Descriptor marker_owner = lock_marker(dir, path);
  // Under the lock no other run writes here, so any staging folder, and any report folder the
  // report link does not point to, is a killed run's.
  const std::string current = current_report(dir);
  std::vector<std::string> leftovers = entries_starting_with(dir, kStagingPrefix);
  for (std::string& name : entries_starting_with(dir, kReportPrefix)) {
    if (name != current) leftovers.push_back(std::move(name));
  }
  for (const std::string& name : leftovers) {
    std::error_code ignored;
    fs::remove_all(fs::path(path) / name, ignored);  // a link is removed, never followed
  }
  const std::string staging_name = std::string(kStagingPrefix) + std::to_string(::getpid());
  const std::string staging = path + "/" + staging_name;
  {
    // Listed before it is made: a run stopped by a signal removes it.
    const auto held = interruption::hold();
    interruption::add_directory(staging);
    if (::mkdirat(dir, staging_name.c_str(), 0755) != 0) {
      const int error = errno;
      interruption::remove_directory(staging);
      fail(path, error);
    }
  }
  if (::mkdir((staging + "/pictures").c_str(), 0755) != 0) fail(path, errno);
  return std::unique_ptr<ReportDirectory>(
      new ReportDirectory(path, dir_owner.release(), marker_owner.release(), staging_name));
}

namespace {

// "DIR/" and "DIR//" name DIR: messages join names to it with one slash of their own.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

ReportDirectory::ReportDirectory(std::string path, int dir, int marker, std::string staging_name)
    : path_(without_trailing_slashes(std::move(path))),
      dir_(dir),
      marker_(marker),
      staging_name_(std::move(staging_name)),
      staging_(path_ + "/" + staging_name_) {}

ReportDirectory::~ReportDirectory() {
  if (cleanup_.joinable()) cleanup_.join();
  if (!switched_) {
    std::error_code ignored;
    fs::remove_all(staging_, ignored);
    const auto held = interruption::hold();
    interruption::remove_directory(staging_);
  }
  ::close(marker_);  // releases the lock, once nothing of this run is left to remove
  ::close(dir_);
}

std::string ReportDirectory::staged(std::string_view name) const {
  return staging_ + "/" + std::string(name);
}

void ReportDirectory::commit() {
  // Every step is relative to the directory opened at the start; rename, unlink and readlink act
  // on a link itself, never on what it points to. A signal waits until the switch is done.
  const auto held = interruption::hold();
  const std::string current_link(kCurrent);
  const std::string current = current_report(dir_);
  struct stat info {};
  // Every destination is checked before anything changes: a directory in the way (only a report
  // of an earlier build had a real pictures folder) would fail half-way through.
  const bool earlier_build = current.empty();
  std::vector<std::string> destinations(std::begin(kReportFiles), std::end(kReportFiles));
  destinations.push_back(current_link);
  for (const std::string& name : destinations) {
    if (::fstatat(dir_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      fail(shown(name), errno);
    }
    if (S_ISDIR(info.st_mode) && !(earlier_build && name == "pictures")) {
      throw OutputError(shown(name) +
                        " is in the way: a directory where the report puts a link; the earlier "
                        "report is left as it was");
    }
  }
  // The new report folder gets a name no folder here has; until the switch nothing points to it.
  std::string report;
  for (unsigned n = 0; report.empty(); ++n) {
    const std::string name =
        std::string(kReportPrefix) + std::to_string(::getpid()) + "-" + std::to_string(n);
    if (::fstatat(dir_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (::renameat(dir_, staging_name_.c_str(), dir_, name.c_str()) != 0) {
      fail(shown(staging_name_), errno);
    }
    report = name;
  }
  // From here on a failure leaves the new folder to the destructor, and a signal removes it.
  interruption::remove_directory(staging_);
  staging_name_ = report;
  staging_ = path_ + "/" + report;
  interruption::add_directory(staging_);
  const auto written = [&](std::string_view name) {
    const std::string staged = report + "/" + std::string(name);
    return ::fstatat(dir_, staged.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  };
  const std::string spare = std::string(kStagingPrefix) + "link-" + std::to_string(::getpid());
  // Placed by renaming a new link over the name: a reader finds the old entry or the new one.
  const auto place_link = [&](const std::string& name, const std::string& target) {
    if (link_target(dir_, name.c_str()) == target) return;
    ::unlinkat(dir_, spare.c_str(), 0);
    if (::symlinkat(target.c_str(), dir_, spare.c_str()) != 0) fail(shown(name), errno);
    if (::renameat(dir_, spare.c_str(), dir_, name.c_str()) != 0) {
      const int error = errno;
      ::unlinkat(dir_, spare.c_str(), 0);
      fail(shown(name), error);
    }
  };
  std::string earlier_pictures;
  if (earlier_build) {
    // A report of an earlier build holds its files themselves: replaced one by one, this once,
    // the page taken away first and put back last, as it says "done".
    if (::unlinkat(dir_, "index.html", 0) != 0 && errno != ENOENT) fail(shown("index.html"), errno);
    if (::fstatat(dir_, "pictures", &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
      earlier_pictures = std::string(kStagingPrefix) + "pictures-" + std::to_string(::getpid());
      if (::renameat(dir_, "pictures", dir_, earlier_pictures.c_str()) != 0) {
        fail(shown("pictures"), errno);
      }
    }
  }
  // The names first, each pointing through the report link: before the switch they show the
  // earlier report, or nothing where it had no such file.
  for (const std::string_view name : kReportFiles) {
    if (written(name) && !(earlier_build && name == kIndexHtml)) {
      place_link(std::string(name), current_link + "/" + std::string(name));
    }
  }
  // The switch: one rename of the report link, after which every name shows the new report.
  place_link(current_link, report);
  switched_ = true;
  interruption::remove_directory(staging_);
  if (earlier_build && written("index.html")) {
    place_link("index.html", current_link + "/index.html");
  }
  // Names this run did not write, and an earlier database's journals: nothing of another run.
  for (const char* name : kReportFiles) {
    if (!written(name)) ::unlinkat(dir_, name, 0);
  }
  for (const char* name : kDatabaseSideFiles) ::unlinkat(dir_, name, 0);
  // The earlier report goes while the run winds down (a thousand pictures take a while to unlink).
  std::vector<std::string> earlier;
  if (!current.empty()) earlier.push_back(path_ + "/" + current);
  if (!earlier_pictures.empty()) earlier.push_back(path_ + "/" + earlier_pictures);
  for (const std::string& folder : earlier) interruption::add_directory(folder);
  cleanup_ = std::thread([earlier = std::move(earlier)] {
    for (const std::string& folder : earlier) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
      const auto listed = interruption::hold();
      interruption::remove_directory(folder);
    }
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
