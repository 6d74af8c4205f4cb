#include "text_export_explore/program.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "text_export_explore/corpus.h"
#include "text_export_explore/csv.h"
#include "text_export_explore/json.h"
#include "text_export_explore/markdown.h"
#include "text_export_explore/options.h"
#include "text_export_explore/output.h"
#include "text_export_explore/page.h"
#include "text_export_explore/peers.h"
#include "text_export_explore/progress.h"
#include "text_export_explore/report_files.h"
#include "text_export_explore/results_db.h"
#include "text_export_explore/schedule.h"
#include "text_export_explore/summary.h"
#include "text_export_spike/report.h"
#include "text_export_spike/sweep.h"

namespace text_export_spike::explore {
namespace {

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return status;
}

void write_file(const ReportDirectory& dir, std::string_view name, std::string_view text) {
  ReportFile file(dir.staged(name), dir.shown(name));
  file.write(text);
  file.close();
}

// Each peer asked for, one after the other (Pango is not to be shared between threads; the
// browser runs on its own anyway).
void measure_peers(const ExploreOptions& options, const std::vector<Label>& corpus,
                   std::span<const LayouterFont> fonts, ExploreSummary& summary,
                   Progress& progress) {
  const PeerOptions peer_options{.fonts = fonts,
                                 .chromium = options.chromium,
                                 .firefox = options.firefox,
                                 .webkit = options.webkit,
                                 .timeout = std::chrono::seconds(options.peer_timeout_seconds)};
  for (const PeerKind& kind : peer_kinds()) {
    if (std::find(options.peers.begin(), options.peers.end(), kind.name) == options.peers.end()) {
      continue;
    }
    const std::unique_ptr<Peer> peer = kind.make(peer_options);
    const std::string name(kind.name);
    progress.show(name + " · laying the labels out");
    summary.peers.push_back(measure_peer(*peer, corpus, summary.our_references, options.zooms,
                                         options.pixel_ratios, [&](float ratio) {
                                           progress.show(name + " · dpr " +
                                                         format_pixel_ratio(ratio) + " done");
                                         }));
    // Said even with --quiet: the report holds fewer passes of this peer than were asked for.
    for (const SkippedRatio& skipped : summary.peers.back().skipped) {
      std::fprintf(stderr, "t1_zoom_explore: %s skips pixel ratio %s: %s\n", name.c_str(),
                   format_pixel_ratio(skipped.pixel_ratio).c_str(), skipped.why.c_str());
    }
  }
}

// The pipeline: measure every job, then the peers, then write each file of the report and move
// them into place together.
void write_report(const ExploreOptions& options, const std::vector<Label>& corpus,
                  const RunFonts& fonts) {
  const std::unique_ptr<ReportDirectory> dir = ReportDirectory::open(options.out);
  const std::vector<Pass> passes = explore::passes(options);
  std::vector<Job> jobs = plan_jobs(*dir, passes.size());
  Progress progress(!options.quiet && ::isatty(STDERR_FILENO), jobs.size() * passes.size(),
                    corpus.size());
  ExploreSummary summary;
  summary.csv_rows = static_cast<uint64_t>(corpus.size()) * jobs.size() * passes.size();
  summary.labels_csv = summary.csv_rows < kSpreadsheetRows;
  ResultsDatabase db(dir->staged(kResultsSqlite), dir->shown(kResultsSqlite), corpus, passes);
  RunContext run{options,
                 passes,
                 corpus,
                 *dir,
                 summary.labels_csv ? csv_text_fields(corpus) : std::vector<std::string>{},
                 db,
                 pictures_per_pass(options, jobs.size()),
                 progress,
                 fonts.chain()};
  measure_jobs(jobs, run);

  progress.show("writing the page");
  summary.scene = options.scene.value_or("");
  summary.label_file = options.labels.value_or("");
  summary.labels = corpus.size();
  summary.wrapped = wrapped_count(corpus);
  gather_summaries(jobs, summary);
  summary.missing = std::move(run.missing);
  db.add_missing(summary.missing);
  // labels.csv is written while the page is made: the cores are free again. Joined before
  // anything leaves this scope, the error kept for after.
  std::exception_ptr csv_error;
  std::jthread csv_writer;
  if (summary.labels_csv) {
    csv_writer = std::jthread([&] {
      try {
        write_labels_csv(jobs, *dir);
      } catch (const OutputError&) {
        csv_error = std::current_exception();
      }
    });
  }
  if (!options.peers.empty()) {
    measure_peers(options, corpus, fonts.chain(), summary, progress);
    db.add_peers(summary.peers);
    write_file(*dir, kPeersCsv, peers_csv(summary, corpus));
    write_file(*dir, kPeerAgreementCsv, peer_agreement_csv(summary, corpus));
  }
  db.finish();
  write_file(*dir, kSummaryJson, summary_json(summary));
  write_file(*dir, kExperimentMd, experiment_markdown(summary));
  write_file(*dir, kIndexHtml, index_html(summary, corpus));
  if (csv_writer.joinable()) csv_writer.join();
  if (csv_error) std::rethrow_exception(csv_error);
  dir->commit();
  progress.finish();
  // Where the report went: the one line a run leaves when it is not asked to be quiet.
  if (!options.quiet) std::fprintf(stderr, "wrote %s\n", dir->shown(kIndexHtml).c_str());
}

}  // namespace

int run_explore(const std::vector<std::string_view>& args) {
  // A closed pipe or a file size limit must come back as a failed write, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  const ParsedCommandLine parsed = parse_command_line(args);
  if (std::holds_alternative<UsageRequest>(parsed)) {
    std::fwrite(usage().data(), 1, usage().size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 101;
  }
  if (const auto* error = std::get_if<UsageError>(&parsed)) return fail(error->message, 2);
  const ExploreOptions& options = std::get<ExploreOptions>(parsed);

  // A scene or label file that cannot be read stops the program here, before the report directory
  // is touched.
  const std::vector<Label> corpus = run_corpus(options);
  // So do fonts: read once for the run, and each read as a font by one engine here, which stops
  // the program with the font's name when it is none (or the collection lacks the face).
  const RunFonts fonts(options.fonts);
  if (!options.fonts.empty()) Layouter(Hinting::Off, EngineSettings{}, fonts.chain());
  check_fonts(fonts.chain(), corpus);
  try {
    write_report(options, corpus, fonts);
  } catch (const OutputError& error) {
    return fail(error.message(), error.status());
  }
  return 0;
}

}  // namespace text_export_spike::explore
