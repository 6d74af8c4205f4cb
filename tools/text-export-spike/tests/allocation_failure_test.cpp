// One failed allocation inside HarfBuzz, injected by a preloaded shim into the whole program run on
// a small scene, must never turn into a different report: the run ends with the out-of-memory
// message and the abort signal, with a message and status 101, or with the very report of a clean
// run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "child_process.h"
#include "paint/testing/draw_list_writer.h"

namespace text_export_spike {
namespace {

using testing_support::ChildOutcome;
using testing_support::run_in_child;

// Latin with a ligature and a wrapped label, then Greek and Cyrillic, so that shape plans are made
// for three scripts, and a base with combining marks.
std::string scene() {
  namespace paint = tamsel::paint;
  using tamsel::geom::Align;
  const auto text = [](const char* chars, float size) -> paint::DrawOp {
    return paint::op::Text{{{0, 0}, {10, 10}},
                           {Align::Min, Align::Center},
                           chars,
                           {size, paint::family::Proportional{}},
                           {1, 2, 3, 255}};
  };
  return paint::testing::write_draw_list(
      {text("office file", 13.5f),
       paint::op::TextWrapped{{{0, 0}, {1, 1}},
                              {Align::Min, Align::Min},
                              "Residents of areas, as a share of the population.",
                              {10.5f, paint::family::Proportional{}},
                              {1, 2, 3, 255},
                              96.5f},
       text("Ελλάδα", 12), text("Россия e\u0301\u0323", 12)},
      paint::testing::Form::Object);
}

class SceneFile {
 public:
  SceneFile() {
    char name[] = "/tmp/allocation_failure_scene_XXXXXX";
    const int fd = ::mkstemp(name);
    path_ = name;
    ::close(fd);
    std::ofstream(path_) << scene();
  }
  ~SceneFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// scene_sweep on `scene` with the shim preloaded and `variable` set to `value`.
ChildOutcome run_with_shim(const std::string& scene, const char* variable,
                           const std::string& value) {
  return run_in_child([&] {
    ::setenv("LD_PRELOAD", HARFBUZZ_ALLOC_FAIL_PATH, 1);
    ::setenv(variable, value.c_str(), 1);
    ::execl(SCENE_SWEEP_PATH, "scene_sweep", scene.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
}

enum class Ending { OutOfMemory, Message101, SameReport, Other };

Ending ending_of(const ChildOutcome& run, const std::string& clean_report) {
  static const std::regex kOutOfMemory("memory allocation of [0-9]+ bytes failed\n");
  if (WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT &&
      std::regex_match(run.err, kOutOfMemory)) {
    return Ending::OutOfMemory;
  }
  if (!WIFEXITED(run.status)) return Ending::Other;
  if (WEXITSTATUS(run.status) == 101 && !run.err.empty()) return Ending::Message101;
  if (WEXITSTATUS(run.status) == 0 && run.out == clean_report && run.err.empty()) {
    return Ending::SameReport;
  }
  return Ending::Other;
}

TEST(AllocationFailure, InHarfBuzzNeverGivesADifferentReport) {
  const SceneFile scene;
  const ChildOutcome clean = run_with_shim(scene.path(), "TAMSEL_COUNT_HB_ALLOC", "1");
  ASSERT_TRUE(WIFEXITED(clean.status) && WEXITSTATUS(clean.status) == 0) << clean.err;
  ASSERT_NE(clean.out.find("4 distinct labels, 1 wrapped"), std::string::npos) << clean.out;
  long allocations = 0;
  ASSERT_EQ(std::sscanf(clean.err.c_str(), "harfbuzz allocations: %ld", &allocations), 1)
      << clean.err;
  if (allocations == 0) {
    GTEST_SKIP() << "the allocator is not the C library's here (a sanitizer build): the shim "
                    "sees no allocation";
  }
  // Every allocation of the first engines (font and face set-up, the first shape plans and the
  // font tables loaded on first use), then every seventh, which keeps the run short.
  constexpr long kEachUpTo = 100;
  std::map<Ending, int> endings;
  for (long n = 1; n <= allocations; n += n < kEachUpTo ? 1 : 7) {
    const ChildOutcome run = run_with_shim(scene.path(), "TAMSEL_FAIL_HB_ALLOC", std::to_string(n));
    const Ending ending = ending_of(run, clean.out);
    ++endings[ending];
    EXPECT_NE(ending, Ending::Other) << "allocation " << n << " of " << allocations << ": status "
                                     << run.status << ", standard error:\n"
                                     << run.err << "report:\n"
                                     << run.out;
  }
  // Not vacuous: failures were injected and reached the out-of-memory path.
  EXPECT_GT(endings[Ending::OutOfMemory], 0);
}

}  // namespace
}  // namespace text_export_spike
