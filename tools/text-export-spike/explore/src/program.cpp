#include "text_export_explore/program.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <exception>
#include <fstream>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "text_export_spike/corpus.h"
#include "text_export_explore/measure.h"
#include "text_export_explore/options.h"
#include "text_export_explore/output.h"
#include "text_export_explore/picture.h"
#include "text_export_explore/report.h"
#include "text_export_spike/label_set.h"
#include "text_export_spike/sweep.h"

namespace text_export_spike::explore {
namespace {

// A one-line bar on standard error, redrawn in place; only for a person watching a terminal.
// Jobs running side by side report to it.
class Progress {
 public:
  Progress(bool enabled, size_t total) : enabled_(enabled), total_(total) {}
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
  void draw(const std::string& what) {
    if (!enabled_) return;
    constexpr size_t kWidth = 30;
    const size_t filled = total_ ? std::min(done_, total_) * kWidth / total_ : kWidth;
    const std::string line = "\r\033[K[" + std::string(filled, '#') +
                             std::string(kWidth - filled, '.') + "] " + std::to_string(done_) +
                             "/" + std::to_string(total_) + "  " + what;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  std::mutex mutex_;
  bool enabled_;
  size_t total_;
  size_t done_ = 0;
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

void write_report(const ExploreOptions& options, const std::vector<Label>& corpus);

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
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    return fail(error->message, 2);
  }
  const ExploreOptions& options = std::get<ExploreOptions>(parsed);

  // A scene that cannot be read stops the program here, before the report directory is touched.
  const std::vector<Label> corpus = options.scene ? labels_from(*options.scene) : built_in_labels();

