/*
 * Renders an ExploreSummary as Markdown. A ReportWriter appends each line it writes, plus a
 * newline, to one string, and emits a table for each measured mode with a row for each of that
 * mode's passes.
 */
#include "text_export_explore/markdown.h"

#include "text_export_spike/report.h"

namespace text_export_spike::explore {

std::string experiment_markdown(const ExploreSummary& summary) {
  std::string out;
  ReportWriter report([&](std::string_view line) { out.append(line).push_back('\n'); },
                      summary.labels, summary.wrapped);
  for (const ModeSummary& mode : summary.modes) {
    // Modes whose variant is not measured get no table.
    if (!is_measured(*mode.variant)) continue;
    report.begin_table(mode.hinting);
    for (const PassSummary& pass : mode.passes) {
      report.pass(pass.pass.zoom, pass.pass.pixel_ratio, pass.stats);
    }
    report.end_table();
  }
  return out;
}

}  // namespace text_export_spike::explore
