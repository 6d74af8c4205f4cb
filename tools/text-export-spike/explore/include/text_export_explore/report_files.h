#pragma once

// The report's files, each name spelled here once: the writers name them, the page links them and
// the report directory moves them into place.
#include <string>
#include <string_view>

namespace text_export_spike::explore {

inline constexpr char kLabelsCsv[] = "labels.csv";
inline constexpr char kResultsSqlite[] = "results.sqlite";
inline constexpr char kPeersCsv[] = "peers.csv";
inline constexpr char kPeerAgreementCsv[] = "peer_agreement.csv";
inline constexpr char kSummaryJson[] = "summary.json";
inline constexpr char kExperimentMd[] = "experiment.md";
inline constexpr char kIndexHtml[] = "index.html";
inline constexpr char kPicturesDir[] = "pictures";
inline constexpr char kExportCsv[] = "export.csv";
// Every export strategy's SVG and HTML files, the fonts they use, and the pictures beside them.
inline constexpr char kExportDir[] = "export";

// Every name of the report in --out, each a link through the report link into the report
// folder, in the order the report directory places them. One not written this time (labels.csv
// beyond a spreadsheet, the peers' files without --peers) is removed, so that the directory never
// shows numbers of another run. The page comes last: it never points at files still to come.
inline constexpr const char* kReportFiles[] = {
    kLabelsCsv,    kResultsSqlite, kPeersCsv,  kPeerAgreementCsv, kSummaryJson,
    kExperimentMd, kPicturesDir,   kExportCsv, kExportDir,        kIndexHtml};

// `<a href="NAME">NAME</a>`: the page's link to a file of the report.
inline std::string link_to(std::string_view name) {
  return "<a href=\"" + std::string(name) + "\">" + std::string(name) + "</a>";
}

}  // namespace text_export_spike::explore
