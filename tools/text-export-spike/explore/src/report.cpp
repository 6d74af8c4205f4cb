/*
 * Turns measured outcomes into the report's text forms: escaped HTML, CSV fields and lines, JSON
 * strings, the markdown tables and summary.json. Every escaper reads its input through
 * for_each_char, so NUL and malformed bytes never pass through unchanged. Floats are written as
 * the shortest decimal that reads back as the same float, with a caller-chosen word for NaN and
 * infinities. labels_to_show picks the moved labels the page lists, tightest margin first.
 */
#include "text_export_explore/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/utf8.h"

namespace text_export_spike::explore {
namespace {

// Each character of `text`, bytes that are not well-formed UTF-8 and NUL as U+FFFD.
template <typename F>
void for_each_char(std::string_view text, F&& f) {
  // A valid prefix as long as the text means the whole text is well-formed, so the fast path may
  // trust each lead byte to give its sequence length.
  if (tamsel::base::valid_utf8_prefix(text) == text.size()) {
    // Well-formed already (the common case): single bytes need no decoding.
    for (size_t i = 0; i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i]);
      if (lead < 0x80) {
        f(lead == 0 ? char32_t{0xFFFD} : char32_t{lead});
        ++i;
        continue;
      }
      // The lead byte sets the length and keeps its payload bits. For example, 0xC3 gives length 2
      // and 0xC3 & 0x1F = 0x03; with the continuation byte 0xA9 this becomes 0x03 << 6 | 0x29 =
      // U+00E9.
      const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      char32_t c = lead & (0x7F >> length);
      for (size_t k = 1; k < length; ++k) c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      f(c);
      i += length;
    }
    return;
  }
  // The slow path decodes the whole text into a buffer first; NUL is still replaced here, as on
  // the fast path.
  std::vector<char32_t> chars;
  std::vector<size_t> offsets;
  tamsel::base::decode_utf8(text, chars, offsets);
  for (char32_t c : chars) f(c == 0 ? char32_t{0xFFFD} : c);
}

// Shortest decimal that reads back as the float; NaN and infinities as `non_finite`.
std::string number(float value, std::string_view non_finite = "") {
  // to_chars with no precision gives the shortest round-trip form, and 32 characters hold that
  // form for any float.
  if (!std::isfinite(value)) return std::string(non_finite);
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}
std::string number(double value, std::string_view non_finite = "") {
  // Doubles are narrowed to float first, so they print with float precision: 1.0 / 3 comes out as
  // 0.33333334.
  return number(static_cast<float>(value), non_finite);
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_char(text, [&](char32_t c) {
    switch (c) {
      case U'<':
        out += "&lt;";
        break;
      case U'>':
        out += "&gt;";
        break;
      case U'&':
        out += "&amp;";
        break;
      case U'"':
        out += "&quot;";
        break;
      case U'\'':
        out += "&#39;";
        break;
      default:
        // Other C0 controls are not allowed in HTML text; tabs and line breaks are.
        if (c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r') c = 0xFFFD;
        tamsel::base::append_utf8(out, c);
    }
  });
  return out;
}

std::string reading_html(std::string_view text) {
  // The direction marks, embeddings, overrides and isolates are shown as their code points, so the
  // page makes them visible instead of letting them act on the text.
  const auto is_direction_control = [](char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
  };
  std::string out;
  out.reserve(text.size());
  std::string run;  // text between controls, escaped as a whole
  for_each_char(text, [&](char32_t c) {
    if (!is_direction_control(c)) {
      tamsel::base::append_utf8(run, c);
      return;
    }
    // The pending run is escaped before the span is appended, so the span's own markup is never
    // escaped. For example, "a", U+200F, "b" gives a<span class="cp">U+200F</span>b.
    out += html_escape(run);
    run.clear();
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "<span class=\"cp\">U+%04X</span>",
                  static_cast<unsigned>(c));
    out += buffer;
  });
  return out + html_escape(run);
}

