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

// The report directory. Nothing of a user's is overwritten: an existing non-empty directory is
// only used when it holds kMarker, which every report leaves. New files are written into a staging
// directory inside it and only moved into place by commit(), index.html last, so a run that
// fails leaves the previous report (or nothing) rather than a half-written one.
class ReportDirectory {
 public:
  static constexpr std::string_view kMarker = ".t1_zoom_explore";

  // Creates the directory (and its parents) when missing.
  static std::optional<OutputError> open(const std::string& path,
                                         std::unique_ptr<ReportDirectory>& out);
  ~ReportDirectory();  // removes the staging directory unless committed

  const std::string& path() const { return path_; }
  // Where to write `name` (a file, or "pictures/<file>") before commit().
  std::string staged(std::string_view name) const;
  // The name to show in a message about `name`: as the user will find it.
  std::string shown(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Moves the staged files over the previous report's: the pictures, the data files, the page.
  std::optional<OutputError> commit();

 private:
  ReportDirectory(std::string path, std::string staging);
  std::string path_;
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
