#include "text_export_explore/program.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "text_export_explore/csv.h"
#include "text_export_explore/json.h"
#include "text_export_explore/label_file.h"
#include "text_export_explore/markdown.h"
#include "text_export_explore/measure.h"
#include "text_export_explore/options.h"
#include "text_export_explore/output.h"
#include "text_export_explore/page.h"
#include "text_export_explore/picture.h"
#include "text_export_explore/results_db.h"
#include "text_export_explore/summary.h"
#include "text_export_spike/corpus.h"
#include "text_export_spike/label_set.h"
#include "text_export_spike/sweep.h"

namespace text_export_spike::explore {
namespace {

// A one-line bar on standard error, redrawn in place; only for a person watching a terminal.
// Jobs running side by side report to it. Passes done, the label-passes they hold, and the time
// left at the rate so far.
class Progress {
 public:
  Progress(bool enabled, size_t total, size_t labels)
      : enabled_(enabled), total_(total), labels_(labels) {}
  ~Progress() { finish(); }

  // One more pass done; `what` names it.
  void step(const std::string& what) {
    std::lock_guard lock(mutex_);
    ++done_;
    draw(what);
  }
  void show(const std::string& what) {
    std::lock_guard lock(mutex_);
    draw(what);
  }
  void finish() {
    std::lock_guard lock(mutex_);
    if (!enabled_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    enabled_ = false;
  }

 private:
  static std::string grouped(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
      if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
      out += digits[i];
    }
    return out;
  }
  std::string time_left() const {
    if (done_ == 0) return "time left unknown";
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const auto left =
        static_cast<uint64_t>(elapsed * static_cast<double>(total_ - std::min(done_, total_)) /
                                  static_cast<double>(done_) +
                              0.5);
    if (left < 60) return std::to_string(left) + " s left";
    if (left < 3600)
      return std::to_string(left / 60) + " min " + std::to_string(left % 60) + " s left";
    return std::to_string(left / 3600) + " h " + std::to_string(left / 60 % 60) + " min left";
  }
  void draw(const std::string& what) {
    if (!enabled_) return;
    constexpr size_t kWidth = 30;
    const size_t filled = total_ ? std::min(done_, total_) * kWidth / total_ : kWidth;
    const std::string line =
        "\r\033[K[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
        std::to_string(done_) + "/" + std::to_string(total_) + " passes \u00B7 " +
        grouped(uint64_t{done_} * labels_) + "/" + grouped(uint64_t{total_} * labels_) +
        " label-passes \u00B7 " + time_left() + "  " + what;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  std::mutex mutex_;
  bool enabled_;
  size_t total_;
  size_t labels_;
  size_t done_ = 0;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return status;
}

std::vector<Label> built_in_labels() {
  LabelKeySet set;
  std::vector<Label> corpus;
  add_built_in_labels(set, corpus);
  return corpus;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

std::string picture_name(const Variant& variant, Hinting hinting, const Pass& pass, size_t label) {
  return std::string(variant.name) + "-" + lower(to_string(hinting)) + "-z" +
         format_pixel_ratio(pass.zoom * 100.0f) + "-r" + format_pixel_ratio(pass.pixel_ratio) +
         "-" + std::to_string(label) + ".png";
}

std::vector<std::string> texts_of(const std::vector<Row>& rows) {
  std::vector<std::string> texts;
  for (const Row& row : rows) texts.push_back(row.text);
  return texts;
}

// labels.csv is written a chunk at a time.
constexpr size_t kCsvChunk = size_t{1} << 20;

// One variant in one hinting mode: its Layouters, engines and pictures share nothing with another
// job's, so the jobs run side by side and are put together in order.
struct Job {
  const Variant* variant;
  Hinting hinting;
  std::string csv_part;  // its lines of labels.csv, staged apart: memory stays bounded
  ModeSummary summary;
  std::exception_ptr error;
};

// What every job reads, and the flag that stops the others when one fails.
struct RunContext {
  const ExploreOptions& options;
  const std::vector<Label>& corpus;
  const ReportDirectory& dir;
  const std::vector<std::string> csv_texts;  // empty: labels.csv is not written
  ResultsDatabase& db;
  size_t pictures_per_pass;
  Progress& progress;
  std::atomic<bool> stop = false;
};

std::vector<Job> plan_jobs(const ReportDirectory& dir) {
  std::vector<Job> jobs;
  for (const Variant& variant : kVariants) {
    for (Hinting hinting : kHintingModes) {
      jobs.push_back(Job{
          &variant, hinting, dir.staged("labels-" + std::to_string(jobs.size()) + ".csv"), {}, {}});
    }
  }
  return jobs;
}

// The pass as the page and summary.json show it; its moved labels with the tightest margins get
// a picture each.
PassSummary summarize(const PassOutcome& outcome, const ReferenceSide& references,
                      size_t pictures) {
  PassSummary shown;
  shown.pass = outcome.pass;
  shown.stats = outcome.stats;
  shown.overflowing = outcome.overflowing;
  shown.too_wide_at_reference = outcome.too_wide_at_reference;
  shown.overflow_max_px = outcome.overflow_max_px;
  shown.vertical_drift_max_px = outcome.vertical_drift_max_px;
  shown.vertical_drift_mean_px = outcome.vertical_drift_mean_px();
  shown.drift_histogram = outcome.drift_histogram;
  for (const LabelOutcome& label : outcome.labels) shown.moved += label.reason ? 1 : 0;
  for (const LabelOutcome* label : labels_to_show(outcome, pictures)) {
    ShownLabel& entry = shown.shown.emplace_back();
    entry.label = label->label;
    entry.reason = *label->reason;
    entry.sentence = explain(entry.reason, outcome.pass);
    entry.reference_rows = texts_of(references.layouts()[label->label]);
    entry.zoomed_rows = texts_of(label->zoomed);
    entry.vertical_drift_px = label->vertical_drift_px.value_or(0.0);
  }
  return shown;
}

void draw_pictures(PassSummary& pass, const Job& job, PictureMaker& pictures,
                   const RunContext& run) {
  for (ShownLabel& entry : pass.shown) {
    entry.picture = picture_name(*job.variant, job.hinting, pass.pass, entry.label);
    const Picture picture = pictures.draw(run.corpus[entry.label], pass.pass,
                                          entry.reason.change.row, run.options.picture_scale);
    entry.picture_width = picture.width;
    entry.picture_height = picture.height;
    const std::string file = "pictures/" + entry.picture;
    write_png(picture, run.dir.staged(file), run.dir.shown(file));
  }
}

void measure_job(Job& job, RunContext& run) {
  const EngineSettings& settings = job.variant->settings;
  const bool slack = settings.round_output_to_gui || settings.exact_wrap_limit;
  const std::string title =
      std::string(job.variant->name) + " · hinting " + std::string(to_string(job.hinting)) + " · ";
  // One engine for the reference side and the passes: a paragraph is shaped once per job, and
  // the pass at zoom 1 and ratio 1 finds the reference layouts in its cache.
  Layouter sweep(job.hinting, settings);
  ReferenceSide references(run.corpus, sweep);
  PictureMaker pictures(sweep, sweep, settings);
  job.summary.variant = job.variant;
  job.summary.hinting = job.hinting;
  const bool write_csv = !run.csv_texts.empty();
  std::optional<ReportFile> csv;
  if (write_csv) csv.emplace(job.csv_part, run.dir.shown("labels.csv"));
  std::string lines;
  size_t pass_id = 0;
  for (float pixel_ratio : run.options.pixel_ratios) {
    for (float zoom : run.options.zooms) {
      if (run.stop) return;
      const Pass pass{zoom, pixel_ratio};
      // Each label's outcome goes to the files as the pass measures it; only the moved labels a
      // picture may show are kept.
      const std::string prefix = csv_line_prefix(*job.variant, job.hinting, pass);
      TightestMoved moved(run.pictures_per_pass, zoom);
      lines.clear();
      PassOutcome outcome =
          run_explore_pass(run.corpus, references, sweep, pass, slack, [&](LabelOutcome&& label) {
            run.db.add_label(*job.variant, job.hinting, pass_id, pass, label);
            if (write_csv) {
              append_csv_line(lines, prefix, pass, label, run.corpus, run.csv_texts);
              if (lines.size() >= kCsvChunk) {
                csv->write(lines);
                lines.clear();
              }
            }
            moved.offer(std::move(label));
          });
      if (write_csv) csv->write(lines);
      run.db.add_totals(*job.variant, job.hinting, pass_id++, outcome);
      outcome.labels = moved.take();
      PassSummary& shown =
          job.summary.passes.emplace_back(summarize(outcome, references, run.pictures_per_pass));
      shown.moved = moved.moved();
      draw_pictures(shown, job, pictures, run);
      run.progress.step(title + pass_name(pass));
    }
  }
  if (csv) csv->close();
}

// The jobs on every core; the first failure stops the others and is kept with its job.
void measure_jobs(std::vector<Job>& jobs, RunContext& run) {
  // The longest jobs start first so that no thread is left with one alone at the end: whole-pixel
  // placement asks FreeType for hinted advances at every size, the bulk of the whole run.
  std::vector<size_t> start_order(jobs.size());
  for (size_t j = 0; j < jobs.size(); ++j) start_order[j] = j;
  std::stable_partition(start_order.begin(), start_order.end(),
                        [&](size_t j) { return !jobs[j].variant->settings.subpixel_placement; });
  std::atomic<size_t> next_job = 0;
  const auto worker = [&] {
    for (size_t j; (j = next_job++) < jobs.size();) {
      Job& job = jobs[start_order[j]];
      try {
        measure_job(job, run);
      } catch (const OutputError&) {
        job.error = std::current_exception();
        run.stop = true;
      }
    }
  };
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, jobs.size());
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) helpers.emplace_back(worker);
  worker();
  for (std::thread& helper : helpers) helper.join();
}

// labels.csv from the jobs' parts, in job order; the summary takes each job's passes.
void gather_jobs(std::vector<Job>& jobs, const ReportDirectory& dir, ExploreSummary& summary) {
  for (Job& job : jobs) {
    if (job.error) std::rethrow_exception(job.error);
  }
  if (!summary.labels_csv) {
    for (Job& job : jobs) summary.modes.push_back(std::move(job.summary));
    return;
  }
  ReportFile csv(dir.staged("labels.csv"), dir.shown("labels.csv"));
  csv.write(csv_header());
  std::string chunk(size_t{1} << 20, '\0');
  for (Job& job : jobs) {
    std::ifstream part(job.csv_part, std::ios::binary);
    while (part.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || part.gcount()) {
      csv.write(std::string_view(chunk.data(), static_cast<size_t>(part.gcount())));
    }
    part.close();
    std::remove(job.csv_part.c_str());
    summary.modes.push_back(std::move(job.summary));
  }
  csv.close();
}

void write_file(const ReportDirectory& dir, std::string_view name, std::string_view text) {
  ReportFile file(dir.staged(name), dir.shown(name));
  file.write(text);
  file.close();
}

void write_report(const ExploreOptions& options, const std::vector<Label>& corpus) {
  const std::unique_ptr<ReportDirectory> dir = ReportDirectory::open(options.out);
  std::vector<Job> jobs = plan_jobs(*dir);
  Progress progress(!options.quiet && ::isatty(STDERR_FILENO),
                    jobs.size() * options.zooms.size() * options.pixel_ratios.size(),
                    corpus.size());
  ExploreSummary summary;
  summary.csv_rows = static_cast<uint64_t>(corpus.size()) * jobs.size() * options.zooms.size() *
                     options.pixel_ratios.size();
  summary.labels_csv = summary.csv_rows < kSpreadsheetRows;
  std::vector<Pass> passes;
  for (float pixel_ratio : options.pixel_ratios) {
    for (float zoom : options.zooms) passes.push_back(Pass{zoom, pixel_ratio});
  }
  ResultsDatabase db(dir->staged("results.sqlite"), dir->shown("results.sqlite"), corpus, passes);
  RunContext run{options, corpus,
                 *dir,    summary.labels_csv ? csv_text_fields(corpus) : std::vector<std::string>{},
                 db,      pictures_per_pass(options, jobs.size()),
                 progress};
  measure_jobs(jobs, run);

  progress.show("writing the page");
  summary.scene = options.scene.value_or("");
  summary.label_file = options.labels.value_or("");
  summary.labels = corpus.size();
  summary.wrapped = wrapped_count(corpus);
  gather_jobs(jobs, *dir, summary);
  db.finish();
  write_file(*dir, "summary.json", summary_json(summary));
  write_file(*dir, "experiment.md", experiment_markdown(summary));
  write_file(*dir, "index.html", index_html(summary, corpus));
  dir->commit();
  progress.finish();
}

}  // namespace

int run_explore(const std::vector<std::string_view>& args) {
  // A closed pipe or a file size limit must come back as a failed write, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  const ParsedCommandLine parsed = parse_command_line(args);
  if (std::holds_alternative<UsageRequest>(parsed)) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 101;
  }
  if (const auto* error = std::get_if<UsageError>(&parsed)) return fail(error->message, 2);
  const ExploreOptions& options = std::get<ExploreOptions>(parsed);

  // A scene or label file that cannot be read stops the program here, before the report directory
  // is touched.
  const std::vector<Label> corpus = options.labels  ? label_file_corpus(*options.labels)
                                    : options.scene ? labels_from(*options.scene)
                                                    : built_in_labels();
  try {
    write_report(options, corpus);
  } catch (const OutputError& error) {
    return fail(error.message(), error.status());
  }
  return 0;
}

}  // namespace text_export_spike::explore
