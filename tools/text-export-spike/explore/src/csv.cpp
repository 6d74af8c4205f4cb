/*
 * Turns measured labels into CSV text for labels.csv and the two peer files. csv_field escapes one
 * field. csv_text_fields and csv_line_prefix compute once what many lines share, and
 * append_csv_line appends one label's line for a pass. A CsvPart gathers one portion's lines, in
 * memory or in a staged file, and copy_to moves them into the final file. PeerCsvFiles keeps one
 * part per peer and pass or agreement, made on first use, and write() joins them under each file's
 * header in peer order, then index order.
 */
#include "text_export_explore/csv.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "format.h"
#include "text_export_explore/report_files.h"

namespace text_export_spike::explore {

using detail::for_each_char;
using detail::number;

std::string csv_field(std::string_view text) {
  // A spreadsheet runs a field that starts like a formula; a leading apostrophe makes it text.
  const bool formula =
      !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
  // Fast path: valid UTF-8 with no comma, quote, CR, LF or NUL, no formula start and no space at
  // either end is written as it stands.
  if (!formula && tamsel::base::valid_utf8_prefix(text) == text.size() &&
      text.find_first_of(std::string_view(",\"\r\n\0", 5)) == std::string_view::npos &&
      (text.empty() || (text.front() != ' ' && text.back() != ' '))) {
    return std::string(text);
  }
  std::string clean = formula ? "'" : "";
  clean.reserve(text.size() + 1);
  // The text is re-encoded one character at a time through for_each_char, after the apostrophe
  // when one is needed.
  for_each_char(text, [&](char32_t c) { tamsel::base::append_utf8(clean, c); });
  const bool quote = clean.find_first_of(",\"\r\n") != std::string::npos ||
                     (!clean.empty() && (clean.front() == ' ' || clean.back() == ' '));
  // Quoting doubles each quote: a,"b becomes "a,""b". A formula start that needs no quoting stays
  // bare: =SUM(1) becomes '=SUM(1).
  if (!quote) return clean;
  std::string out = "\"";
  for (char c : clean) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string csv_header() {
  return "variant,hinting,zoom,pixel_ratio,label,text,font_size,wrap_width,wrapped,differs,"
         "reference_rows,zoomed_rows,first_differing_row,room_pt_at_100pct,shortfall_pt_at_100pct,"
         "margin_pt_at_pass,"
         "row_drift_pt,max_drift_pt,overflow_px,too_wide_at_reference,vertical_drift_px\n";
}

// Counts characters by skipping UTF-8 continuation bytes. With N as kCsvTextChars, the lead byte
// of character N+1 is the cut: the first N characters are kept and an ellipsis is appended. A text
// of exactly N characters comes back unchanged. A shortened result points into `shortened`, so it
// is valid only until the next call.
std::string_view csv_text(std::string_view text, std::string& shortened) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (chars++ == kCsvTextChars) {
      shortened.assign(text.substr(0, i)).append("\u2026");
      return shortened;
    }
  }
  return text;
}

std::vector<std::string> csv_text_fields(const std::vector<Label>& corpus) {
  std::vector<std::string> fields;
  fields.reserve(corpus.size());
  std::string shortened;
  // One `shortened` buffer serves every label, because csv_field copies each view before the next
  // csv_text call overwrites it.
  for (const Label& label : corpus) fields.push_back(csv_field(csv_text(label.text, shortened)));
  return fields;
}

std::string csv_line_prefix(const Variant& variant, Hinting hinting, const Pass& pass) {
  std::string prefix;
  prefix.append(variant.name).append(",").append(to_string(hinting)).append(",");
  prefix.append(number(pass.zoom)).append(",");
  prefix.append(number(pass.pixel_ratio)).append(",");
  return prefix;
}

void append_csv_line(std::string& out, std::string_view prefix, const Pass& pass,
                     const LabelOutcome& l, const std::vector<Label>& corpus,
                     const std::vector<std::string>& text_fields) {
  // Millions of lines for a large sweep: appended in place, numbers through a buffer.
  const float zoom = pass.zoom;
  const float ratio = pass.pixel_ratio;
  char buffer[32];
  // to_chars writes the shortest text that reads back as the same value, with no locale, into the
  // 32-byte buffer.
  const auto put = [&](auto value) {
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
  };
  // Finite values are narrowed to float before they are written. A NaN or infinite value writes
  // the placeholder given for its column.
  const auto put_float = [&](double value, std::string_view non_finite) {
    if (std::isfinite(value)) {
      put(static_cast<float>(value));
    } else {
      out.append(non_finite);
    }
  };
  const Label& label = corpus[l.label];
  const bool wrapped = label.wrap_width.has_value();
  out.append(prefix);
  put(l.label);
  out += ',';
  out.append(text_fields[l.label]);
  out += ',';
  put_float(label.font_size, "NaN");
  out += ',';
  // An unwrapped label leaves wrap_width, zoomed_rows and too_wide_at_reference empty, yet it
  // keeps every comma, so each line has the header's 21 columns.
  if (wrapped) put_float(*label.wrap_width, "NaN");
  out.append(wrapped ? ",true," : ",false,");
  out.append(l.differs ? "true," : "false,");
  put(l.reference_rows);
  out += ',';
  if (wrapped) put(l.zoomed_rows);
  out += ',';
  // The reason fills five columns: first_differing_row through row_drift_pt. Without a reason,
  // four commas leave the same five columns empty.
  if (l.reason) {
    const BreakReason& r = *l.reason;
    // Rows are written 1-based.
    put(r.change.row + 1);
    out += ',';
    put_float(r.margins.room, "inf");
    out += ',';
    put_float(r.margins.shortfall, "inf");
    out += ',';
    put_float(tightest_margin(r, zoom), "inf");
    out += ',';
    put_float(r.drift, "NaN");
  } else {
    out.append(",,,,");
  }
  out += ',';
  put_float(l.max_drift, "NaN");
  out += ',';
  // The overflow is multiplied by the pass's pixel ratio: 0.25 at ratio 2 writes 0.5. The field is
  // empty when there is no overflow or it is not finite.
  if (l.overflow && std::isfinite(*l.overflow)) put_float(*l.overflow * ratio, "");
  out += ',';
  if (wrapped) out.append(l.too_wide_at_reference ? "true" : "false");
  out += ',';
  if (l.vertical_drift_px) put_float(*l.vertical_drift_px, "NaN");
  out += '\n';
}

