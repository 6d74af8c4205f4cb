// t1_zoom_explore's default run and its displays preset against t1_zoom itself, each a real
// process with its real output, side by side in one benchmark run. Wall time is what a user
// waits for; compare medians of repetitions (--benchmark_repetitions=5).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Runs `program` with `args`, standard output to /dev/null; false unless it exits with 0. A `path`
// replaces PATH for it.
bool run(const char* program, const std::vector<std::string>& args, const char* path = nullptr) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (path) ::setenv("PATH", path, 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string out_dir() {
  return (std::filesystem::temp_directory_path() / ("explore_bench_" + std::to_string(::getpid())))
      .string();
}

void BM_T1Zoom(benchmark::State& state) {
  for (auto _ : state) {
    if (!run(T1_ZOOM_PATH, {})) state.SkipWithError("t1_zoom failed");
  }
}

void explore_with(const char* program, benchmark::State& state,
                  const std::vector<std::string>& extra, const char* path = nullptr) {
  const std::string out = out_dir();
  std::vector<std::string> args = {"--quiet", "--out", out};
  args.insert(args.end(), extra.begin(), extra.end());
  for (auto _ : state) {
    if (!run(program, args, path)) state.SkipWithError("t1_zoom_explore failed");
  }
  std::filesystem::remove_all(out);
}

void explore(benchmark::State& state, const std::vector<std::string>& extra) {
  explore_with(T1_ZOOM_EXPLORE_PATH, state, extra);
}

// The recorded scene, three variants, both modes, the experiment's 12 passes, 12 pictures a pass.
void BM_ExploreDefault(benchmark::State& state) { explore(state, {}); }
void BM_ExploreDefaultWithoutPictures(benchmark::State& state) {
  explore(state, {"--pictures", "0"});
}
// The default run with each peer: the difference to BM_ExploreDefault is the peer's part (Pango
// in process; Chromium two browser starts, one per pixel ratio, most of it start-up).
void BM_ExplorePango(benchmark::State& state) { explore(state, {"--peers", "pango"}); }
void BM_ExploreChromium(benchmark::State& state) { explore(state, {"--peers", "chromium"}); }
// Firefox and WebKit: two browser starts each as well (WebKit's with a virtual display apiece).
void BM_ExploreFirefox(benchmark::State& state) { explore(state, {"--peers", "firefox"}); }
void BM_ExploreWebKit(benchmark::State& state) { explore(state, {"--peers", "webkit"}); }
// Every peer, one after the other: the whole receiving side of the recorded scene.
void BM_ExploreFourPeers(benchmark::State& state) {
  explore(state, {"--peers", "pango,chromium,firefox,webkit"});
}
// Every export strategy's files for every pass, rendered by every receiver installed and compared
// with our own pictures. With no receiver found (nothing in PATH, WebKit's path given as none), the
// files are written and nothing is rendered: the difference of that run to BM_ExploreDefault is
// our writing of the files.
void BM_ExploreExport(benchmark::State& state) { explore(state, {"--export"}); }
void BM_ExploreExportUnrendered(benchmark::State& state) {
  explore_with(T1_ZOOM_EXPLORE_PATH, state, {"--export", "--webkit", "/nonexistent/MiniBrowser"},
               "/nonexistent");
}
// 78 passes: display scales and browser zoom levels.
void BM_ExploreDisplays(benchmark::State& state) { explore(state, {"--preset", "displays"}); }

BENCHMARK(BM_T1Zoom)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExploreDefault)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExploreDefaultWithoutPictures)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExplorePango)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExploreChromium)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExploreFirefox)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExploreWebKit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExploreFourPeers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExploreExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExploreExportUnrendered)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExploreDisplays)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

// T1_ZOOM_EXPLORE_BEFORE=PATH adds an earlier build's default run, so both are measured side by
// side in one run (with --benchmark_repetitions and --benchmark_enable_random_interleaving).
int main(int argc, char** argv) {
  if (const char* before = std::getenv("T1_ZOOM_EXPLORE_BEFORE")) {
    const std::string program = before;
    benchmark::RegisterBenchmark(
        "BM_ExploreDefaultBefore",
        [program](benchmark::State& state) { explore_with(program.c_str(), state, {}); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
