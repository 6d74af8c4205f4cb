#pragma once

// How a run's measuring is laid on the cores: jobs (a variant in a hinting mode, as the report
// shows it), units (what one engine measures), ranges of labels, and picture tasks, taken by a
// pool of one thread per core.
#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "text_export_explore/csv.h"
#include "text_export_explore/options.h"
#include "text_export_explore/output.h"
#include "text_export_explore/peers.h"
#include "text_export_explore/progress.h"
#include "text_export_explore/results_db.h"
#include "text_export_explore/summary.h"
#include "text_export_explore/variants.h"
#include "text_export_spike/label.h"
#include "text_export_spike/layouter.h"

namespace text_export_spike::explore {

// One variant in one hinting mode, as the report shows it: its lines of labels.csv and its
// summary, a part and an entry per pass.
struct Job : RunKey {
  std::vector<CsvPart> csv_parts;
  ModeSummary summary;
};

// What every unit and picture reads, and the flag that stops the others when one fails.
struct RunContext {
  const ExploreOptions& options;
  const std::vector<Pass>& passes;  // passes(options)
  const std::vector<Label>& corpus;
  const ReportDirectory& dir;
  const std::vector<std::string> csv_texts;  // empty: labels.csv is not written
  ResultsDatabase& db;
  size_t pictures_per_pass;
  Progress& progress;
  std::span<const LayouterFont> fonts;
  std::atomic<bool> stop = false;
  std::mutex error_mutex{};
  std::exception_ptr error{};  // the first failure
  // The labels holding characters no font has, in corpus order, as the measuring found them.
  std::vector<MissingInLabel> missing{};
};

// Every variant in both modes, kVariants order, each Off then On, with `passes` passes each.
std::vector<Job> plan_jobs(const ReportDirectory& dir, size_t passes);

// Measures every job's passes and draws their pictures on every core; the first failure stops
// the others and is thrown here.
void measure_jobs(std::vector<Job>& jobs, RunContext& run);

// The summary takes each job's passes.
void gather_summaries(std::vector<Job>& jobs, ExploreSummary& summary);

// A layouter for every variant and hinting mode, on one engine per hinting mode, each made when
// first asked for: every variant's layouts are keyed on its options, so one engine lays them all
// out and renders each glyph image once for them.
class RunLayouters {
 public:
  RunLayouters(std::span<const LayouterFont> fonts, size_t labels);
  Layouter& of(const RunKey& key);
  // The label's reference rows (zoom 1, ratio 1) as the job measured them.
  std::vector<std::string> reference_rows(const RunKey& key, const Label& label);
  // The texts laid out so far are not asked for again.
  void forget_texts();

 private:
  std::span<const LayouterFont> fonts_;
  size_t labels_;
  std::array<std::unique_ptr<Layouter>, kHintingModes.size()> engines_;
  std::array<std::unique_ptr<Layouter>, kRunKeys> layouters_;
};

// labels.csv from the jobs' parts, in job and pass order.
void write_labels_csv(std::vector<Job>& jobs, const ReportDirectory& dir);

}  // namespace text_export_spike::explore