  try {
    write_report(options, corpus);
  } catch (const OutputError& error) {
    return fail(error.message(), error.status());
  }
  return 0;
}

namespace {

void write_report(const ExploreOptions& options, const std::vector<Label>& corpus) {
  const std::unique_ptr<ReportDirectory> dir = ReportDirectory::open(options.out);

  ExploreSummary summary;
  summary.scene = options.scene.value_or("");
  summary.labels = corpus.size();
  summary.wrapped = wrapped_count(corpus);

  // Each variant and hinting mode is a job of its own: its Layouters, engines and pictures share
  // nothing with another job's, so the jobs run side by side and are put together in order.
  struct Job {
    const Variant* variant;
    Hinting hinting;
    std::string csv_part;  // its lines of labels.csv, staged apart: memory stays bounded
    ModeSummary summary;
    std::exception_ptr error;
  };
  const std::vector<std::string> csv_texts = csv_text_fields(corpus);
  std::vector<Job> jobs;
  for (const Variant& variant : kVariants) {
    for (Hinting hinting : kHintingModes) {
      jobs.push_back(Job{&variant, hinting,
                         dir->staged("labels-" + std::to_string(jobs.size()) + ".csv"), {}, {}});
    }
  }
  const size_t pictures_per_pass = explore::pictures_per_pass(options, jobs.size());
  Progress progress(!options.quiet && ::isatty(STDERR_FILENO),
                    jobs.size() * options.zooms.size() * options.pixel_ratios.size());
  std::atomic<bool> stop = false;
  const auto run_job = [&](Job& job) {
    const EngineSettings& settings = job.variant->settings;
    const bool slack = settings.round_output_to_gui || settings.exact_wrap_limit;
    const std::string title = std::string(job.variant->name) + " · hinting " +
                              std::string(to_string(job.hinting)) + " · ";
    // One engine for the reference side and the passes: a paragraph is shaped once per job, and
    // the pass at zoom 1 and ratio 1 finds the reference layouts in its cache.
    Layouter sweep(job.hinting, settings);
    ReferenceSide references(corpus, sweep);
    std::unique_ptr<PictureMaker> pictures;
    if (pictures_per_pass > 0) {
      pictures = std::make_unique<PictureMaker>(sweep, sweep, settings);
    }
    job.summary.variant = job.variant;
    job.summary.hinting = job.hinting;
    ReportFile csv(job.csv_part, dir->shown("labels.csv"));
    std::string lines;
    for (float pixel_ratio : options.pixel_ratios) {
      for (float zoom : options.zooms) {
        if (stop) return;
        const Pass pass{zoom, pixel_ratio};
        const PassOutcome outcome = run_explore_pass(corpus, references, sweep, pass, slack);
        lines.clear();
        append_csv_lines(lines, *job.variant, job.hinting, outcome, corpus, csv_texts);
        csv.write(lines);

        PassSummary& shown = job.summary.passes.emplace_back();
        shown.pass = pass;
        shown.stats = outcome.stats;
        shown.overflowing = outcome.overflowing;
        shown.too_wide_at_reference = outcome.too_wide_at_reference;
        shown.overflow_max_px = outcome.overflow_max_px;
        shown.drift_histogram = outcome.drift_histogram;
        for (const LabelOutcome& label : outcome.labels) shown.moved += label.reason ? 1 : 0;
        for (const LabelOutcome* label : labels_to_show(outcome, pictures_per_pass)) {
          ShownLabel& entry = shown.shown.emplace_back();
          entry.label = label->label;
          entry.reason = *label->reason;
          entry.sentence = explain(entry.reason, pass);
          entry.reference_rows = texts_of(references.layouts()[label->label]);
          entry.zoomed_rows = texts_of(label->zoomed);
          entry.picture = picture_name(*job.variant, job.hinting, pass, label->label);
          const Picture picture = pictures->draw(corpus[label->label], pass,
                                                 entry.reason.change.row, options.picture_scale);
          entry.picture_width = picture.width / picture.scale;
          entry.picture_height = picture.height / picture.scale;
          const std::string file = "pictures/" + entry.picture;
          write_png(picture, dir->staged(file), dir->shown(file));
        }
        progress.step(title + pass_name(pass));
      }
    }
    csv.close();
  };
  const auto run_job_caught = [&](Job& job) {
    try {
      run_job(job);
    } catch (const OutputError&) {
      job.error = std::current_exception();
      stop = true;
    }
  };
  // The longest jobs start first so that no thread is left with one alone at the end: whole-pixel
  // placement asks FreeType for hinted advances at every size, the bulk of the whole run.
  std::vector<size_t> start_order(jobs.size());
  for (size_t j = 0; j < jobs.size(); ++j) start_order[j] = j;
  std::stable_partition(start_order.begin(), start_order.end(),
                        [&](size_t j) { return !jobs[j].variant->settings.subpixel_placement; });
  std::atomic<size_t> next_job = 0;
  const auto worker = [&] {
    for (size_t j; (j = next_job++) < jobs.size();) run_job_caught(jobs[start_order[j]]);
  };
  const size_t threads =
      std::clamp<size_t>(std::thread::hardware_concurrency(), 1, jobs.size());
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) helpers.emplace_back(worker);
  worker();
  for (std::thread& helper : helpers) helper.join();

  progress.show("writing the page");
  ReportFile csv(dir->staged("labels.csv"), dir->shown("labels.csv"));
  csv.write(csv_header());
  std::string chunk(size_t{1} << 20, '\0');
  for (Job& job : jobs) {
    if (job.error) std::rethrow_exception(job.error);
    std::ifstream part(job.csv_part, std::ios::binary);
    while (part.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || part.gcount()) {
      csv.write(std::string_view(chunk.data(), static_cast<size_t>(part.gcount())));
    }
    part.close();
    std::remove(job.csv_part.c_str());
    summary.modes.push_back(std::move(job.summary));
  }
  csv.close();

  ReportFile json(dir->staged("summary.json"), dir->shown("summary.json"));
  json.write(summary_json(summary));
  json.close();
  ReportFile markdown(dir->staged("experiment.md"), dir->shown("experiment.md"));
  markdown.write(experiment_markdown(summary));
  markdown.close();
  ReportFile page(dir->staged("index.html"), dir->shown("index.html"));
  page.write(index_html(summary, corpus));
  page.close();
  dir->commit();
  progress.finish();
}

}  // namespace

}  // namespace text_export_spike::explore
