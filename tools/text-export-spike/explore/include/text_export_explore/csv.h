#pragma once

// labels.csv: one line per variant, hinting mode, pass and label, while a spreadsheet opens it.
#include <memory>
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

// peers.csv: one line per peer, pass and wrapped label: the peer's rows (one field, a line break
// between rows), whether they differ from its own rows at 100 %, and how far our rows reach past
// the scaled wrap width in it. peer_agreement.csv: one line per peer, variant of ours, hinting
// mode and wrapped label, at the reference scale: both sides' rows and where they first differ.
// Each label's line is made as the peers hand it over, into a part per peer and pass (per peer,
// variant and mode), and the parts put together in that order by write().
class PeerCsvFiles final : public PeerRecords {
 public:
  PeerCsvFiles(const ReportDirectory& dir, const std::vector<Label>& corpus);
  ~PeerCsvFiles() override;
  void pass_label(size_t p, const PeerSummary& peer, size_t pass, size_t label,
                  const PeerLabelPass& result) override;
  void agreement_label(size_t p, const PeerSummary& peer, size_t a, size_t label,
                       const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
                       std::optional<size_t> first) override;
  void write();

 private:
  using Parts = std::vector<std::vector<std::unique_ptr<CsvPart>>>;
  CsvPart& part(Parts& parts, std::string_view file, size_t p, size_t i);

  const ReportDirectory& dir_;
  const std::vector<Label>& corpus_;
  Parts passes_;      // per peer and pass
  Parts agreements_;  // per peer, variant and mode
};

// One label's line as a pass hands it over, after the pass's own prefix (variant, hinting, zoom
// and pixel ratio, from csv_line_prefix).
std::string csv_line_prefix(const Variant& variant, Hinting hinting, const Pass& pass);
void append_csv_line(std::string& out, std::string_view prefix, const Pass& pass,
                     const LabelOutcome& label, const std::vector<Label>& corpus,
                     const std::vector<std::string>& text_fields);

}  // namespace text_export_spike::explore
