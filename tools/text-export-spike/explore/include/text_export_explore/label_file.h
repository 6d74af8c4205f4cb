#pragma once

// A team's own labels: a CSV or JSON Lines file given with --labels.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "text_export_spike/label.h"

namespace text_export_spike::explore {

enum class LabelFormat {
  Csv,        // header text,font_size,wrap_width; RFC 4180 quoting; empty wrap_width: unwrapped
  JsonLines,  // one {"text": ..., "font_size": ..., "wrap_width": ...} per line
};

// The format named by the file's extension (.csv; .jsonl or .ndjson), in any letter case; nullopt
// for any other name.
std::optional<LabelFormat> label_format_of(std::string_view path);

// A record longer than this is refused: a label file holds UI strings, not documents, and one
// huge field would be copied into every layout of the run.
inline constexpr size_t kMaxLabelRecordBytes = size_t{1} << 20;

// The first bad line of a label file: its 1-based line number and why.
class LabelFileError : public tamsel::base::Error {
 public:
  LabelFileError(size_t line, std::string reason)
      : Error(std::to_string(line) + ": " + reason), line_(line), reason_(std::move(reason)) {}
  size_t line() const { return line_; }
  const std::string& reason() const { return reason_; }

 private:
  size_t line_;
  std::string reason_;
};

// The labels of a whole file's bytes, in file order, duplicates kept. Blank lines are skipped.
// Every record must hold a text of well-formed UTF-8, a font size and a wrap width that are finite
// and positive (the width may be empty in CSV, null or absent in JSON Lines: unwrapped), within
// kMaxLabelRecordBytes. Throws LabelFileError at the first record that does not.
std::vector<Label> read_labels(std::string_view text, LabelFormat format);

// The corpus of the label file at `path`: its labels, the first of each key kept, in file order.
// The file is read as scenes are (a regular file or a pipe, at most 2 GiB). On failure, stops the
// program (status 101) with "PATH:LINE: reason", or "PATH: reason" when the file cannot be read.
std::vector<Label> label_file_corpus(const std::string& path);

}  // namespace text_export_spike::explore
