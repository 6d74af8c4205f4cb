#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace text_export_spike::explore {

// Why the report cannot be written: the one line to print and the exit status. Everything that
// writes the report throws it; the program catches it once.
class OutputError : public tamsel::base::Error {
 public:
  explicit OutputError(std::string message, int status = 101)
      : Error(std::move(message)), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Creates (or empties) `path` for writing; a link there is refused, never written through.
// Failures name the file as `shown_name`.
File create_file(const std::string& path, const std::string& shown_name);
// Closes `file`, reporting a failed flush as create_file reports a failed open.
void close_file(File file, const std::string& shown_name);

// The report directory. Nothing of a user's is overwritten: an existing non-empty directory is
// only used when it holds kMarker, a regular file (not a link) that every report leaves. The
// marker is locked for the whole run, so two runs never write into one directory at once. New
// files are written into a staging folder inside it; commit() makes it a report folder and
// switches the link `.report` to it in one rename, while each name of the report (index.html,
// pictures, ...) is a link through `.report`: a reader sees the earlier report or the new one,
// never parts of both, and a run that fails leaves the earlier report (or nothing). Nothing under
// the directory is written or removed through a link.
class ReportDirectory {
 public:
  static constexpr std::string_view kMarker = ".t1_zoom_explore";

  // Creates the directory (and its parents) when missing, takes the lock and removes what killed
  // runs left behind.
  static std::unique_ptr<ReportDirectory> open(const std::string& path);
  ~ReportDirectory();  // removes the staging directory (waits for commit()'s removal); releases
                       // the lock
  ReportDirectory(const ReportDirectory&) = delete;
  ReportDirectory& operator=(const ReportDirectory&) = delete;

  const std::string& path() const { return path_; }
  // Where to write `name` (a file, or "pictures/<file>") before commit().
  std::string staged(std::string_view name) const;
  // The name to show in a message about `name`: as the user will find it.
  std::string shown(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Switches to the staged report after checking every name it takes; throws OutputError with
  // the earlier report untouched when one is in the way.
  void commit();

 private:
  ReportDirectory(std::string path, int dir, int marker, std::string staging_name);
  std::string path_;
  int dir_ = -1;     // the directory, opened once: every later step happens inside this one
  int marker_ = -1;  // holds the lock
  std::string staging_name_;
  std::string staging_;
  bool switched_ = false;  // the report link points to the staged report
  std::thread cleanup_;    // removes the earlier report after commit(); joined on destruction
};

// A file written through a buffer; failures name the file as the user will find it. Without
// close(), the file is left incomplete: only a committed report is shown to anyone.
class ReportFile {
 public:
  ReportFile(const std::string& path, std::string shown_name);

  void write(std::string_view text);
  // Flushes and closes.
  void close();

 private:
  std::string shown_;
  File file_;
};

}  // namespace text_export_spike::explore
