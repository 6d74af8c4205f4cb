#include "text_export_explore/program.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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
    const std::string line = "\r\033[K[" + std::string(filled, '#') +
                             std::string(kWidth - filled, '.') + "] " + std::to_string(done_) +
                             "/" + std::to_string(total_) + " passes \u00B7 " +
                             detail::group_digits(uint64_t{done_} * labels_) + "/" +
                             detail::group_digits(uint64_t{total_} * labels_) +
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

// One variant in one hinting mode, as the report shows it: its lines of labels.csv and its
// summary.
struct Job {
  const Variant* variant;
  Hinting hinting;
  std::string csv_part;  // its lines of labels.csv, staged apart: memory stays bounded
  ModeSummary summary;
  OurReference reference;  // its wrapped labels' reference rows, kept for the peers only
  std::exception_ptr error;
};

// What one engine measures: variants in one hinting mode, each reported for its jobs. With
// sub-pixel placement hinting changes glyph images only, never positions, so one measurement
// serves both modes and each mode draws its pictures with its own glyph images. Units share
// nothing, so they run side by side and are put together in order.
struct Unit {
  Hinting hinting;
  struct Member {
    const Variant* variant;
    std::vector<Job*> jobs;  // the job in the unit's hinting mode first
  };
  std::vector<Member> members;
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
  std::span<const LayouterFont> fonts;
  std::atomic<bool> stop = false;
};

std::vector<Job> plan_jobs(const ReportDirectory& dir) {
  std::vector<Job> jobs;
  for (const Variant& variant : kVariants) {
    for (Hinting hinting : kHintingModes) {
      jobs.push_back(Job{&variant,
                         hinting,
                         dir.staged("labels-" + std::to_string(jobs.size()) + ".csv"),
                         {},
                         {},
                         {}});
    }
  }
  return jobs;
}

// Whole-pixel variants: a unit per hinting mode, as their advances differ. Sub-pixel variants
// that round widths alike lay out the same rows alone for reused breaks and share shaping, so
// each such group is one unit on one engine; two groups keep both cores busy.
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
  return units;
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

// A unit's engine makes each label's layout at a pass a few times in a row, then rarely again:
// a small layout cache keeps what is asked for again, and a large one mostly fresh memory (a
// default run's page faults halve; at 10^5 labels the peak memory).
constexpr LayoutCacheBudget kUnitLayouts{size_t{8} << 20, size_t{64} << 20};

// What one job of a unit keeps while the unit runs.
struct JobOutput {
  Job& job;
  PictureMaker pictures;
  std::string title;
  std::optional<ReportFile> csv;  // absent when labels.csv is not written
};

// One variant of a unit: its Layouters (on the unit's shared engines), its reference side and its
// jobs' outputs.
struct MemberRun {
  const Variant* variant;
  std::unique_ptr<Layouter> sweep;
  std::unique_ptr<Layouter> other_mode;  // for the pictures of the other hinting mode, if reported
  std::unique_ptr<ReferenceSide> references;
  std::vector<std::unique_ptr<JobOutput>> outputs;
};

