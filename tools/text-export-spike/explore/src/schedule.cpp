#include "text_export_explore/schedule.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>

#include "text/engine.h"
#include "text/layout.h"
#include "text_export_explore/corpus.h"
#include "text_export_explore/explain.h"
#include "text_export_explore/measure.h"
#include "text_export_explore/picture.h"
#include "text_export_explore/png.h"
#include "text_export_explore/report_files.h"
#include "text_export_spike/sweep.h"

namespace text_export_spike::explore {
namespace {

std::vector<std::string> texts_of(const std::vector<Row>& rows) {
  std::vector<std::string> texts;
  for (const Row& row : rows) texts.push_back(row.text);
  return texts;
}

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
// a picture each, beside their reference rows laid out again, once, and (`with_fonts`) the fonts
// that layout took.
PassSummary summarize(const PassOutcome& outcome, const std::vector<Label>& corpus,
                      Layouter& reference, size_t pictures, bool with_fonts) {
  PassSummary shown{outcome, {}};
  for (const LabelOutcome* label : labels_to_show(outcome, pictures)) {
    ShownLabel& entry = shown.shown.emplace_back();
    entry.label = label->label;
    entry.reason = *label->reason;
    entry.sentence = explain(entry.reason, outcome.pass);
    const tamsel::text::Layout& layout = reference.lay_view(corpus[label->label], 1.0f, 1.0f);
    for (const tamsel::text::LayoutRow& row : layout.rows)
      entry.reference_rows.emplace_back(row.text);
    if (with_fonts) entry.font_runs = font_runs(layout, reference.engine());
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
  bool finds_missing = false;   // the one member that names the labels holding missing characters
};

// Each member of `unit` on the unit's one engine, with an outcome per pass.
std::vector<MemberRun> start_members(const Unit& unit, const RunContext& run,
                                     const std::vector<Pass>& passes) {
  std::vector<MemberRun> members;
  for (const Unit::Member& member : unit.members) {
    MemberRun& m = members.emplace_back();
    m.variant = member.variant;
    m.jobs = member.jobs;
    m.finds_missing = is_measured(*member.variant) && unit.hinting == Hinting::Off;
    const EngineSettings& settings = member.variant->settings;
    // One engine for the whole unit: a paragraph is shaped once, and the pass at zoom 1 and ratio
    // 1 finds the reference layouts in its cache.
    m.sweep = members.size() == 1 ? std::make_unique<Layouter>(unit.hinting, settings, run.fonts,
                                                               unit_layouts(run.corpus.size()))
                                  : std::make_unique<Layouter>(*members.front().sweep, settings);
    for (const Pass& pass : passes) {
      MemberRun::PassRun& p = m.passes.emplace_back(
          MemberRun::PassRun{{}, TightestMoved(run.pictures_per_pass, pass.zoom)});
      p.outcome.pass = pass;
    }
  }
  return members;
}

// Corpus label `label` when it holds characters no font has, as its reference layout, just made
// by `layouter`, counts them: one cache lookup, where a layout of its own would cost a label's
// layout again.
void note_missing(RunContext& run, Layouter& layouter, size_t label) {
  const tamsel::text::Layout& layout = layouter.lay_view(run.corpus[label], 1.0f, 1.0f);
  if (layout.missing_characters() == 0) return;
  const std::span<const char32_t> first = layout.first_missing();
  run.missing.push_back(MissingInLabel{label, layout.missing_characters(),
                                       std::u32string(first.begin(), first.end())});
}

// The member's reference side for labels [first, end).
void start_range(MemberRun& m, RunContext& run, size_t first, size_t end) {
  m.references = std::make_unique<ReferenceSide>(
      run.corpus, *m.sweep, first, end,
      m.finds_missing
          ? std::function<void(size_t)>([&](size_t i) { note_missing(run, *m.sweep, i); })
          : std::function<void(size_t)>());
}

// The member's pass `pass_id` over its reference side's range. Each label's outcome goes to the
// files as the pass measures it, its line formatted once for every mode it is reported in; only
// the moved labels a picture may show are kept.
void measure_range_pass(MemberRun& m, size_t pass_id, RunContext& run, std::string& line) {
  const EngineSettings& settings = m.variant->settings;
  const bool slack = settings.round_output_to_gui || settings.exact_wrap_limit;
  MemberRun::PassRun& p = m.passes[pass_id];
  const bool write_csv = !run.csv_texts.empty();
  std::array<std::string, kHintingModes.size()> prefixes;
  for (size_t j = 0; j < m.jobs.size(); ++j) {
    prefixes[j] = csv_line_prefix(*m.variant, m.jobs[j]->hinting, p.outcome.pass);
  }
  continue_explore_pass(
      p.outcome, run.corpus, *m.references, *m.sweep, slack, [&](LabelOutcome&& label) {
        for (const Job* job : m.jobs) {
          run.db.add_label(*m.variant, job->hinting, pass_id, p.outcome.pass, label,
                           m.references->rows(label.label));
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
}

// Each member's passes as its jobs show them, once every range is measured; each job's pass with
// labels to show becomes a picture task.
void finish_passes(std::vector<MemberRun>& members, RunContext& run,
                   std::vector<PictureTask>& pictures) {
  for (size_t pass_id = 0; pass_id < members.front().passes.size(); ++pass_id) {
    for (MemberRun& m : members) {
      MemberRun::PassRun& p = m.passes[pass_id];
      PassOutcome& outcome = p.outcome;
      outcome.labels = p.moved.take();
      // The pass as every job of the member shows it; each job draws its own pictures.
      const PassSummary summary =
          summarize(outcome, run.corpus, *m.sweep, run.pictures_per_pass, run.fonts.size() > 1);
      for (Job* job : m.jobs) {
        run.db.add_totals(*m.variant, job->hinting, pass_id, outcome);
        const PassSummary& shown = job->summary.passes[pass_id] = summary;
        if (!shown.shown.empty()) pictures.push_back(PictureTask{job, pass_id});
        run.progress.step(job->title() + " · " + pass_name(outcome.pass));
      }
    }
  }
}

// Measures a unit's passes a range at a time; each job's pass, once measured, becomes a picture
// task.
void measure_unit(Unit& unit, RunContext& run, std::vector<PictureTask>& pictures) {
  const std::vector<Pass>& passes = run.passes;
  std::vector<MemberRun> members = start_members(unit, run, passes);
  std::string line;
  for (size_t first = 0; first < run.corpus.size(); first += kRangeLabels) {
    const size_t end = std::min(run.corpus.size(), first + kRangeLabels);
    // The members share one engine; the ranges before this one are not asked for again.
    if (first > 0) members.front().sweep->engine().forget_texts();
    for (MemberRun& m : members) start_range(m, run, first, end);
    for (size_t pass_id = 0; pass_id < passes.size(); ++pass_id) {
      for (MemberRun& m : members) {
        if (run.stop) return;
        measure_range_pass(m, pass_id, run, line);
        for (const Job* job : m.jobs) {
          run.progress.advance(end - first,
                               job->title() + " · " + pass_name(m.passes[pass_id].outcome.pass));
        }
      }
    }
  }
  for (MemberRun& m : members) m.references.reset();
  finish_passes(members, run, pictures);
}

// Draws pictures on a core's own engines, one per hinting mode.
class PictureDrawer {
 public:
  explicit PictureDrawer(const RunContext& run)
      : run_(run), layouters_(run.fonts, run.corpus.size()) {}

  void draw(const PictureTask& task) {
    Job& job = *task.job;
    Layouter& layouter = layouters_.of(job);
    PictureMaker pictures(layouter, layouter, job.variant->settings);
    PassSummary& pass = job.summary.passes[task.pass];
    for (ShownLabel& entry : pass.shown) {
      entry.picture = job.picture_name(pass.pass, entry.label);
      const Picture picture = pictures.draw(run_.corpus[entry.label], pass.pass,
                                            entry.reason.change.row, run_.options.picture_scale);
      entry.picture_width = picture.width;
      entry.picture_height = picture.height;
      entry.picture_scale = picture.scale;
      write(picture, entry.picture);
      const Label& label = run_.corpus[entry.label];
      entry.reading_scale = reading_scale(label, pass.pass);
      if (entry.reading_scale == 0) continue;
      entry.reading_picture = reading_name(entry.picture);
      const Picture large = pictures.draw_for_reading(label, pass.pass, entry.reason.change.row);
      entry.reading_width = large.width;
      entry.reading_height = large.height;
      write(large, entry.reading_picture);
    }
  }

 private:
  void write(const Picture& picture, const std::string& name) {
    const std::string file = std::string(kPicturesDir) + "/" + name;
    write_png(picture, run_.dir.staged(file), run_.dir.shown(file));
  }

  // "NAME.png" for reading: "NAME-reading.png".
  static std::string reading_name(std::string_view picture) {
    const std::string_view stem = picture.substr(0, picture.rfind('.'));
    return std::string(stem) + "-reading.png";
  }

  const RunContext& run_;
  RunLayouters layouters_;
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
          pictures[task.job->hinted()].push_back(task);
        }
        changed.notify_all();
      } else if (!queue->empty()) {
        const PictureTask task = queue->front();
        queue->pop_front();
        lock.unlock();
        try {
          drawer.draw(task);
          run.progress.show(task.job->title() + " · " +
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

}  // namespace

std::vector<Job> plan_jobs(const ReportDirectory& dir, size_t passes) {
  std::vector<Job> jobs;
  for (const Variant& variant : kVariants) {
    for (Hinting hinting : kHintingModes) {
      Job& job = jobs.emplace_back(Job{{&variant, hinting}, {}, {}});
      for (size_t p = 0; p < passes; ++p) {
        const std::string name =
            "labels-" + std::to_string(jobs.size() - 1) + "-" + std::to_string(p) + ".csv";
        job.csv_parts.emplace_back(dir.staged(name), dir.shown("labels.csv"));
      }
      static_cast<RunKey&>(job.summary) = job;
      job.summary.passes.resize(passes);
    }
  }
  return jobs;
}

void measure_jobs(std::vector<Job>& jobs, RunContext& run) {
  std::vector<Unit> units = plan_units(jobs);
  measure_units(units, run);
}

void gather_summaries(std::vector<Job>& jobs, ExploreSummary& summary) {
  for (Job& job : jobs) {
    summary.modes.push_back(std::move(job.summary));
  }
}

RunLayouters::RunLayouters(std::span<const LayouterFont> fonts, size_t labels)
    : fonts_(fonts), labels_(labels) {}

Layouter& RunLayouters::of(const RunKey& key) {
  std::unique_ptr<Layouter>& layouter = layouters_[key.index()];
  if (!layouter) {
    std::unique_ptr<Layouter>& engine = engines_[key.hinted()];
    if (!engine) {
      engine =
          std::make_unique<Layouter>(key.hinting, EngineSettings{}, fonts_, unit_layouts(labels_));
    }
    layouter = std::make_unique<Layouter>(*engine, key.variant->settings);
  }
  return *layouter;
}

std::vector<std::string> RunLayouters::reference_rows(const RunKey& key, const Label& label) {
  // A sub-pixel variant's unit measures both hinting modes with hinting Off (plan_units): hinting
  // changes its glyph images only.
  const RunKey unit{key.variant,
                    key.variant->settings.subpixel_placement ? Hinting::Off : key.hinting};
  return texts_of(of(unit).lay(label, 1.0f, 1.0f));
}

void RunLayouters::forget_texts() {
  for (std::unique_ptr<Layouter>& engine : engines_) {
    if (engine) engine->engine().forget_texts();
  }
}

void write_labels_csv(std::vector<Job>& jobs, const ReportDirectory& dir) {
  ReportFile csv(dir.staged("labels.csv"), dir.shown("labels.csv"));
  csv.write(csv_header());
  for (Job& job : jobs) {
    for (CsvPart& part : job.csv_parts) part.copy_to(csv);
  }
  csv.close();
}

}  // namespace text_export_spike::explore
