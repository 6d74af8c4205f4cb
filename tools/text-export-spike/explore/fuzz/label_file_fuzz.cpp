// Label files of any bytes: the reader returns labels a layout can take, or names a line of the
// file; what it returns, written out as CSV again, reads back the same.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "text_export_explore/label_file.h"

namespace {

using text_export_spike::Label;
using text_export_spike::explore::LabelFileError;
using text_export_spike::explore::LabelFormat;
using text_export_spike::explore::read_labels;

void check(bool condition) {
  if (!condition) std::abort();
}

std::string number(float value) {
  // The shortest double that is the float exactly: read as a double and narrowed, it is the same.
  char buffer[32];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, double{value}).ptr);
}

std::string as_csv(const std::vector<Label>& labels) {
  std::string out = "text,font_size,wrap_width\r\n";
  for (const Label& label : labels) {
    out += '"';
    for (char c : label.text) {
      if (c == '"') out += '"';
      out += c;
    }
    out += "\"," + number(label.font_size) + ",";
    if (label.wrap_width) out += number(*label.wrap_width);
    out += "\r\n";
  }
  return out;
}

bool same(const std::vector<Label>& a, const std::vector<Label>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].text != b[i].text || a[i].font_size != b[i].font_size ||
        a[i].wrap_width != b[i].wrap_width) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The first byte picks the format, the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const LabelFormat format = data[0] & 1 ? LabelFormat::JsonLines : LabelFormat::Csv;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<Label> labels;
  try {
    labels = read_labels(text, format);
  } catch (const LabelFileError& error) {
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    check(error.line() >= 1 && error.line() <= lines);
    check(!error.reason().empty());
    check(tamsel::base::valid_utf8_prefix(error.message()) == error.message().size());
    return 0;
  }
  for (const Label& label : labels) {
    check(tamsel::base::valid_utf8_prefix(label.text) == label.text.size());
    check(std::isfinite(label.font_size) && label.font_size > 0);
    check(!label.wrap_width || (std::isfinite(*label.wrap_width) && *label.wrap_width > 0));
  }
  // Doubled quotes could take a text near the bound over it.
  bool short_texts = true;
  for (const Label& label : labels) {
    short_texts = short_texts &&
                  label.text.size() < text_export_spike::explore::kMaxLabelRecordBytes / 2 - 64;
  }
  if (format == LabelFormat::Csv && short_texts) {
    check(same(read_labels(as_csv(labels), LabelFormat::Csv), labels));
  }
  return 0;
}