// Lines spilled to the staged file are streamed out first, in 1 MiB chunks, and the staged file is
// deleted. The text still in memory follows, and the swap releases its memory.
void CsvPart::copy_to(ReportFile& csv) {
  if (file_) {
    file_->close();
    file_.reset();
    std::ifstream part(path_, std::ios::binary);
    std::string chunk(size_t{1} << 20, '\0');
    // The last read comes up short and fails, yet gcount is non-zero, so the tail is still
    // written. The loop ends when nothing is read.
    while (part.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || part.gcount()) {
      csv.write(std::string_view(chunk.data(), static_cast<size_t>(part.gcount())));
    }
    part.close();
    std::remove(path_.c_str());
  }
  csv.write(text_);
  std::string().swap(text_);
}

namespace {

// The rows are joined with newlines, so any field of two or more rows is quoted.
std::string rows_field(const std::vector<std::string>& rows) {
  std::string joined;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r) joined += '\n';
    joined += rows[r];
  }
  return csv_field(joined);
}

}  // namespace

PeerCsvFiles::PeerCsvFiles(const ReportDirectory& dir, const std::vector<Label>& corpus)
    : dir_(dir), corpus_(corpus) {}

PeerCsvFiles::~PeerCsvFiles() = default;

// Both levels grow on demand. A slot left empty by a resize is skipped when the file is written.
CsvPart& PeerCsvFiles::part(Parts& parts, std::string_view file, size_t p, size_t i) {
  if (parts.size() <= p) parts.resize(p + 1);
  if (parts[p].size() <= i) parts[p].resize(i + 1);
  std::unique_ptr<CsvPart>& part = parts[p][i];
  if (!part) {
    // "peers-0-3.csv", as labels.csv's parts are named.
    const std::string_view stem = file.substr(0, file.rfind('.'));
    part = std::make_unique<CsvPart>(
        dir_.staged(std::string(stem) + "-" + std::to_string(p) + "-" + std::to_string(i) + ".csv"),
        dir_.shown(file));
  }
  return *part;
}

void PeerCsvFiles::pass_label(size_t p, const PeerSummary& peer, size_t pass, size_t label,
                              const PeerLabelPass& result) {
  const Pass& at = peer.passes[pass].pass;
  const Label& l = corpus_[label];
  CsvPart& out = part(passes_, kPeersCsv, p, pass);
  out.buffer() +=
      peer.name + "," + number(at.zoom) + "," + number(at.pixel_ratio) + "," +
      std::to_string(label) + "," + csv_field(l.text) + "," + number(l.font_size, "NaN") + "," +
      number(*l.wrap_width, "NaN") + "," + rows_field(result.rows) + "," +
      std::to_string(result.rows.size()) + "," + (result.differs ? "true" : "false") + "," +
      (std::isfinite(result.overflow_px) ? detail::fixed(result.overflow_px, 4) : "") + "\n";
  out.spill();
}

void PeerCsvFiles::agreement_label(size_t p, const PeerSummary& peer, size_t a, size_t label,
                                   const std::vector<std::string>& ours,
                                   const std::vector<std::string>& theirs,
                                   std::optional<size_t> first) {
  const PeerAgreement& agreement = peer.agreement[a];
  // When either side has no rows, same_first_row is false.
  const bool first_same = !ours.empty() && !theirs.empty() && same_row(ours[0], theirs[0]);
  CsvPart& out = part(agreements_, kPeerAgreementCsv, p, a);
  out.buffer() +=
      peer.name + "," + std::string(agreement.variant->name) + "," +
      std::string(to_string(agreement.hinting)) + "," + std::to_string(label) + "," +
      csv_field(corpus_[label].text) + "," + rows_field(ours) + "," + rows_field(theirs) + "," +
      (first ? "false" : "true") + "," + (ours.size() == theirs.size() ? "true" : "false") + "," +
      (first_same ? "true" : "false") + "," + (first ? std::to_string(*first + 1) : "") + "\n";
  out.spill();
}

// Parts are copied in peer order, then pass or agreement order, so each file keeps that order
// whatever order the jobs finished in.
void PeerCsvFiles::write() {
  const auto write_file = [&](std::string_view name, std::string_view header, Parts& parts) {
    ReportFile csv(dir_.staged(name), dir_.shown(name));
    csv.write(header);
    for (std::vector<std::unique_ptr<CsvPart>>& peer : parts) {
      for (std::unique_ptr<CsvPart>& part : peer) {
        if (part) part->copy_to(csv);
      }
    }
    csv.close();
  };
  write_file(kPeersCsv,
             "peer,zoom,pixel_ratio,label,text,font_size,wrap_width,peer_rows,peer_row_count,"
             "differs_from_peer_reference,our_rows_overflow_px\n",
             passes_);
  write_file(kPeerAgreementCsv,
             "peer,variant,hinting,label,text,our_rows,peer_rows,identical,same_row_count,"
             "same_first_row,first_differing_row\n",
             agreements_);
}

}  // namespace text_export_spike::explore
