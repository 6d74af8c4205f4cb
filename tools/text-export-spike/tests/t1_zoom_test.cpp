// t1_zoom as a user runs it: the real binary, real descriptors, real limits.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

using text_export_spike::testing_support::ChildOutcome;
using text_export_spike::testing_support::ChildSetup;
using text_export_spike::testing_support::Stdout;

// The file-size limit of a run writing to a file: the first lines fit, the tables do not.
constexpr rlim_t kFileSizeLimit = 1000;

// Runs t1_zoom with standard output as asked and, optionally, an address-space limit.
ChildOutcome run_t1_zoom(Stdout out, std::optional<rlim_t> address_space = std::nullopt) {
  ChildSetup setup;
  setup.out = out;
  // Only a run writing to a file gets the file-size limit, so the pipe and device runs are never
  // cut short by it.
  if (out == Stdout::File) setup.file_size = kFileSizeLimit;
  setup.address_space = address_space;
  return text_export_spike::testing_support::run_executable(T1_ZOOM_PATH, setup);
}

// std::getline splits on '\n' without adding an empty line after a final newline, so the report's
// ending " |\n\n" gives a last element "" rather than two.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The function-local static runs the binary once, on first call, and every later test compares
// against that same stored outcome.
const ChildOutcome& normal_run() {
  static const ChildOutcome outcome = run_t1_zoom(Stdout::Pipe);
  return outcome;
}

TEST(T1Zoom, WritesTheWholeReport) {
  const ChildOutcome& run = normal_run();
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(run.out.ends_with(" |\n\n"));

  const std::vector<std::string> lines = lines_of(run.out);
  // One summary line plus two blocks of five heading lines and twelve rows (2 ratios × 6 zooms) is
  // 35 lines; the trailing blank line makes 36.
  ASSERT_EQ(lines.size(), 36u) << run.out;
  std::smatch summary;
  ASSERT_TRUE(
      std::regex_match(lines[0], summary, std::regex(R"((\d+) distinct labels, (\d+) wrapped)")));
  // The wrapped count is kept as text so each row's denominator can be compared to it exactly, not
  // just numerically.
  const std::string wrapped = summary[2];
  EXPECT_GE(std::stoul(summary[1].str()), 235u);
  EXPECT_GE(std::stoul(wrapped), 228u);

  const std::regex table_line(
      R"(\| (\d+)% \| (\d) \| (\d+) / (\d+) \| (\d+\.\d{3}) \| (\d+\.\d{4}) \|)");
  // at walks the lines in order and starts after the summary line, so a missing or extra line
  // shifts every later check.
  size_t at = 1;
  for (const char* mode : {"Off", "On"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(lines[at++], "");
    EXPECT_EQ(lines[at++], std::string("hinting ") + mode);
    EXPECT_EQ(lines[at++], "");
    EXPECT_EQ(lines[at++],
              "| zoom | dpr | wraps differ (naive re-wrap) | row drift max, screen px | row drift "
              "mean, screen px |");
    EXPECT_EQ(lines[at++], "|---|---|---|---|---|");
    for (const char* dpr : {"1", "2"}) {
      for (const char* zoom : {"10", "25", "50", "100", "200", "400"}) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[at], m, table_line)) << lines[at];
        EXPECT_EQ(m[1], zoom);
        EXPECT_EQ(m[2], dpr);
        // Rows whose wraps differ can never exceed the number of labels that wrapped at all.
        EXPECT_LE(std::stoul(m[3].str()), std::stoul(wrapped));
        EXPECT_EQ(m[4], wrapped);
        ++at;
      }
    }
  }
  EXPECT_EQ(lines[at++], "");
  // Nothing may follow the final blank line.
  EXPECT_EQ(at, lines.size());
}

