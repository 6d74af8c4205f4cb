#pragma once

// Export: our labels written into SVG and HTML by each strategy an exporter may choose, each file
// rendered by each receiver, and what landed measured against our own layout and picture.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text_export_explore/export_receiver.h"
#include "text_export_explore/variants.h"
#include "text_export_spike/label.h"
#include "text_export_spike/layouter.h"

namespace text_export_spike::explore {

class Progress;
class ReportDirectory;

// Whether a reader who selects a label copies its text: by the strategy's design, which a receiver
// that can tell overrules.
enum class Selectable : uint8_t { Yes, No, Partly };
std::string_view to_string(Selectable selectable);

// One way of writing a label. Each writes the markup a team could copy into its own exporter.
struct ExportStrategy {
  std::string_view name;    // as --export-strategies, the files, summary.json and the page name it
  std::string_view writes;  // what the files hold, for the page
  Selectable selectable;
  bool receiver_breaks;  // the receiver chooses the breaks; every other strategy writes ours
};
inline constexpr ExportStrategy kExportStrategies[] = {
    {"rewrap", "the text in a box of the wrap width (SVG foreignObject, HTML div)", Selectable::Yes,
     true},
    {"rows", "our rows as lines (SVG tspan per row, HTML white-space: pre)", Selectable::Yes,
     false},
    {"rows-pinned",
     "our rows with their widths pinned (SVG textLength, HTML letter-spacing per row)",
     Selectable::Yes, false},
    {"glyphs", "every character at our x (SVG x lists, HTML absolutely placed spans)",
     Selectable::Partly, false},
    {"outlines", "our glyph outlines as paths, the text kept transparent for search",
     Selectable::Partly, false},
};
// "rewrap, rows, rows-pinned, glyphs and outlines".
std::string export_strategy_names();
// "chromium, firefox, webkit and librsvg": the names export_receiver_kinds() holds.
std::string export_receiver_names();

// What a label looked like in one receiver's rendering of one strategy's file, against ours.
struct ExportLabelResult {
  size_t label = 0;           // corpus index
  bool missing = false;       // it holds characters no font has: left out of the counts
  bool rows_differ = false;   // a row lost, added or moved by more than half an em
  bool overflows = false;     // ink beyond the box where ours has none
  double drift_max_px = 0.0;  // the largest |ink width − ours| of its rows, device px
  double drift_sum_px = 0.0;
  int32_t drift_rows = 0;
  double ink_off = 0.0;   // share of ink pixels off by more than one level, after aligning
  bool pictured = false;  // the receiver gave a picture: ink_off and the ink's faults measured
};

// One strategy in one receiver at one pass.
struct ExportMeasure {
  size_t strategy = 0;  // into kExportStrategies
  std::string receiver;
  Pass pass;
  int32_t labels = 0;   // measured: those holding characters no font has are left out
  int32_t missing = 0;  // those left out
  int32_t rows_differ = 0;
  int32_t overflowing = 0;
  double drift_max_px = 0.0;
  double drift_mean_px = 0.0;
  double ink_off = 0.0;  // mean over the pictured labels
  int32_t pictured = 0;  // labels measured whose receiver gave a picture; 0: no picture
  Selectable selectable = Selectable::Yes;
  double bytes_per_label = 0.0;  // of the files the receiver opened
  std::vector<ExportLabelResult> per_label;
};

// A label shown side by side on the page: our picture and a receiver's, as report files.
struct ExportPicture {
  size_t strategy = 0;
  size_t label = 0;
  Pass pass;
  std::string receiver;
  ExportFormat format = ExportFormat::Svg;
  std::string ours;  // paths inside the report
  std::string theirs;
};

struct ExportSummary {
  std::vector<size_t> strategies;       // asked for, into kExportStrategies
  std::vector<std::string> receivers;   // measured, in export_receiver_kinds() order
  std::vector<std::string> skipped;     // "NAME: why" for each receiver not installed
  std::vector<ExportMeasure> measures;  // strategies outer, then receivers, then passes
  std::vector<ExportPicture> pictures;
  // Per strategy asked for, bytes of the SVG and HTML files over every pass.
  std::vector<uint64_t> svg_bytes, html_bytes;
};

// The strategy over every receiver and pass, as the table and the recommendation read it.
struct ExportVerdict {
  size_t strategy = 0;
  std::string receiver;
  int32_t rows_differ = 0;
  int32_t overflowing = 0;
  double drift_max_px = 0.0;
  double drift_mean_px = 0.0;
  double ink_off = 0.0;
  int32_t pictured = 0;  // 0: the receiver gave no picture, ink_off is not a measure
  Selectable selectable = Selectable::Yes;
  double bytes_per_label = 0.0;
};
std::vector<ExportVerdict> export_verdicts(const ExportSummary& summary);

// The strategy that keeps every break in every receiver measured with the smallest largest drift
// (ties: the smaller mean drift, then fewer bytes); nullopt when none keeps every break.
struct ExportRecommendation {
  size_t strategy = 0;
  double drift_max_px = 0.0;  // over every receiver
  double bytes_per_label = 0.0;
  Selectable selectable = Selectable::Yes;
  std::string sentence;  // what it costs and where each other strategy fails
};
std::optional<ExportRecommendation> recommend_export(const ExportSummary& summary);

// Runs the export step: writes every strategy's files per pass into the report's export folder,
// has every receiver render them, and measures. `receivers` are ExportReceiverKind names to run.
struct ExportRun {
  std::span<const Label> corpus;
  std::span<const Pass> passes;
  std::span<const LayouterFont> fonts;  // the run's chain; empty: the embedded Roboto
  std::vector<size_t> strategies;
  std::vector<std::string> receivers;
  size_t pictures = 4;  // labels shown side by side per strategy
};
ExportSummary run_export(const ExportRun& run,
                         std::vector<std::unique_ptr<ExportReceiver>>& receivers,
                         const ReportDirectory& dir, Progress& progress);

// The report's forms of it: export.csv, summary.json's "export" value, the page's section.
std::string export_csv(const ExportSummary& summary, std::span<const Label> corpus);
std::string export_json(const ExportSummary& summary);
std::string export_page_section(const ExportSummary& summary);
// The recommendation's paragraph for the page's first screen.
std::string export_recommendation_html(const ExportSummary& summary);

}  // namespace text_export_spike::explore