std::string csv_field(std::string_view text) {
  // A spreadsheet runs a field that starts like a formula; a leading apostrophe makes it text.
  const bool formula =
      !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
  // Fast path: the text is returned unchanged when it needs no apostrophe, no repair and no
  // quotes. The five-character view puts NUL in the set, and a leading or trailing space forces
  // the slow path so the space is kept inside quotes.
  if (!formula && tamsel::base::valid_utf8_prefix(text) == text.size() &&
      text.find_first_of(std::string_view(",\"\r\n\0", 5)) == std::string_view::npos &&
      (text.empty() || (text.front() != ' ' && text.back() != ' '))) {
    return std::string(text);
  }
  std::string clean = formula ? "'" : "";
  clean.reserve(text.size() + 1);
  for_each_char(text, [&](char32_t c) { tamsel::base::append_utf8(clean, c); });
  // Quotes are added only when a comma, quote, line break or edge space remains. For example,
  // "=1,2" becomes "'=1,2" inside quotes, while "=SUM" becomes '=SUM with no quotes.
  const bool quote = clean.find_first_of(",\"\r\n") != std::string::npos ||
                     (!clean.empty() && (clean.front() == ' ' || clean.back() == ' '));
  if (!quote) return clean;
  std::string out = "\"";
  for (char c : clean) {
    // Each quote inside the field is doubled, so a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for_each_char(text, [&](char32_t c) {
    if (c == U'"' || c == U'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
      out += buffer;
    } else {
      tamsel::base::append_utf8(out, c);
    }
  });
  out += '"';
  return out;
}

// Returns at most `count` labels whose rows moved (those with a reason), tightest margin at the
// pass's zoom first. The pointers point into `outcome` and stay valid only as long as it lives.
std::vector<const LabelOutcome*> labels_to_show(const PassOutcome& outcome, size_t count) {
  std::vector<const LabelOutcome*> moved;
  for (const LabelOutcome& label : outcome.labels) {
    if (label.reason) moved.push_back(&label);
  }
  const float zoom = outcome.pass.zoom;
  std::sort(moved.begin(), moved.end(), [zoom](const LabelOutcome* a, const LabelOutcome* b) {
    // NaN (a label of degenerate numbers) sorts last, so the order stays a strict weak one.
    const auto key = [zoom](const LabelOutcome* l) {
      const double margin = tightest_margin(*l->reason, zoom);
      return std::isnan(margin) ? std::numeric_limits<double>::infinity() : margin;
    };
    const double margin_a = key(a);
    const double margin_b = key(b);
    // The label index breaks ties, so labels with equal margins keep corpus order whatever the
    // sort does with equal elements.
    return margin_a != margin_b ? margin_a < margin_b : a->label < b->label;
  });
  if (moved.size() > count) moved.resize(count);
  return moved;
}

std::string csv_header() {
  // Twenty columns in the order append_csv_lines writes them; a column changed here must change
  // there too.
  return "variant,hinting,zoom,pixel_ratio,label,text,font_size,wrap_width,wrapped,differs,"
         "reference_rows,zoomed_rows,first_differing_row,room_pt,shortfall_pt,margin_pt,"
         "row_drift_pt,max_drift_pt,overflow_px,too_wide_at_reference\n";
}

// Each label's text is escaped once and indexed by label, so every pass's lines reuse the same
// fields.
std::vector<std::string> csv_text_fields(const std::vector<Label>& corpus) {
  std::vector<std::string> fields;
  fields.reserve(corpus.size());
  for (const Label& label : corpus) fields.push_back(csv_field(label.text));
  return fields;
}

void append_csv_lines(std::string& out, const Variant& variant, Hinting hinting,
                      const PassOutcome& outcome, const std::vector<Label>& corpus) {
  append_csv_lines(out, variant, hinting, outcome, corpus, csv_text_fields(corpus));
}

