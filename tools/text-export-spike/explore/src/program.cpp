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
#include <variant>

#include "text_export_explore/corpus.h"
#include "text_export_explore/csv.h"
#include "text_export_explore/export.h"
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

// Each label's peer results go to peers.csv, peer_agreement.csv and results.sqlite.
class PeerWriters final : public PeerRecords {
 public:
  PeerWriters(PeerCsvFiles& csv, ResultsDatabase& db) : csv_(csv), db_(db) {}
  void pass_label(size_t p, const PeerSummary& peer, size_t pass, size_t label,
                  const PeerLabelPass& result) override {
    csv_.pass_label(p, peer, pass, label, result);
    db_.add_peer_label_pass(p, peer.passes[pass].pass, label, result);
  }
  void agreement_label(size_t p, const PeerSummary& peer, size_t a, size_t label,
                       const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
                       std::optional<size_t> first) override {
    csv_.agreement_label(p, peer, a, label, ours, theirs, first);
    db_.add_peer_agreement(p, peer.agreement[a], label, first);
  }

 private:
  PeerCsvFiles& csv_;
  ResultsDatabase& db_;
};

// The labels and passes the page shows: each peer's rows of them are kept.
std::vector<PeerShownRows> shown_label_passes(const ExploreSummary& summary) {
  std::vector<PeerShownRows> shown;
  for (const ModeSummary& mode : summary.modes) {
    for (const PassSummary& pass : mode.passes) {
      for (const ShownLabel& label : pass.shown) shown.push_back({label.label, pass.pass, {}});
    }
  }
  return shown;
}

// The peers asked for, a chunk of labels at a time (Pango is not to be shared between threads;
// the browser runs on its own anyway), each label's results written as they come.
void measure_peers(const ExploreOptions& options, const std::vector<Label>& corpus,
                   std::span<const LayouterFont> fonts, const ReportDirectory& dir,
                   ResultsDatabase& db, ExploreSummary& summary, Progress& progress) {
  const PeerOptions peer_options{.fonts = fonts,
                                 .chromium = options.chromium,
                                 .firefox = options.firefox,
                                 .webkit = options.webkit,
                                 .timeout = std::chrono::seconds(options.peer_timeout_seconds)};
  std::vector<std::unique_ptr<Peer>> owned;
  std::vector<Peer*> peers;
  for (const PeerKind& kind : peer_kinds()) {
    if (std::find(options.peers.begin(), options.peers.end(), kind.name) == options.peers.end()) {
      continue;
    }
    peers.push_back(owned.emplace_back(kind.make(peer_options)).get());
    db.add_peer(peers.size() - 1, kind.name);
  }
  for (const ModeSummary& mode : summary.modes) summary.peers_compared_with.push_back(mode);
  PeerCsvFiles csv(dir, corpus);
  PeerWriters writers(csv, db);
  RunLayouters ours(fonts, corpus.size());
  progress.show("peers · laying the labels out");
  PeersMeasured measured = explore::measure_peers(
      peers,
      PeerRun{.corpus = corpus,
              .ours = summary.peers_compared_with,
              .our_rows = [&](const RunKey& key,
                              const Label& label) { return ours.reference_rows(key, label); },
              .zooms = options.zooms,
              .pixel_ratios = options.pixel_ratios,
              .shown = shown_label_passes(summary),
              .holds_missing = [&](size_t label) { return missing_in(summary, label) != nullptr; },
              .records = &writers,
              .done =
                  [&](std::string_view name, float ratio) {
                    progress.show(std::string(name) + " · dpr " + format_pixel_ratio(ratio) +
                                  " done");
                  },
              .chunk_done = [&] { ours.forget_texts(); }});
  summary.peers = std::move(measured.peers);
  summary.web_engines = std::move(measured.web);
  for (size_t p = 0; p < summary.peers.size(); ++p) {
    const PeerSummary& peer = summary.peers[p];
    db.add_peer_passes(p, peer);
    // Said even with --quiet: the report holds fewer passes of this peer than were asked for.
    for (const SkippedRatio& skipped : peer.skipped) {
      std::fprintf(stderr, "t1_zoom_explore: %s skips pixel ratio %s: %s\n", peer.name.c_str(),
                   format_pixel_ratio(skipped.pixel_ratio).c_str(), skipped.why.c_str());
    }
  }
  csv.write();
}

