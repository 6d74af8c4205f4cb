#include "text_export_spike/explore_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace text_export_spike {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReportFiles[] = {"labels.csv", "summary.json", "experiment.md",
                                        "index.html"};

OutputError failure(const std::string& name, const std::error_code& error) {
  return OutputError{name + ": " + error.message(), 101};
}

}  // namespace

std::optional<OutputError> ReportDirectory::open(const std::string& path,
                                                 std::unique_ptr<ReportDirectory>& out) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) {
      return OutputError{"t1_zoom_explore: --out " + path + " is not a directory", 2};
    }
    const bool empty = fs::is_empty(path, error);
    if (error) return failure(path, error);
    if (!empty && !fs::exists(fs::path(path) / kMarker, error)) {
      return OutputError{"t1_zoom_explore: --out " + path +
                             " holds files that are not a report of this program; choose an "
                             "empty or new directory",
                         2};
    }
  } else {
    fs::create_directories(path, error);
    if (error) return failure(path, error);
  }
  // The marker goes first, so an interrupted run still leaves a directory it may write again.
  ReportFile marker((fs::path(path) / kMarker).string(), path + "/" + std::string(kMarker));
  marker.write("A report of t1_zoom_explore; running it again replaces the report.\n");
  if (auto failed = marker.close()) return failed;

  const std::string staging =
      (fs::path(path) / (".staging-" + std::to_string(::getpid()))).string();
  fs::remove_all(staging, error);
  fs::create_directories(fs::path(staging) / "pictures", error);
  if (error) return failure(path, error);
  out.reset(new ReportDirectory(path, staging));
  return std::nullopt;
}

ReportDirectory::ReportDirectory(std::string path, std::string staging)
    : path_(std::move(path)), staging_(std::move(staging)) {}

ReportDirectory::~ReportDirectory() {
  std::error_code ignored;
  fs::remove_all(staging_, ignored);
}

std::string ReportDirectory::staged(std::string_view name) const {
  return staging_ + "/" + std::string(name);
}

std::optional<OutputError> ReportDirectory::commit() {
  std::error_code error;
  const fs::path dir(path_);
  // The page goes first out of the way and last into place: it is what says "done".
  fs::remove(dir / "index.html", error);
  if (error) return failure(shown("index.html"), error);
  const fs::path old_pictures = fs::path(staging_) / "old-pictures";
  if (fs::exists(dir / "pictures", error)) {
    fs::rename(dir / "pictures", old_pictures, error);
    if (error) return failure(shown("pictures"), error);
  }
  fs::rename(fs::path(staging_) / "pictures", dir / "pictures", error);
  if (error) return failure(shown("pictures"), error);
  for (const char* name : kReportFiles) {
    fs::rename(fs::path(staging_) / name, dir / name, error);
    if (error) return failure(shown(name), error);
  }
  fs::remove_all(staging_, error);
  return std::nullopt;
}

ReportFile::ReportFile(std::string path, std::string shown_name) : shown_(std::move(shown_name)) {
  file_ = std::fopen(path.c_str(), "wb");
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
