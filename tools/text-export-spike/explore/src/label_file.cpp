/*
 * Reads a label corpus from a CSV or JSON Lines file. label_file_corpus chooses the format by file
 * extension, reads the whole file and hands its text to read_labels. read_labels sends it to
 * read_csv, which splits records with CsvRecords and checks the header, or to read_json_lines,
 * which parses each line on its own with a json Reader. Every malformed input throws
 * LabelFileError carrying the 1-based line it was found on. label_file_corpus turns those errors
 * into a fatal message prefixed with the path, then passes each label through add_label with one
 * shared LabelKeySet.
 */
#include "text_export_explore/label_file.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "base/fatal.h"
#include "base/utf8.h"
#include "json/reader.h"
#include "text_export_spike/label_set.h"
#include "text_export_spike/text_file.h"

namespace text_export_spike::explore {
namespace {

// The CSV header in its required order, and also the JSON keys; read_csv indexes it by field count
// to name the first missing field.
constexpr std::array<std::string_view, 3> kFields{"text", "font_size", "wrap_width"};

// A value as a message quotes it: short, on one line. The file's own bytes could be a megabyte
// of anything.
std::string quoted(std::string_view value) {
  // Example: a 40-byte ASCII value shows its first 32 bytes, then "...", all inside the quotes.
  constexpr size_t kShown = 32;
  std::string out = "'";
  size_t end = value.size();
  if (end > kShown) {
    end = kShown;
    // Back to a character boundary: a message is UTF-8 too.
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
  }
  for (size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    // Control bytes, tab and newline among them, become '?' so the message stays on one line.
    out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  }
  if (end < value.size()) out += "...";
  return out + "'";
}

// A font size or wrap width as the layout takes it: a float, finite and above zero. `shown` is the
// value as the file wrote it.
float check_length(std::string_view name, double value, std::string_view shown, size_t line) {
  const std::string what = std::string(name) + " " + quoted(shown);
  // NaN and infinities are tested first so they get their own message rather than "not positive".
  if (std::isnan(value) || std::isinf(value)) throw LabelFileError(line, what + " is not finite");
  // Written as !(value > 0.0), this also rejects zero and negative values.
  if (!(value > 0.0)) throw LabelFileError(line, what + " is not positive");
  const float narrowed = static_cast<float>(value);
  // A finite double can still leave float's range: 1e39 narrows to infinity and 1e-50 narrows to
  // zero, and both are reported as out of range.
  if (!std::isfinite(narrowed) || !(narrowed > 0.0f)) {
    throw LabelFileError(line, what + " is out of range");
  }
  return narrowed;
}

// Turns a CSV field into a positive float; the whole field must be one number, with no leading '+'
// and no surrounding spaces.
float parse_length(std::string_view name, std::string_view field, size_t line) {
  if (field.empty()) throw LabelFileError(line, std::string(name) + " is empty");
  double value = 0.0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // Example: "1e400" gives result_out_of_range.
  if (error == std::errc::result_out_of_range) {
    throw LabelFileError(line, std::string(name) + " " + quoted(field) + " is out of range");
  }
  // Example: "12px" parses as 12 but stops at 'p', so the field is rejected as not a number.
  if (error != std::errc() || end != field.data() + field.size()) {
    throw LabelFileError(line, std::string(name) + " " + quoted(field) + " is not a number");
  }
  return check_length(name, value, field, line);
}

// The line of the first byte of `bytes` (which starts on `first_line`) that is not well-formed
// UTF-8, and that byte's 1-based offset in its line; throws when there is one.
void check_utf8(std::string_view bytes, size_t first_line) {
  // Only the bytes before the first invalid one are scanned for line breaks, so the line count
  // stops at the bad byte.
  const size_t valid = tamsel::base::valid_utf8_prefix(bytes);
  if (valid == bytes.size()) return;
  size_t line = first_line;
  size_t line_start = 0;
  for (size_t i = 0; i < valid; ++i) {
    if (bytes[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  throw LabelFileError(line, "invalid UTF-8 at byte " + std::to_string(valid - line_start + 1));
}

// RFC 4180 records over the whole text. A record may span lines (a quoted field may hold line
// breaks); lines end in LF or CRLF.
class CsvRecords {
 public:
  // The byte-order mark is removed only at the very start of the text. text_ views the caller's
  // text, which must outlive this object.
  explicit CsvRecords(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);  // spreadsheets write a BOM
  }

  // The next record's fields, blank lines skipped; false at the end of the text.
  bool next(std::vector<std::string>& fields) {
    fields.clear();
    // Blank lines ending in LF or CRLF are skipped and still counted. A lone CR is not treated as
    // a blank line.
    while (true) {
      if (pos_ == text_.size()) return false;
      if (text_[pos_] == '\n') {
        ++pos_;
        ++line_;
      } else if (text_.substr(pos_).starts_with("\r\n")) {
        pos_ += 2;
        ++line_;
      } else {
        break;
      }
    }
    // Messages about the record use the line it starts on, even when a quoted field carries it
    // onto later lines.
    record_line_ = line_;
    const size_t start = pos_;
    std::string field;
    while (true) {
      read_field(start, field);
      fields.push_back(std::move(field));
      // A moved-from string is in an unspecified state; clearing it makes sure the next field
      // starts empty.
      field.clear();
      // A comma always starts another field, so a trailing comma yields an empty last field.
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      // The checks as it is read only stop a runaway record early; its last bytes come after them.
      check_size(start, false);
      // The UTF-8 check covers the record's raw bytes, quotes included, so the byte offset it
      // reports counts those quotes.
      check_utf8(text_.substr(start, pos_ - start), record_line_);
      // Consumes the record's line ending, CRLF or LF, so the next call starts on a fresh line.
      if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
      if (pos_ < text_.size() && text_[pos_] == '\n') {
        ++pos_;
        ++line_;
      }
      return true;
    }
  }

  size_t record_line() const { return record_line_; }

 private:
  // A CR counts as a line end only before an LF or at the end of the text; any other CR makes an
  // unquoted field throw.
  bool at_line_end(size_t i) const {
    return i == text_.size() || text_[i] == '\n' ||
           (text_[i] == '\r' && (i + 1 == text_.size() || text_[i + 1] == '\n'));
  }
  void check_size(size_t start, bool in_quotes) const {
    // The size is counted from the record's first byte to pos_, so quotes and separators count
    // toward kMaxLabelRecordBytes; in_quotes changes only the message.
    if (pos_ - start <= kMaxLabelRecordBytes) return;
    throw LabelFileError(record_line_, "record longer than " +
                                           std::to_string(kMaxLabelRecordBytes) + " bytes" +
                                           (in_quotes ? " (an unterminated quote?)" : ""));
  }

  void read_field(size_t start, std::string& field) {
    if (pos_ < text_.size() && text_[pos_] == '"') {
      // The opening quote's line is kept so that an unterminated quote is reported where it began.
      const size_t quote_line = line_;
      const size_t quote_start = pos_++;
      while (true) {
        // A quote that alone runs past the bound has most likely lost its end.
        check_size(start, pos_ - quote_start > kMaxLabelRecordBytes);
        if (pos_ == text_.size()) throw LabelFileError(quote_line, "unterminated quote");
        const char c = text_[pos_++];
        if (c == '"') {
          // A doubled quote inside a quoted field stands for one quote character.
          if (pos_ < text_.size() && text_[pos_] == '"') {
            field += '"';
            ++pos_;
            continue;
          }
          break;
        }
        // Line breaks inside quotes become part of the text and still advance line_, so later
        // records get the right line numbers.
        if (c == '\n') ++line_;
        field += c;
      }
      // Example: "ab"c throws, because only a comma or a line end may follow the closing quote.
      if (pos_ < text_.size() && text_[pos_] != ',' && !at_line_end(pos_)) {
        throw LabelFileError(line_, "text after a closing quote");
      }
      return;
    }
    while (pos_ < text_.size() && text_[pos_] != ',' && !at_line_end(pos_)) {
      check_size(start, false);
      const char c = text_[pos_++];
      // Example: ab"c throws, because a quote may only open a field.
      if (c == '"') throw LabelFileError(line_, "quote inside an unquoted field");
      if (c == '\r') throw LabelFileError(line_, "carriage return inside an unquoted field");
      field += c;
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  // line_ is 1-based and is the line pos_ is on.
  size_t line_ = 1;
  size_t record_line_ = 1;
};

// The header must match exactly, with no trimming or case folding, so "Text" or " text" is
// rejected.
std::vector<Label> read_csv(std::string_view text) {
  CsvRecords records(text);
  std::vector<std::string> fields;
  // Reached when the text is empty or holds only blank lines.
  if (!records.next(fields)) throw LabelFileError(1, "no header line text,font_size,wrap_width");
  if (fields.size() != kFields.size() || fields[0] != kFields[0] || fields[1] != kFields[1] ||
      fields[2] != kFields[2]) {
    throw LabelFileError(records.record_line(), "the header must be text,font_size,wrap_width");
  }
  std::vector<Label> labels;
  while (records.next(fields)) {
    const size_t line = records.record_line();
    if (fields.size() < kFields.size()) {
      // Example: a record with 2 fields reports "missing field wrap_width".
      throw LabelFileError(line, "missing field " + std::string(kFields[fields.size()]));
    }
    if (fields.size() > kFields.size()) {
      throw LabelFileError(line, std::to_string(fields.size()) + " fields, not 3");
    }
    Label label;
    // font_size is required: parse_length rejects an empty field.
    label.font_size = parse_length(kFields[1], fields[1], line);
    // An empty wrap_width leaves it unset, which gives a label that does not wrap.
    if (!fields[2].empty()) label.wrap_width = parse_length(kFields[2], fields[2], line);
    // The text is moved out only after both numbers have parsed; apart from the record checks it
    // is taken as it stands.
    label.text = std::move(fields[0]);
    labels.push_back(std::move(label));
  }
  return labels;
}

double number_value(const tamsel::json::Number& number) {
  // Each alternative of the Number variant is converted to a double, so integers and floating
  // values are then checked the same way.
  return std::visit([](auto value) { return static_cast<double>(value); }, number);
}

std::string shown_number(double value) {
  // 32 characters hold any double's shortest round-trip form, for example '1e+40'.
  char buffer[32];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// One JSON Lines object; a json::Error's " at line 1 column C" becomes " at column C". Longer than
// 80 lines by a line: one check per field, each with its message, reads best in one place.
Label read_json_label(std::string_view line_text, size_t line) {
  using tamsel::json::Reader;
  Reader reader(line_text);
  std::optional<std::string> text;
  std::optional<float> font_size;
  std::optional<float> wrap_width;
  // A null wrap_width leaves wrap_width empty, so this flag is what lets a second wrap_width after
  // a null be caught as a duplicate.
  bool width_seen = false;
  try {
    if (reader.peek() != '{') throw LabelFileError(line, "not a JSON object");
    reader.advance();
    std::string_view key;
    std::string scratch;
    for (bool first = true; reader.next_member(first, key, scratch); first = false) {
      const auto duplicate = [&](bool seen) {
        if (seen) throw LabelFileError(line, "duplicate field " + std::string(key));
      };
      if (key == kFields[0]) {
        duplicate(text.has_value());
        // Only a JSON string is accepted as text; a number or null there is an error.
        if (reader.peek() != '"') throw LabelFileError(line, "text is not a string");
        text = reader.read_string();
      } else if (key == kFields[1] || key == kFields[2]) {
        const bool is_size = key == kFields[1];
        const std::string name(key);
        duplicate(is_size ? font_size.has_value() : width_seen);
        const int next = reader.peek();
        // Only wrap_width may be null; a null font_size fails the number check below.
        if (!is_size && next == 'n') {
          reader.read_null();
          width_seen = true;
          continue;
        }
        // The first character decides whether a number follows, so values such as true, "1" or +1
        // are rejected before anything is read.
        if (next != '-' && (next < '0' || next > '9')) {
          throw LabelFileError(line,
                               name + (is_size ? " is not a number" : " is not a number or null"));
        }
        const double value = number_value(reader.read_number());
        (is_size ? font_size : wrap_width) = check_length(name, value, shown_number(value), line);
        width_seen = width_seen || !is_size;
      } else {
        // Unknown keys are skipped, so extra fields in an object are allowed.
        reader.skip_value();
      }
    }
    // Anything left on the line after the closing brace is an error.
    if (reader.peek() != Reader::kEnd) throw LabelFileError(line, "more after the object");
  } catch (const tamsel::json::Error& error) {
    std::string reason = error.message();
    if (const size_t at = reason.rfind(" at line 1 column "); at != std::string::npos) {
      reason.replace(at, 18, " at column ");
    }
    throw LabelFileError(line, reason);
  }
  if (!text) throw LabelFileError(line, "missing field text");
  if (!font_size) throw LabelFileError(line, "missing field font_size");
  // wrap_width stays empty when it is absent or null.
  return Label{std::move(*text), wrap_width, *font_size};
}

std::vector<Label> read_json_lines(std::string_view text) {
  std::vector<Label> labels;
  size_t line = 0;
  while (!text.empty()) {
    // Lines are 1-based and counted before any skipping, so blank lines still move the count on.
    ++line;
    const size_t end = text.find('\n');
    std::string_view line_text = text.substr(0, end);
    // A last line without an LF takes the rest of the text; a trailing LF ends the loop without
    // producing an extra empty line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line_text.ends_with('\r')) line_text.remove_suffix(1);
    // The length and UTF-8 checks run before the whitespace test, so even a blank line can fail
    // them.
    if (line_text.size() > kMaxLabelRecordBytes) {
      throw LabelFileError(line,
                           "line longer than " + std::to_string(kMaxLabelRecordBytes) + " bytes");
    }
    check_utf8(line_text, line);
    // Lines holding only spaces, tabs or CRs are skipped.
    if (line_text.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    labels.push_back(read_json_label(line_text, line));
  }
  return labels;
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  // Only ASCII letters are folded; all other bytes, UTF-8 ones included, pass through unchanged.
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

}  // namespace

std::optional<LabelFormat> label_format_of(std::string_view path) {
  // The match ignores case. Example: "Data.CSV" gives Csv, and "x.json" gives nullopt.
  const std::string name = lowercase(path);
  if (name.ends_with(".csv")) return LabelFormat::Csv;
  if (name.ends_with(".jsonl") || name.ends_with(".ndjson")) return LabelFormat::JsonLines;
  return std::nullopt;
}

std::vector<Label> read_labels(std::string_view text, LabelFormat format) {
  // Every format other than Csv is read as JSON Lines.
  return format == LabelFormat::Csv ? read_csv(text) : read_json_lines(text);
}

std::vector<Label> label_file_corpus(const std::string& path) {
  const std::optional<LabelFormat> format = label_format_of(path);
  // An unsupported extension fails before the file is read.
  if (!format) tamsel::base::fatal(path + ": not a .csv, .jsonl or .ndjson file");
  std::vector<Label> labels;
  // The one place that knows the file's name: every failure on the way gets it here.
  try {
    labels = read_labels(read_whole_file(path), *format);
  } catch (const LabelFileError& error) {
    tamsel::base::fatal(path + ":" + error.message());
  } catch (const tamsel::base::Error& error) {
    // Other base errors, such as a failure from read_whole_file, are prefixed with the option
    // name.
    tamsel::base::fatal("--labels " + path + ": " + error.message());
  }
  LabelKeySet set;
  std::vector<Label> corpus;
  // Labels are passed on in file order, and each one goes through add_label with the same key set.
  for (Label& label : labels) add_label(set, corpus, std::move(label));
  return corpus;
}

}  // namespace text_export_spike::explore