// The receivers an export renders with: those named, or every one installed, each missing one
// skipped with a line; nullopt and the message when one named cannot run.
struct ExportReceivers {
  std::vector<std::unique_ptr<ExportReceiver>> receivers;
  std::vector<std::string> skipped;
};
std::variant<ExportReceivers, std::string> export_receivers(const ExploreOptions& options,
                                                            std::span<const LayouterFont> fonts) {
  ExportReceivers out;
  if (options.export_strategies.empty()) return out;
  const PeerOptions peer_options{.fonts = fonts,
                                 .chromium = options.chromium,
                                 .firefox = options.firefox,
                                 .webkit = options.webkit,
                                 .timeout = std::chrono::seconds(options.peer_timeout_seconds)};
  for (const ExportReceiverKind& kind : export_receiver_kinds()) {
    const bool named = options.export_receivers &&
                       std::find(options.export_receivers->begin(), options.export_receivers->end(),
                                 kind.name) != options.export_receivers->end();
    if (options.export_receivers && !named) continue;
    std::unique_ptr<ExportReceiver> receiver = kind.make(peer_options);
    if (const std::optional<std::string> why = receiver->unavailable()) {
      if (named) return "t1_zoom_explore: --export-receivers: " + *why;
      out.skipped.push_back(*why);
      continue;
    }
    out.receivers.push_back(std::move(receiver));
  }
  return out;
}

// The export step: every strategy's files, rendered by every receiver and measured.
void export_labels(const ExploreOptions& options, const std::vector<Label>& corpus,
                   std::span<const LayouterFont> fonts, std::span<const Pass> passes,
                   ExportReceivers& receivers, const ReportDirectory& dir, ExploreSummary& summary,
                   Progress& progress) {
  ExportRun run{corpus, passes, fonts, {}, {}, options.pictures};
  for (size_t s = 0; s < std::size(kExportStrategies); ++s) {
    if (std::find(options.export_strategies.begin(), options.export_strategies.end(),
                  kExportStrategies[s].name) != options.export_strategies.end()) {
      run.strategies.push_back(s);
    }
  }
  auto exported =
      std::make_shared<ExportSummary>(run_export(run, receivers.receivers, dir, progress));
  exported->skipped = receivers.skipped;
  write_file(dir, kExportCsv, export_csv(*exported, corpus));
  summary.exported = std::move(exported);
}

// The pipeline: measure every job, then the peers, then the export, then write each file of the
// report and move them into place together.
void write_report(const ExploreOptions& options, const std::vector<Label>& corpus,
                  const RunFonts& fonts, ExportReceivers& receivers) {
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
    measure_peers(options, corpus, fonts.chain(), *dir, db, summary, progress);
  }
  if (!options.export_strategies.empty()) {
    export_labels(options, corpus, fonts.chain(), passes, receivers, *dir, summary, progress);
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
  std::variant<ExportReceivers, std::string> receivers = export_receivers(options, fonts.chain());
  if (const auto* why = std::get_if<std::string>(&receivers)) return fail(*why, 2);
  // Said even with --quiet: the report holds fewer receivers than there are.
  for (const std::string& skipped : std::get<ExportReceivers>(receivers).skipped) {
    std::fprintf(stderr, "t1_zoom_explore: export skips %s\n", skipped.c_str());
  }
  try {
    write_report(options, corpus, fonts, std::get<ExportReceivers>(receivers));
  } catch (const OutputError& error) {
    return fail(error.message(), error.status());
  }
  return 0;
}

}  // namespace text_export_spike::explore
