// The whole t1_zoom run (both hinting modes, 24 passes, the built-in labels) on a scene whose only
// text is one huge label of "lorem ipsum " words, unwrapped or wrapped at 300 points, for the
// engine and for its floor (bench/floor_layouter.h). Each iteration runs in a child process, so
// the figures are that run's own: CPU time (user + system, the benchmark's time) and peak RSS.
//
//   huge_label_bench [--label-bytes=N] [benchmark flags]   N defaults to 1,000,000
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "floor_layouter.h"
#include "text_export_spike/corpus.h"
#include "text_export_spike/sweep.h"

namespace text_export_spike {
namespace {

size_t g_label_bytes = 1'000'000;

// A scene with one Text (or TextWrapped) operation of `bytes` bytes, written once per process.
const std::string& scene(bool wrapped) {
  static const auto write = [](bool wrap) {
    std::string text;
    while (text.size() + 12 <= g_label_bytes) text += "lorem ipsum ";
    const std::string path =
        (std::filesystem::temp_directory_path() /
         ("huge_label_bench_" + std::to_string(getpid()) + (wrap ? "_wrapped.json" : ".json")))
            .string();
    std::ofstream out(path, std::ios::binary);
    out << "[{\"" << (wrap ? "TextWrapped" : "Text")
        << R"(":{"rect":{"min":{"x":0.0,"y":0.0},"max":{"x":300.0,"y":20.0}},"anchor":["Min","Min"],)"
        << "\"text\":\"" << text << "\""
        << R"(,"font":{"size":14.0,"family":"Proportional"},"color":[255,255,255,255])"
        << (wrap ? ",\"max_width\":300.0" : "") << "}}]";
    if (!out.flush()) {
      std::perror(path.c_str());
      std::exit(1);
    }
    return path;
  };
  static const std::string unwrapped = write(false), wrapped_path = write(true);
  return wrapped ? wrapped_path : unwrapped;
}

struct ChildRun {
  double cpu_seconds;
  double peak_rss_mb;
};

// The whole run on `path` with layouters of type L, in a child process.
template <typename L>
ChildRun run_in_child(const std::string& path) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    size_t lines = 0;
    run_sweep_with<L>(labels_from(path), [&](std::string_view) { ++lines; });
    _exit(lines == 0 ? 1 : 0);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return {-1.0, 0.0};
  }
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime),
          static_cast<double>(usage.ru_maxrss) / 1024.0};
}

template <typename L>
void huge_label(benchmark::State& state) {
  const bool wrapped = state.range(0) != 0;
  const std::string& path = scene(wrapped);
  double peak = 0.0;
  for (auto _ : state) {
    const ChildRun run = run_in_child<L>(path);
    if (run.cpu_seconds < 0.0) {
      state.SkipWithError("the run in the child process failed");
      return;
    }
    state.SetIterationTime(run.cpu_seconds);
    peak = std::max(peak, run.peak_rss_mb);
  }
  state.counters["peak_rss_MB"] = peak;
  state.counters["label_MB"] = static_cast<double>(g_label_bytes) / 1e6;
  state.SetLabel(wrapped ? "wrapped at 300 pt" : "unwrapped");
}

void BM_HugeLabel(benchmark::State& state) { huge_label<Layouter>(state); }
void BM_HugeLabelFloor(benchmark::State& state) { huge_label<FloorLayouter>(state); }

// Unwrapped and wrapped; time is the child's CPU time; three single runs give the median.
void in_children(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
}
BENCHMARK(BM_HugeLabel)->Apply(in_children);
BENCHMARK(BM_HugeLabelFloor)->Apply(in_children);

}  // namespace
}  // namespace text_export_spike

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--label-bytes=")) {
      text_export_spike::g_label_bytes = std::strtoull(argv[i] + 14, nullptr, 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const bool wrapped : {false, true}) {
    std::error_code ignored;
    std::filesystem::remove(text_export_spike::scene(wrapped), ignored);
  }
  return 0;
}
