#include "text_export_explore/program.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "text/engine.h"
#include "text_export_explore/csv.h"
#include "text_export_explore/fonts.h"
#include "text_export_explore/json.h"
#include "text_export_explore/label_file.h"
#include "text_export_explore/markdown.h"
#include "text_export_explore/measure.h"
#include "text_export_explore/options.h"
#include "text_export_explore/output.h"
#include "text_export_explore/page.h"
#include "text_export_explore/peer.h"
#include "text_export_explore/peers.h"
#include "text_export_explore/picture.h"
#include "text_export_explore/results_db.h"
#include "text_export_explore/summary.h"
#include "text_export_spike/corpus.h"
#include "text_export_spike/label_set.h"
#include "text_export_spike/sweep.h"
#include "writing.h"

namespace text_export_spike::explore {
namespace {

// A one-line bar on standard error, redrawn in place; only for a person watching a terminal.
// Units running side by side report to it: the passes done, the label-passes measured (a pass is
// measured a range of labels at a time, so they move before the passes do) and the time left at
// the rate so far.
class Progress {
 public:
  Progress(bool enabled, size_t passes, size_t labels)
      : enabled_(enabled), passes_(passes), label_passes_(uint64_t{passes} * labels) {}
  ~Progress() { finish(); }

  // `label_passes` more measured; `what` names the work.
  void advance(uint64_t label_passes, const std::string& what) {
    std::lock_guard lock(mutex_);
    label_passes_done_ += label_passes;
    draw(what);
  }
  // One more pass done.
  void step(const std::string& what) {
    std::lock_guard lock(mutex_);
    ++passes_done_;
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
  // The share of the work done: label-passes, or passes when there are no labels.
  double done() const {
    if (label_passes_ > 0) {
      return static_cast<double>(std::min(label_passes_done_, label_passes_)) /
             static_cast<double>(label_passes_);
    }
    return passes_
               ? static_cast<double>(std::min(passes_done_, passes_)) / static_cast<double>(passes_)
               : 1.0;
  }
  std::string time_left() const {
    const double done = this->done();
    if (done <= 0.0) return "time left unknown";
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const auto left = static_cast<uint64_t>(elapsed * (1.0 - done) / done + 0.5);
    if (left < 60) return std::to_string(left) + " s left";
    if (left < 3600)
      return std::to_string(left / 60) + " min " + std::to_string(left % 60) + " s left";
    return std::to_string(left / 3600) + " h " + std::to_string(left / 60 % 60) + " min left";
  }
  void draw(const std::string& what) {
    if (!enabled_) return;
    constexpr size_t kWidth = 30;
    const auto filled = static_cast<size_t>(done() * kWidth);
    const std::string line =
        "\r\033[K[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
        std::to_string(passes_done_) + "/" + std::to_string(passes_) + " passes \u00B7 " +
        detail::group_digits(label_passes_done_) + "/" + detail::group_digits(label_passes_) +
        " label-passes \u00B7 " + time_left() + "  " + what;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  std::mutex mutex_;
  bool enabled_;
  size_t passes_;
  uint64_t label_passes_;
  size_t passes_done_ = 0;
  uint64_t label_passes_done_ = 0;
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

// One job's lines of labels.csv for one pass, put together in job and pass order at the end. Held
// in memory while small: a default run's parts are never written twice. A part that grows past
// kCsvSpill goes to a staged file of its own, so memory stays bounded however many lines it has.
class CsvPart {
 public:
  static constexpr size_t kCsvSpill = size_t{256} << 10;

  CsvPart(std::string path, std::string shown) : path_(std::move(path)), shown_(std::move(shown)) {}

  // Where lines go; spill() after adding some.
  std::string& buffer() { return text_; }
  void spill() {
    if (text_.size() < kCsvSpill) return;
    if (!file_) file_.emplace(path_, shown_);
    file_->write(text_);
    text_.clear();
  }
  // Appends the part to `csv` and removes its staged file.
  void copy_to(ReportFile& csv) {
    if (file_) {
      file_->close();
      file_.reset();
      std::ifstream part(path_, std::ios::binary);
      std::string chunk(size_t{1} << 20, '\0');
      while (part.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || part.gcount()) {
        csv.write(std::string_view(chunk.data(), static_cast<size_t>(part.gcount())));
      }
      part.close();
      std::remove(path_.c_str());
    }
    csv.write(text_);
    std::string().swap(text_);
  }

 private:
  std::string path_;
  std::string shown_;
  std::string text_;
  std::optional<ReportFile> file_;
};

// One variant in one hinting mode, as the report shows it: its lines of labels.csv and its
// summary, a part and an entry per pass.
struct Job {
  const Variant* variant;
  Hinting hinting;
  std::vector<CsvPart> csv_parts;
  ModeSummary summary;
  OurReference reference;  // its wrapped labels' reference rows, kept for the peers only
};

// What one engine measures: variants in one hinting mode, each reported for its jobs. With
// sub-pixel placement hinting changes glyph images only, never positions, so one measurement
// serves both modes. Units share nothing, so they run side by side.
struct Unit {
  Hinting hinting;
  struct Member {
    const Variant* variant;
    std::vector<Job*> jobs;  // the job in the unit's hinting mode first
  };
  std::vector<Member> members;
};

// A job's pass, measured: its pictures are drawn by whichever core is free.
struct PictureTask {
  Job* job;
  size_t pass;
};

// What every unit and picture reads, and the flag that stops the others when one fails.
struct RunContext {
  const ExploreOptions& options;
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
};

std::vector<Job> plan_jobs(const ReportDirectory& dir, size_t passes) {
  std::vector<Job> jobs;
  for (const Variant& variant : kVariants) {
    for (Hinting hinting : kHintingModes) {
      Job& job = jobs.emplace_back(Job{&variant, hinting, {}, {}, {}});
      for (size_t p = 0; p < passes; ++p) {
        const std::string name =
            "labels-" + std::to_string(jobs.size() - 1) + "-" + std::to_string(p) + ".csv";
        job.csv_parts.emplace_back(dir.staged(name), dir.shown("labels.csv"));
      }
      job.summary.variant = &variant;
      job.summary.hinting = hinting;
      job.summary.passes.resize(passes);
    }
  }
  return jobs;
}

// Whole-pixel variants: a unit per hinting mode, as their advances differ. Sub-pixel variants
// that round widths alike lay out the same rows alone for reused breaks and share shaping, so
// each such group is one unit on one engine. The units reporting most jobs start first.
std::vector<Unit> plan_units(std::vector<Job>& jobs) {
  std::vector<Unit> units;
  std::array<size_t, 2> rounding_groups{SIZE_MAX, SIZE_MAX};  // index into units
  for (Job& job : jobs) {
    const EngineSettings& settings = job.variant->settings;
    if (!settings.subpixel_placement) {
      units.push_back(Unit{job.hinting, {{job.variant, {&job}}}});
      continue;
    }
    size_t& group = rounding_groups[settings.round_output_to_gui];
    if (group == SIZE_MAX) {
      group = units.size();
      units.push_back(Unit{job.hinting, {}});
    }
    std::vector<Unit::Member>& members = units[group].members;
    if (members.empty() || members.back().variant != job.variant) {
      members.push_back({job.variant, {}});
    }
    members.back().jobs.push_back(&job);
  }
  const auto jobs_of = [](const Unit& unit) {
    size_t count = 0;
    for (const Unit::Member& m : unit.members) count += m.jobs.size();
    return count;
  };
  std::stable_sort(units.begin(), units.end(),
                   [&](const Unit& a, const Unit& b) { return jobs_of(a) > jobs_of(b); });
  return units;
}

// The pass as the page and summary.json show it; its moved labels with the tightest margins get
// a picture each, beside their reference rows laid out again.
PassSummary summarize(const PassOutcome& outcome, const std::vector<Label>& corpus,
                      Layouter& reference, size_t pictures) {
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
    entry.reference_rows = texts_of(reference.lay(corpus[label->label], 1.0f, 1.0f));
    entry.zoomed_rows = texts_of(label->zoomed);
    entry.vertical_drift_px = label->vertical_drift_px.value_or(0.0);
  }
  return shown;
}

// A unit measures its passes a range of labels at a time: a range's paragraphs, layouts and
// reference rows stay in the engine's caches from its first pass to its last, and only one
// range's reference rows are held, however many labels there are.
constexpr size_t kRangeLabels = 4096;

// A unit's engine makes each label's layout at a pass a few times in a row, then rarely again:
// a small layout cache keeps what is asked for again, and a large one mostly fresh memory, each
// page of it a fault. About 3 KiB a label of a range holds what is asked for again (at 8 MiB a
// default run spent a tenth of its time in page faults); the cache still grows where layouts
// come back after leaving.
LayoutCacheBudget unit_layouts(size_t labels) {
  const size_t first = std::clamp<size_t>(std::min(labels, kRangeLabels) * (size_t{3} << 10),
                                          size_t{1} << 20, size_t{8} << 20);
  return {first, size_t{64} << 20};
}

// One variant of a unit: its Layouter (on the unit's shared engine), the reference side of the
// range being measured, and each pass's outcome so far.
struct MemberRun {
  const Variant* variant;
  std::vector<Job*> jobs;
  std::unique_ptr<Layouter> sweep;
  std::unique_ptr<ReferenceSide> references;
  struct PassRun {
    PassOutcome outcome;
    TightestMoved moved;
  };
  std::vector<PassRun> passes;  // pixel ratio outer, zoom inner: the pass ids
};

std::string job_title(const Job& job) {
  return std::string(job.variant->name) + " · hinting " + std::string(to_string(job.hinting)) +
         " · ";
}

// Measures a unit's passes; each job's pass, once measured, becomes a picture task.
void measure_unit(Unit& unit, RunContext& run, std::vector<PictureTask>& pictures) {
  std::vector<Pass> passes;
  for (float pixel_ratio : run.options.pixel_ratios) {
    for (float zoom : run.options.zooms) passes.push_back(Pass{zoom, pixel_ratio});
  }
  std::vector<MemberRun> members;
  for (const Unit::Member& member : unit.members) {
    MemberRun& m = members.emplace_back();
    m.variant = member.variant;
    m.jobs = member.jobs;
    const EngineSettings& settings = member.variant->settings;
    // One engine for the whole unit: a paragraph is shaped once, and the pass at zoom 1 and ratio
    // 1 finds the reference layouts in its cache.
    m.sweep = members.size() == 1 ? std::make_unique<Layouter>(unit.hinting, settings, run.fonts,
                                                               unit_layouts(run.corpus.size()))
                                  : std::make_unique<Layouter>(*members.front().sweep, settings);
    if (!run.options.peers.empty()) {
      for (Job* job : m.jobs) {
        job->reference.variant = job->variant;
        job->reference.hinting = job->hinting;
      }
    }
    for (const Pass& pass : passes) {
      MemberRun::PassRun& p = m.passes.emplace_back(
          MemberRun::PassRun{{}, TightestMoved(run.pictures_per_pass, pass.zoom)});
      p.outcome.pass = pass;
    }
  }

  const bool write_csv = !run.csv_texts.empty();
  std::array<std::string, kHintingModes.size()> prefixes;
  std::string line;
  for (size_t first = 0; first < run.corpus.size(); first += kRangeLabels) {
    const size_t end = std::min(run.corpus.size(), first + kRangeLabels);
    // The members share one engine; the ranges before this one are not asked for again.
    if (first > 0) members.front().sweep->engine().forget_texts();
    for (MemberRun& m : members) {
      m.references = std::make_unique<ReferenceSide>(run.corpus, *m.sweep, first, end);
      if (run.options.peers.empty()) continue;
      for (Job* job : m.jobs) {
        for (size_t i = first; i < end; ++i) {
          if (run.corpus[i].wrap_width)
            job->reference.rows.push_back(texts_of(m.references->rows(i)));
        }
      }
    }
    for (size_t pass_id = 0; pass_id < passes.size(); ++pass_id) {
      for (MemberRun& m : members) {
        if (run.stop) return;
        const EngineSettings& settings = m.variant->settings;
        const bool slack = settings.round_output_to_gui || settings.exact_wrap_limit;
        MemberRun::PassRun& p = m.passes[pass_id];
        for (size_t j = 0; j < m.jobs.size(); ++j) {
          prefixes[j] = csv_line_prefix(*m.variant, m.jobs[j]->hinting, p.outcome.pass);
        }
        // Each label's outcome goes to the files as the pass measures it, its line formatted once
        // for every mode it is reported in; only the moved labels a picture may show are kept.
        continue_explore_pass(
            p.outcome, run.corpus, *m.references, *m.sweep, slack, [&](LabelOutcome&& label) {
              for (const Job* job : m.jobs) {
                run.db.add_label(*m.variant, job->hinting, pass_id, p.outcome.pass, label);
              }
              if (write_csv) {
                line.clear();
                append_csv_line(line, "", p.outcome.pass, label, run.corpus, run.csv_texts);
                for (size_t j = 0; j < m.jobs.size(); ++j) {
                  CsvPart& part = m.jobs[j]->csv_parts[pass_id];
                  part.buffer().append(prefixes[j]).append(line);
                  part.spill();
                }
              }
              p.moved.offer(std::move(label));
            });
        for (const Job* job : m.jobs) {
          run.progress.advance(end - first, job_title(*job) + pass_name(p.outcome.pass));
        }
      }
    }
  }
  for (MemberRun& m : members) m.references.reset();

  for (size_t pass_id = 0; pass_id < passes.size(); ++pass_id) {
    for (MemberRun& m : members) {
      MemberRun::PassRun& p = m.passes[pass_id];
      PassOutcome& outcome = p.outcome;
      outcome.labels = p.moved.take();
      // The pass as every job of the member shows it; each job draws its own pictures.
      PassSummary summary = summarize(outcome, run.corpus, *m.sweep, run.pictures_per_pass);
      summary.moved = p.moved.moved();
      if (run.fonts.size() > 1) {
        for (ShownLabel& entry : summary.shown) {
          entry.font_runs = font_runs(*m.sweep, run.corpus[entry.label]);
        }
      }
      for (Job* job : m.jobs) {
        run.db.add_totals(*m.variant, job->hinting, pass_id, outcome);
        const PassSummary& shown = job->summary.passes[pass_id] = summary;
        if (!shown.shown.empty()) pictures.push_back(PictureTask{job, pass_id});
        run.progress.step(job_title(*job) + pass_name(outcome.pass));
      }
    }
  }
}

// Draws pictures on a core's own engines, one per hinting mode: every variant's layouts are keyed
// on its options, so one engine lays them all out and renders each glyph image once for them.
class PictureDrawer {
 public:
  explicit PictureDrawer(const RunContext& run) : run_(run) {}

  void draw(const PictureTask& task) {
    Job& job = *task.job;
    Layouter& layouter = layouter_for(job);
    PictureMaker pictures(layouter, layouter, job.variant->settings);
    PassSummary& pass = job.summary.passes[task.pass];
    for (ShownLabel& entry : pass.shown) {
      entry.picture = picture_name(*job.variant, job.hinting, pass.pass, entry.label);
      const Picture picture = pictures.draw(run_.corpus[entry.label], pass.pass,
                                            entry.reason.change.row, run_.options.picture_scale);
      entry.picture_width = picture.width;
      entry.picture_height = picture.height;
      const std::string file = "pictures/" + entry.picture;
      write_png(picture, run_.dir.staged(file), run_.dir.shown(file));
    }
  }

 private:
  Layouter& layouter_for(const Job& job) {
    const size_t mode = job.hinting == Hinting::On ? 1 : 0;
    const size_t variant = static_cast<size_t>(job.variant - kVariants.data());
    std::unique_ptr<Layouter>& layouter = layouters_[mode][variant];
    if (!layouter) {
      std::unique_ptr<Layouter>& engine = engines_[mode];
      if (!engine) {
        engine = std::make_unique<Layouter>(job.hinting, EngineSettings{}, run_.fonts,
                                            unit_layouts(run_.corpus.size()));
      }
      layouter = std::make_unique<Layouter>(*engine, job.variant->settings);
    }
    return *layouter;
  }

  const RunContext& run_;
  std::array<std::unique_ptr<Layouter>, kHintingModes.size()> engines_;
  std::array<std::array<std::unique_ptr<Layouter>, kVariants.size()>, kHintingModes.size()>
      layouters_;
};

// The cores take units first, then the pictures of the passes measured so far; the first failure
// stops the others and is kept. Each core draws one hinting mode's pictures while there are any,
// so each glyph image is rendered by one engine.
void measure_units(std::vector<Unit>& units, RunContext& run) {
  std::mutex mutex;
  std::condition_variable changed;
  size_t next_unit = 0;
  size_t units_running = 0;
  std::array<std::deque<PictureTask>, kHintingModes.size()> pictures;  // by hinting mode
  const auto failed = [&] {
    std::lock_guard lock(run.error_mutex);
    if (!run.error) run.error = std::current_exception();
    run.stop = true;
  };
  const auto worker = [&](size_t mode) {
    PictureDrawer drawer(run);
    std::unique_lock lock(mutex);
    while (!run.stop) {
      std::deque<PictureTask>* queue = &pictures[mode];
      if (queue->empty()) queue = &pictures[1 - mode];
      if (next_unit < units.size()) {
        Unit& unit = units[next_unit++];
        ++units_running;
        lock.unlock();
        std::vector<PictureTask> measured;
        try {
          measure_unit(unit, run, measured);
        } catch (const OutputError&) {
          failed();
        }
        lock.lock();
        --units_running;
        for (const PictureTask& task : measured) {
          pictures[task.job->hinting == Hinting::On ? 1 : 0].push_back(task);
        }
        changed.notify_all();
      } else if (!queue->empty()) {
        const PictureTask task = queue->front();
        queue->pop_front();
        lock.unlock();
        try {
          drawer.draw(task);
          run.progress.show(job_title(*task.job) +
                            pass_name(task.job->summary.passes[task.pass].pass) + " · pictures");
        } catch (const OutputError&) {
          failed();
        }
        lock.lock();
      } else if (units_running == 0) {
        break;
      } else {
        changed.wait(lock);
      }
    }
    changed.notify_all();
  };
  const size_t threads = std::max<size_t>(std::thread::hardware_concurrency(), 1);
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) helpers.emplace_back(worker, t % kHintingModes.size());
  worker(0);
  for (std::thread& helper : helpers) helper.join();
  if (run.error) std::rethrow_exception(run.error);
}

// The summary takes each job's passes and its reference rows.
void gather_summaries(std::vector<Job>& jobs, ExploreSummary& summary) {
  for (Job& job : jobs) {
    summary.modes.push_back(std::move(job.summary));
    if (!job.reference.rows.empty()) summary.our_references.push_back(std::move(job.reference));
  }
}

// labels.csv from the jobs' parts, in job and pass order.
void write_labels_csv(std::vector<Job>& jobs, const ReportDirectory& dir) {
  ReportFile csv(dir.staged("labels.csv"), dir.shown("labels.csv"));
  csv.write(csv_header());
  for (Job& job : jobs) {
    for (CsvPart& part : job.csv_parts) part.copy_to(csv);
  }
  csv.close();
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
  for (const std::string& name : options.peers) {
    std::unique_ptr<Peer> peer;
    const std::chrono::seconds timeout(options.peer_timeout_seconds);
    if (name == "pango") {
      peer = make_pango_peer({.fonts = fonts});
    } else if (name == "chromium") {
      peer = make_chromium_peer({.program = options.chromium, .timeout = timeout, .fonts = fonts});
    } else if (name == "firefox") {
      peer = make_firefox_peer({.program = options.firefox, .timeout = timeout, .fonts = fonts});
    } else {
      peer = make_webkit_peer({.program = options.webkit, .timeout = timeout, .fonts = fonts});
    }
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

void write_report(const ExploreOptions& options, const std::vector<Label>& corpus,
                  const RunFonts& fonts) {
  const std::unique_ptr<ReportDirectory> dir = ReportDirectory::open(options.out);
  const size_t passes_per_job = options.zooms.size() * options.pixel_ratios.size();
  std::vector<Job> jobs = plan_jobs(*dir, passes_per_job);
  Progress progress(!options.quiet && ::isatty(STDERR_FILENO), jobs.size() * passes_per_job,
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
  RunContext run{
      options,  corpus,
      *dir,     summary.labels_csv ? csv_text_fields(corpus) : std::vector<std::string>{},
      db,       pictures_per_pass(options, jobs.size()),
      progress, fonts.chain()};
  std::vector<Unit> units = plan_units(jobs);
  measure_units(units, run);

  progress.show("writing the page");
  summary.scene = options.scene.value_or("");
  summary.label_file = options.labels.value_or("");
  summary.labels = corpus.size();
  summary.wrapped = wrapped_count(corpus);
  gather_summaries(jobs, summary);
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
    write_file(*dir, "peers.csv", peers_csv(summary, corpus));
    write_file(*dir, "peer_agreement.csv", peer_agreement_csv(summary, corpus));
  }
  db.finish();
  write_file(*dir, "summary.json", summary_json(summary));
  write_file(*dir, "experiment.md", experiment_markdown(summary));
  write_file(*dir, "index.html", index_html(summary, corpus));
  if (csv_writer.joinable()) csv_writer.join();
  if (csv_error) std::rethrow_exception(csv_error);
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
  // So do fonts: read once for the run, and each read as a font by one engine here, which stops
  // the program with the font's name when it is none (or the collection lacks the face).
  const RunFonts fonts(options.fonts);
  if (!options.fonts.empty()) Layouter(Hinting::Off, EngineSettings{}, fonts.chain());
  try {
    write_report(options, corpus, fonts);
  } catch (const OutputError& error) {
    return fail(error.message(), error.status());
  }
  return 0;
}

}  // namespace text_export_spike::explore