TEST(T1Zoom, ReferenceScaleAgreesWithItself) {
  // At zoom 1 and pixel ratio 1 the sweep repeats the reference layouts exactly.
  for (size_t line : {9u, 26u}) {
    const std::vector<std::string> lines = lines_of(normal_run().out);
    ASSERT_GT(lines.size(), line);
    EXPECT_TRUE(lines[line].starts_with("| 100% | 1 | 0 / ")) << lines[line];
    EXPECT_TRUE(lines[line].ends_with(" | 0.000 | 0.0000 |")) << lines[line];
  }
}

TEST(T1Zoom, FullDeviceStopsWithStatus101) {
  const ChildOutcome run = run_t1_zoom(Stdout::DevFull);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 101);
  EXPECT_EQ(run.err, "failed to write to standard output: No space left on device\n");
}

// A write to a closed pipe would normally end the process with SIGPIPE, but here a normal exit
// with status 101 is required.
TEST(T1Zoom, ClosedPipeStopsWithStatus101NotTheSignal) {
  const ChildOutcome run = run_t1_zoom(Stdout::ClosedPipe);
  ASSERT_TRUE(WIFEXITED(run.status)) << "signal " << WTERMSIG(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), 101);
  EXPECT_EQ(run.err, "failed to write to standard output: Broken pipe\n");
}

TEST(T1Zoom, FileSizeLimitStopsWithStatus101NotTheSignal) {
  const ChildOutcome run = run_t1_zoom(Stdout::File);
  ASSERT_TRUE(WIFEXITED(run.status)) << "signal " << WTERMSIG(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), 101);
  EXPECT_EQ(run.err, "failed to write to standard output: File too large\n");
  // What was written up to the limit stays written.
  EXPECT_EQ(run.out.size(), kFileSizeLimit);
  EXPECT_TRUE(normal_run().out.starts_with(run.out));
}

TEST(T1Zoom, SlowReaderOfANonBlockingPipeGetsTheWholeReport) {
  const ChildOutcome run = run_t1_zoom(Stdout::FullNonBlockingPipe);
  ASSERT_TRUE(WIFEXITED(run.status)) << "signal " << WTERMSIG(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, normal_run().out);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, while Clang reports AddressSanitizer through __has_feature.
#define T1ZOOM_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define T1ZOOM_UNDER_ASAN 1
#endif
#endif

TEST(T1Zoom, RunningOutOfAddressSpaceAborts) {
#ifdef T1ZOOM_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than any limit allows";
#else
  // Find the smallest limit (to 1 MiB) under which the run completes; just below it the run
  // must fail through the out-of-memory path, whatever allocation it was.
  rlim_t works = rlim_t{4} << 30, fails = rlim_t{1} << 20;
  // The 4 GiB upper bound is assumed to succeed; this check only requires that the run ends by
  // exiting.
  ASSERT_TRUE(WIFEXITED(run_t1_zoom(Stdout::Pipe, works).status));
  std::optional<ChildOutcome> failure;
  // Bisection keeps works as a limit known to succeed and fails as one that does not. Starting
  // from a gap of 4095 MiB, about twelve halvings bring the gap to 1 MiB or less.
  while (works - fails > (rlim_t{1} << 20)) {
    const rlim_t middle = fails + (works - fails) / 2;
    ChildOutcome run = run_t1_zoom(Stdout::Pipe, middle);
    // Any outcome other than a clean exit with status 0 counts as failing, including death by a
    // signal.
    if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) {
      works = middle;
    } else {
      fails = middle;
      // Each later failure has a higher limit than the one before, so the stored run ends up being
      // the failure just under the boundary.
      failure = std::move(run);
    }
  }
  // The last failure seen is the one closest to the boundary.
  ASSERT_TRUE(failure.has_value());
  const ChildOutcome& nearest = *failure;
  ASSERT_TRUE(WIFSIGNALED(nearest.status)) << "status " << nearest.status << ": " << nearest.err;
  EXPECT_EQ(WTERMSIG(nearest.status), SIGABRT);
  EXPECT_TRUE(std::regex_match(nearest.err, std::regex("memory allocation of \\d+ bytes failed\n")))
      << nearest.err;
#endif
}

}  // namespace
