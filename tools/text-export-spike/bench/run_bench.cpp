// The whole t1_zoom run against its floor (bench/floor_layouter.h): the same sweep, report and
// requests, with the least work that gives the same rows. Both reports are compared first.
//
//   run_bench [--scene=PATH] [benchmark flags]  the benchmarks, on the recorded scene or PATH
//   run_bench [--scene=PATH] --once=engine|floor  one run writing its report (for callgrind)
//
// Large scenes come from tools/tessellation-bench/generate_drawlist_world.py (--repeat 64,
// --distinct-labels N); run one scene per process, as the peak RSS counter is the process's.
// bench/distinct_labels.sh runs BM_OneRun over 10^4, 10^5 and 10^6 distinct labels.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "floor_layouter.h"
#include "text_export_spike/corpus.h"
#include "text_export_spike/sweep.h"

namespace text_export_spike {
namespace {

std::string g_scene;

const std::vector<Label>& corpus() {
  static const std::vector<Label> all = g_scene.empty() ? labels() : labels_from(g_scene);
  return all;
}

template <typename L>
std::string report() {
  std::string out;
  run_sweep_with<L>(corpus(), [&](std::string_view line) { out.append(line).push_back('\n'); });
  return out;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

template <typename L>
void whole_run(benchmark::State& state, bool check_floor = true) {
  if (check_floor) {
    static const bool same = report<Layouter>() == report<FloorLayouter>();
    if (!same) {
      state.SkipWithError("the floor's report differs from the engine's");
      return;
    }
  }
  const std::vector<Label>& all = corpus();  // read before the clock starts
  size_t lines = 0;
  for (auto _ : state) {
    run_sweep_with<L>(all, [&](std::string_view) { ++lines; });
  }
  benchmark::DoNotOptimize(lines);
  const auto labels = static_cast<double>(corpus().size());
  state.counters["labels"] = labels;
  state.counters["per_label"] = benchmark::Counter(
      labels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

void BM_WholeRun(benchmark::State& state) { whole_run<Layouter>(state); }
void BM_Floor(benchmark::State& state) { whole_run<FloorLayouter>(state); }
// The run alone, once per repetition, for scenes too large to run three times over.
void BM_OneRun(benchmark::State& state) { whole_run<Layouter>(state, false); }

// Dropping the two layouters of one hinting mode after a mode's work, as the run does.
void BM_LayouterDestruction(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto reference = std::make_unique<Layouter>(Hinting::Off);
      auto sweep = std::make_unique<Layouter>(Hinting::Off);
      const ReferenceLayouts references = reference_layouts(corpus(), *reference);
      for (float ratio : kPixelRatios) {
        for (float zoom : kZooms) run_pass(corpus(), references, *sweep, *reference, zoom, ratio);
      }
      state.ResumeTiming();
      sweep.reset();
      reference.reset();
      state.PauseTiming();  // the reference rows are the sweep's, not the layouters'
    }
    state.ResumeTiming();
  }
}

BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayouterDestruction)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OneRun)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();

}  // namespace
}  // namespace text_export_spike

int main(int argc, char** argv) {
  using namespace text_export_spike;
  std::vector<char*> rest;
  std::string once;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--scene=")) {
      g_scene = arg.substr(8);
    } else if (arg.starts_with("--once=")) {
      once = arg.substr(7);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!once.empty()) {
    const std::string out = once == "floor" ? report<FloorLayouter>() : report<Layouter>();
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
