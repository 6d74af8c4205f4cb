#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text_export_explore/measure.h"
#include "text_export_spike/label.h"
#include "text_export_spike/layouter.h"

namespace text_export_spike::explore {

// Label texts come from an outside file: every writer below takes them as arbitrary bytes. Bytes
// that are not well-formed UTF-8, and NUL, become U+FFFD.
std::string html_escape(std::string_view text);
// A label's text as a person reads it on the page: escaped as html_escape does, with each
// invisible direction control (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) shown
// as a marked code point instead of reordering what follows. Callers isolate it (<bdi>).
std::string reading_html(std::string_view text);
// One CSV field (RFC 4180): quoted when it holds a comma, quote, line break or edge space. A field
// starting with = + - @, a tab or a carriage return gets a leading apostrophe, so a spreadsheet
// shows it instead of running it as a formula; summary.json keeps texts as they are.
std::string csv_field(std::string_view text);
// A JSON string literal, quotes included.
std::string json_string(std::string_view text);

// A label whose break moved, as the page shows it.
struct ShownLabel {
  size_t label = 0;
  BreakReason reason;
  std::string sentence;
  std::vector<std::string> reference_rows;
  std::vector<std::string> zoomed_rows;
  std::string picture;    // file name under pictures/, empty when none was drawn
  int picture_width = 0;  // physical pixels of the pass
  int picture_height = 0;
};

// One pass as the page and summary.json show it.
struct PassSummary {
  Pass pass;
  PassStats stats;
  int32_t overflowing = 0;            // overflows the reused breaks caused
  int32_t too_wide_at_reference = 0;  // labels with a row too wide at 100 % already
  double overflow_max_px = 0.0;
  std::array<int32_t, kDriftBins> drift_histogram{};
  size_t moved = 0;               // labels whose rows differ
  std::vector<ShownLabel> shown;  // tightest margin first
};

struct ModeSummary {
  const Variant* variant = &kMeasured;
  Hinting hinting = Hinting::Off;
  std::vector<PassSummary> passes;
};

struct ExploreSummary {
  std::string scene;  // empty: built-in labels alone
  size_t labels = 0;
  size_t wrapped = 0;
  std::vector<ModeSummary> modes;  // variants in kVariants order, each Off then On
};

// Picks the moved labels of a pass, tightest margin first (ties in corpus order), at most `count`.
std::vector<const LabelOutcome*> labels_to_show(const PassOutcome& outcome, size_t count);

// labels.csv: the header line, then one line per label of a pass.
std::string csv_header();
void append_csv_lines(std::string& out, const Variant& variant, Hinting hinting,
                      const PassOutcome& outcome, const std::vector<Label>& corpus);
// The same with each label's text field made once (`csv_text_fields(corpus)`) for every pass.
std::vector<std::string> csv_text_fields(const std::vector<Label>& corpus);
void append_csv_lines(std::string& out, const Variant& variant, Hinting hinting,
                      const PassOutcome& outcome, const std::vector<Label>& corpus,
                      const std::vector<std::string>& text_fields);

std::string summary_json(const ExploreSummary& summary);
// The measured variant's tables exactly as t1_zoom prints its report.
std::string experiment_markdown(const ExploreSummary& summary);
std::string index_html(const ExploreSummary& summary, const std::vector<Label>& corpus);

}  // namespace text_export_spike::explore
