#pragma once

// labels.csv: one line per variant, hinting mode, pass and label, while a spreadsheet opens it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text_export_explore/output.h"
#include "text_export_explore/summary.h"
#include "text_export_spike/label.h"

namespace text_export_spike::explore {

// Label texts come from an outside file: taken as arbitrary bytes, those that are not well-formed
// UTF-8, and NUL, become U+FFFD.
// One CSV field (RFC 4180): quoted when it holds a comma, quote, line break or edge space. A field
// starting with = + - @, a tab or a carriage return gets a leading apostrophe, so a spreadsheet
// shows it instead of running it as a formula; summary.json keeps texts as they are.
std::string csv_field(std::string_view text);
// A label's text as labels.csv gives it: at most kCsvTextChars characters, then "…" when it is
// longer (results.sqlite holds every text whole). Points into `text` or into `shortened`.
inline constexpr size_t kCsvTextChars = 256;
std::string_view csv_text(std::string_view text, std::string& shortened);
// labels.csv: the header line, then one line per label of a pass (csv_line_prefix and
// append_csv_line below).
std::string csv_header();
// Each label's text field made once for every pass.
std::vector<std::string> csv_text_fields(const std::vector<Label>& corpus);
// peers.csv: one line per peer, pass and wrapped label: the peer's rows (one field, a line break
// between rows), whether they differ from its own rows at 100 %, and how far our rows reach past
// the scaled wrap width in it.
std::string peers_csv(const ExploreSummary& summary, const std::vector<Label>& corpus);
// peer_agreement.csv: one line per peer, variant of ours, hinting mode and wrapped label, at the
// reference scale: both sides' rows and where they first differ.
std::string peer_agreement_csv(const ExploreSummary& summary, const std::vector<Label>& corpus);

// One job's lines of labels.csv for one pass, put together in job and pass order at the end. Held
// in memory while small: a default run's parts are never written twice. A part that grows past
// kCsvSpill goes to a staged file of its own, so memory stays bounded however many lines it has.
class CsvPart {
 public:
  static constexpr size_t kCsvSpill = size_t{256} << 10;

  CsvPart(std::string path, std::string shown) : path_(std::move(path)), shown_(std::move(shown)) {}

  // Where lines go; spill() after adding some.
  std::string& buffer() { return text_; }
  void spill() {
    if (text_.size() < kCsvSpill) return;
    if (!file_) file_.emplace(path_, shown_);
    file_->write(text_);
    text_.clear();
  }
  // Appends the part to `csv` and removes its staged file.
  void copy_to(ReportFile& csv);

 private:
  std::string path_;
  std::string shown_;
  std::string text_;
  std::optional<ReportFile> file_;
};

// One label's line as a pass hands it over, after the pass's own prefix (variant, hinting, zoom
// and pixel ratio, from csv_line_prefix).
std::string csv_line_prefix(const Variant& variant, Hinting hinting, const Pass& pass);
void append_csv_line(std::string& out, std::string_view prefix, const Pass& pass,
                     const LabelOutcome& label, const std::vector<Label>& corpus,
                     const std::vector<std::string>& text_fields);

}  // namespace text_export_spike::explore