void measure_unit(Unit& unit, RunContext& run) {
  std::vector<MemberRun> members;
  for (const Unit::Member& member : unit.members) {
    MemberRun& m = members.emplace_back();
    m.variant = member.variant;
    const EngineSettings& settings = member.variant->settings;
    // One engine per hinting mode for the whole unit: a paragraph is shaped once, and the pass at
    // zoom 1 and ratio 1 finds the reference layouts in its cache.
    m.sweep = members.size() == 1
                  ? std::make_unique<Layouter>(unit.hinting, settings, run.fonts, kUnitLayouts)
                  : std::make_unique<Layouter>(*members.front().sweep, settings);
    m.references = std::make_unique<ReferenceSide>(run.corpus, *m.sweep);
    for (Job* job : member.jobs) {
      job->summary.variant = job->variant;
      job->summary.hinting = job->hinting;
      if (!run.options.peers.empty()) {
        job->reference.variant = job->variant;
        job->reference.hinting = job->hinting;
        for (size_t i = 0; i < run.corpus.size(); ++i) {
          if (run.corpus[i].wrap_width) {
            job->reference.rows.push_back(texts_of(m.references->layouts()[i]));
          }
        }
      }
      Layouter* drawing = m.sweep.get();
      if (job->hinting != unit.hinting) {
        m.other_mode =
            &m == &members.front()
                ? std::make_unique<Layouter>(job->hinting, settings, run.fonts, kUnitLayouts)
                : std::make_unique<Layouter>(*members.front().other_mode, settings);
        drawing = m.other_mode.get();
      }
      // The measuring engine draws its own mode's pictures: the layouts a pass has just measured
      // are one cache lookup away. The other mode lays its pictured labels out again.
      JobOutput& output =
          *m.outputs.emplace_back(new JobOutput{*job, PictureMaker(*drawing, *drawing, settings),
                                                std::string(job->variant->name) + " · hinting " +
                                                    std::string(to_string(job->hinting)) + " · ",
                                                std::nullopt});
      if (!run.csv_texts.empty()) output.csv.emplace(job->csv_part, run.dir.shown("labels.csv"));
    }
  }
  const bool write_csv = !run.csv_texts.empty();
  std::array<std::string, kHintingModes.size()> prefixes, lines;
  std::string line;
  size_t pass_id = 0;
  for (float pixel_ratio : run.options.pixel_ratios) {
    for (float zoom : run.options.zooms) {
      const Pass pass{zoom, pixel_ratio};
      for (MemberRun& m : members) {
        if (run.stop) return;
        const EngineSettings& settings = m.variant->settings;
        const bool slack = settings.round_output_to_gui || settings.exact_wrap_limit;
        for (size_t o = 0; o < m.outputs.size(); ++o) {
          prefixes[o] = csv_line_prefix(*m.variant, m.outputs[o]->job.hinting, pass);
          lines[o].clear();
        }
        // Each label's outcome goes to the files as the pass measures it, its line formatted once
        // for every mode it is reported in; only the moved labels a picture may show are kept.
        TightestMoved moved(run.pictures_per_pass, zoom);
        PassOutcome outcome = run_explore_pass(
            run.corpus, *m.references, *m.sweep, pass, slack, [&](LabelOutcome&& label) {
              for (const std::unique_ptr<JobOutput>& output : m.outputs) {
                run.db.add_label(*m.variant, output->job.hinting, pass_id, pass, label);
              }
              if (write_csv) {
                line.clear();
                append_csv_line(line, "", pass, label, run.corpus, run.csv_texts);
                for (size_t o = 0; o < m.outputs.size(); ++o) {
                  lines[o].append(prefixes[o]).append(line);
                  if (lines[o].size() >= kCsvChunk) {
                    m.outputs[o]->csv->write(lines[o]);
                    lines[o].clear();
                  }
                }
              }
              moved.offer(std::move(label));
            });
        for (size_t o = 0; o < m.outputs.size(); ++o) {
          if (write_csv) m.outputs[o]->csv->write(lines[o]);
          run.db.add_totals(*m.variant, m.outputs[o]->job.hinting, pass_id, outcome);
        }
        outcome.labels = moved.take();
        for (const std::unique_ptr<JobOutput>& output : m.outputs) {
          PassSummary& shown = output->job.summary.passes.emplace_back(
              summarize(outcome, *m.references, run.pictures_per_pass));
          shown.moved = moved.moved();
          if (run.fonts.size() > 1) {
            for (ShownLabel& entry : shown.shown) {
              entry.font_runs = font_runs(*m.sweep, run.corpus[entry.label]);
            }
          }
          draw_pictures(shown, output->job, output->pictures, run);
          run.progress.step(output->title + pass_name(pass));
        }
      }
      ++pass_id;
    }
  }
  for (MemberRun& m : members) {
    for (const std::unique_ptr<JobOutput>& output : m.outputs) {
      if (output->csv) output->csv->close();
    }
  }
}

// The units on every core; the first failure stops the others and is kept with its job.
void measure_units(std::vector<Unit>& units, RunContext& run) {
  // The longest units start first so that no thread is left with one alone at the end: whole-pixel
  // placement asks FreeType for hinted advances at every size, the bulk of the whole run.
  std::vector<size_t> start_order(units.size());
  for (size_t u = 0; u < units.size(); ++u) start_order[u] = u;
  std::stable_partition(start_order.begin(), start_order.end(), [&](size_t u) {
    return !units[u].members.front().variant->settings.subpixel_placement;
  });
  std::atomic<size_t> next_unit = 0;
  const auto worker = [&] {
    for (size_t u; (u = next_unit++) < units.size();) {
      Unit& unit = units[start_order[u]];
      try {
        measure_unit(unit, run);
      } catch (const OutputError&) {
        unit.members.front().jobs.front()->error = std::current_exception();
        run.stop = true;
      }
    }
  };
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, units.size());
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) helpers.emplace_back(worker);
  worker();
  for (std::thread& helper : helpers) helper.join();
}

// labels.csv from the jobs' parts, in job order; the summary takes each job's passes.
void gather_jobs(std::vector<Job>& jobs, const ReportDirectory& dir, ExploreSummary& summary) {
  for (Job& job : jobs) {
    if (job.error) std::rethrow_exception(job.error);
    summary.modes.push_back(std::move(job.summary));
    if (!job.reference.rows.empty()) summary.our_references.push_back(std::move(job.reference));
  }
  if (!summary.labels_csv) return;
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
    if (name == "pango") {
      peer = make_pango_peer({.fonts = fonts});
    } else {
      peer = make_chromium_peer(
          ChromiumSettings{.program = options.chromium,
                           .timeout = std::chrono::seconds(options.peer_timeout_seconds),
                           .fonts = fonts});
    }
    progress.show(name + " · laying the labels out");
    summary.peers.push_back(measure_peer(*peer, corpus, summary.our_references, options.zooms,
                                         options.pixel_ratios, [&](float ratio) {
                                           progress.show(name + " · dpr " +
                                                         format_pixel_ratio(ratio) + " done");
                                         }));
  }
}

void write_report(const ExploreOptions& options, const std::vector<Label>& corpus,
                  const RunFonts& fonts) {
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
  gather_jobs(jobs, *dir, summary);
  db.finish();
  if (!options.peers.empty()) {
    measure_peers(options, corpus, fonts.chain(), summary, progress);
    write_file(*dir, "peers.csv", peers_csv(summary, corpus));
    write_file(*dir, "peer_agreement.csv", peer_agreement_csv(summary, corpus));
  }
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
