#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace text_export_spike {

// Why the report cannot be written: the one line to print and the exit status.
struct OutputError {
  std::string message;
  int status = 101;
};

// Creates (or empties) `path` for writing; a link there is refused, never written through.
std::FILE* create_file(const std::string& path);

// The report directory. Nothing of a user's is overwritten: an existing non-empty directory is
// only used when it holds kMarker, a regular file (not a link) that every report leaves. The
// marker is locked for the whole run, so two runs never write into one directory at once. New
// files are written into a staging directory inside it and only moved into place by commit(),
// index.html last, so a run that fails leaves the previous report (or nothing) rather than a
// half-written one. Nothing under the directory is written or removed through a link.
class ReportDirectory {
 public:
  static constexpr std::string_view kMarker = ".t1_zoom_explore";

  // Creates the directory (and its parents) when missing, takes the lock and removes what killed
  // runs left behind.
  static std::optional<OutputError> open(const std::string& path,
                                         std::unique_ptr<ReportDirectory>& out);
  ~ReportDirectory();  // removes the staging directory unless committed; releases the lock
  ReportDirectory(const ReportDirectory&) = delete;
  ReportDirectory& operator=(const ReportDirectory&) = delete;

  const std::string& path() const { return path_; }
  // Where to write `name` (a file, or "pictures/<file>") before commit().
  std::string staged(std::string_view name) const;
  // The name to show in a message about `name`: as the user will find it.
  std::string shown(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Moves the staged files over the previous report's: the pictures, the data files, the page.
  std::optional<OutputError> commit();

 private:
  ReportDirectory(std::string path, int dir, int marker, std::string staging_name);
  std::string path_;
  int dir_ = -1;     // the directory, opened once: every later step happens inside this one
  int marker_ = -1;  // holds the lock
  std::string staging_name_;
  std::string staging_;
};

// A file written through a buffer; a failed write or close is reported once, naming the file as
// the user will find it.
class ReportFile {
 public:
  ReportFile(std::string path, std::string shown_name);
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  void write(std::string_view text);
  // The first failure so far, if any.
  const std::optional<OutputError>& error() const { return error_; }
  // Flushes and closes; the first failure since opening, if any.
  std::optional<OutputError> close();

 private:
  void fail(int error);
  std::string shown_;
  std::FILE* file_ = nullptr;
  std::optional<OutputError> error_;
};

}  // namespace text_export_spike