void append_csv_lines(std::string& out, const Variant& variant, Hinting hinting,
                      const PassOutcome& outcome, const std::vector<Label>& corpus,
                      const std::vector<std::string>& text_fields) {
  // Hundreds of thousands of lines for a large sweep: appended in place, numbers through a buffer.
  std::string prefix;
  // The first four columns are the same for every line of the pass, so they are built once.
  prefix.append(variant.name).append(",").append(to_string(hinting)).append(",");
  prefix.append(number(outcome.pass.zoom)).append(",");
  prefix.append(number(outcome.pass.pixel_ratio)).append(",");
  const float zoom = outcome.pass.zoom;
  const float ratio = outcome.pass.pixel_ratio;
  char buffer[32];
  const auto put = [&](auto value) {
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
  };
  const auto put_float = [&](double value, std::string_view non_finite) {
    if (std::isfinite(value)) {
      put(static_cast<float>(value));
    } else {
      out.append(non_finite);
    }
  };
  for (const LabelOutcome& l : outcome.labels) {
    // l.label indexes both the corpus and text_fields, so text_fields must come from this same
    // corpus.
    const Label& label = corpus[l.label];
    const bool wrapped = label.wrap_width.has_value();
    out.append(prefix);
    put(l.label);
    out += ',';
    out.append(text_fields[l.label]);
    out += ',';
    put_float(label.font_size, "NaN");
    out += ',';
    if (wrapped) put_float(*label.wrap_width, "NaN");
    // An unwrapped label leaves wrap_width empty, and further on zoomed_rows and
    // too_wide_at_reference as well.
    out.append(wrapped ? ",true," : ",false,");
    out.append(l.differs ? "true," : "false,");
    put(l.reference_rows);
    out += ',';
    if (wrapped) put(l.zoomed_rows);
    out += ',';
    if (l.reason) {
      const BreakReason& r = *l.reason;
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
      // Four commas for the five empty reason columns, first_differing_row through row_drift_pt;
      // the separator after them follows.
      out.append(",,,,");
    }
    out += ',';
    put_float(l.max_drift, "NaN");
    out += ',';
    // The overflow is multiplied by the pass's pixel ratio, so 0.5 at ratio 2 writes 1. A missing
    // or non-finite overflow leaves the cell empty.
    if (l.overflow && std::isfinite(*l.overflow)) put_float(*l.overflow * ratio, "");
    out += ',';
    if (wrapped) out.append(l.too_wide_at_reference ? "true" : "false");
    out += '\n';
  }
}

std::string experiment_markdown(const ExploreSummary& summary) {
  std::string out;
  // Each line is collected with a trailing newline. Modes whose variant is not measured get no
  // table.
  ReportWriter report([&](std::string_view line) { out.append(line).push_back('\n'); },
                      summary.labels, summary.wrapped);
  for (const ModeSummary& mode : summary.modes) {
    if (!is_measured(*mode.variant)) continue;
    report.begin_table(mode.hinting);
    for (const PassSummary& pass : mode.passes) {
      report.pass(pass.pass.zoom, pass.pass.pixel_ratio, pass.stats);
    }
    report.end_table();
  }
  return out;
}

std::string summary_json(const ExploreSummary& summary) {
  std::string out = "{\n  \"scene\": ";
  out += summary.scene.empty() ? "null" : json_string(summary.scene);
  out += ",\n  \"labels\": " + std::to_string(summary.labels);
  out += ",\n  \"wrapped\": " + std::to_string(summary.wrapped);
  out += ",\n  \"runs\": [";
  for (size_t m = 0; m < summary.modes.size(); ++m) {
    const ModeSummary& mode = summary.modes[m];
    out += m ? ",\n" : "\n";
    out += "    {\"variant\": " + json_string(mode.variant->name) +
           ", \"hinting\": " + json_string(to_string(mode.hinting)) + ", \"passes\": [";
    for (size_t p = 0; p < mode.passes.size(); ++p) {
      const PassSummary& pass = mode.passes[p];
      out += p ? ",\n" : "\n";
      // Non-finite numbers become null, because JSON has no NaN or infinity.
      out += "      {\"zoom\": " + number(pass.pass.zoom, "null") +
             ", \"pixel_ratio\": " + number(pass.pass.pixel_ratio, "null") +
             ", \"wraps_differ\": " + std::to_string(pass.stats.wraps_differ) +
             ", \"drift_max\": " + number(pass.stats.drift_max, "null") +
             ", \"drift_mean\": " + number(pass.stats.drift_mean(), "null") +
             ", \"overflowing_reused_breaks\": " + std::to_string(pass.overflowing) +
             ", \"overflow_max_px\": " + number(pass.overflow_max_px, "null") +
             ", \"too_wide_at_reference\": " + std::to_string(pass.too_wide_at_reference) +
             ", \"drift_histogram\": [";
      for (size_t b = 0; b < pass.drift_histogram.size(); ++b) {
        if (b) out += ", ";
        out += std::to_string(pass.drift_histogram[b]);
      }
      out += "]}";
    }
    out += "\n    ]}";
  }
  out += "\n  ],\n  \"drift_bin_tops_pt\": [";
  // The histogram bins' upper edges, one for each count in a pass's drift_histogram.
  for (size_t b = 0; b < kDriftBinTops.size(); ++b) {
    if (b) out += ", ";
    out += number(kDriftBinTops[b]);
  }
  out += "]\n}\n";
  return out;
}

}  // namespace text_export_spike::explore
