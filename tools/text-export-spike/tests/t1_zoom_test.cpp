// t1_zoom as a user runs it: the real binary, real descriptors, real limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
  int status = 0;  // as waitpid gives it
  std::string out;
  std::string err;
};

std::string drain(int fd) {
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fd);
  return text;
}

enum class Stdout {
  Pipe,
  DevFull,
  ClosedPipe,
  SizeLimitedFile,  // a regular file under a file-size limit smaller than the report
  FullNonBlockingPipe,  // a non-blocking pipe, full when the run starts, read only later
};

// The file-size limit of SizeLimitedFile, in bytes: the first lines fit, the tables do not.
constexpr rlim_t kFileSizeLimit = 1000;

// Fills the pipe whose write end is `fd` (non-blocking) to the brim; returns the bytes written.
size_t fill_pipe(int fd) {
  const std::string filler(4096, 'x');
  size_t written = 0;
  for (ssize_t n; (n = ::write(fd, filler.data(), filler.size())) > 0;) written += n;
  // The last partial page: a pipe takes writes of up to its free space atomically.
  for (ssize_t n; (n = ::write(fd, filler.data(), 1)) > 0;) written += n;
  return written;
}

// Runs t1_zoom with standard output as asked and, optionally, an address-space limit.
Outcome run_t1_zoom(Stdout stdout_kind, std::optional<rlim_t> address_space = std::nullopt) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) ADD_FAILURE() << "pipe";
  if (stdout_kind == Stdout::ClosedPipe) {
    ::close(out[0]);
    out[0] = -1;
  }
  char file_path[] = "/tmp/t1_zoom_test_XXXXXX";
  int file = -1;
  if (stdout_kind == Stdout::SizeLimitedFile) file = ::mkstemp(file_path);
  size_t filler = 0;
  if (stdout_kind == Stdout::FullNonBlockingPipe) {
    // O_NONBLOCK belongs to the open pipe, so the child's standard output shares it.
    ::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) | O_NONBLOCK);
    filler = fill_pipe(out[1]);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    int target = out[1];
    if (stdout_kind == Stdout::DevFull) target = ::open("/dev/full", O_WRONLY);
    if (stdout_kind == Stdout::SizeLimitedFile) {
      target = file;
      const rlimit limit{kFileSizeLimit, kFileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::dup2(target, STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    if (address_space) {
      const rlimit limit{*address_space, *address_space};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    // The test runner may ignore these signals itself; the program must not rely on the default.
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    ::execl(T1_ZOOM_PATH, "t1_zoom", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Outcome outcome;
  if (stdout_kind == Stdout::FullNonBlockingPipe) {
    // A slow reader: the run reaches its first write long before this reads anything.
    ::usleep(300'000);
  }
  if (out[0] >= 0) outcome.out = drain(out[0]);
  outcome.err = drain(err[0]);
  ::waitpid(pid, &outcome.status, 0);
  if (stdout_kind == Stdout::FullNonBlockingPipe) outcome.out.erase(0, filler);
  if (file >= 0) {
    outcome.out = drain(::open(file_path, O_RDONLY));
    ::close(file);
    ::unlink(file_path);
  }
  return outcome;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const Outcome& normal_run() {
  static const Outcome outcome = run_t1_zoom(Stdout::Pipe);
  return outcome;
}

TEST(T1Zoom, WritesTheWholeReport) {
  const Outcome& run = normal_run();
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(run.out.ends_with(" |\n\n"));

  const std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 36u) << run.out;
  std::smatch summary;
  ASSERT_TRUE(
      std::regex_match(lines[0], summary, std::regex(R"((\d+) distinct labels, (\d+) wrapped)")));
  const std::string wrapped = summary[2];
  EXPECT_GE(std::stoul(summary[1].str()), 235u);
  EXPECT_GE(std::stoul(wrapped), 228u);

  const std::regex table_line(
      R"(\| (\d+)% \| (\d) \| (\d+) / (\d+) \| (\d+\.\d{3}) \| (\d+\.\d{4}) \|)");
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
        EXPECT_LE(std::stoul(m[3].str()), std::stoul(wrapped));
        EXPECT_EQ(m[4], wrapped);
        ++at;
      }
    }
  }
  EXPECT_EQ(lines[at++], "");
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
  const Outcome run = run_t1_zoom(Stdout::DevFull);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 101);
  EXPECT_EQ(run.err, "failed to write to standard output: No space left on device\n");
}

TEST(T1Zoom, ClosedPipeStopsWithStatus101NotTheSignal) {
  const Outcome run = run_t1_zoom(Stdout::ClosedPipe);
  ASSERT_TRUE(WIFEXITED(run.status)) << "signal " << WTERMSIG(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), 101);
  EXPECT_EQ(run.err, "failed to write to standard output: Broken pipe\n");
}

TEST(T1Zoom, FileSizeLimitStopsWithStatus101NotTheSignal) {
  const Outcome run = run_t1_zoom(Stdout::SizeLimitedFile);
  ASSERT_TRUE(WIFEXITED(run.status)) << "signal " << WTERMSIG(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), 101);
  EXPECT_EQ(run.err, "failed to write to standard output: File too large\n");
  // What was written up to the limit stays written.
  EXPECT_EQ(run.out.size(), kFileSizeLimit);
  EXPECT_TRUE(normal_run().out.starts_with(run.out));
}

TEST(T1Zoom, SlowReaderOfANonBlockingPipeGetsTheWholeReport) {
  const Outcome run = run_t1_zoom(Stdout::FullNonBlockingPipe);
  ASSERT_TRUE(WIFEXITED(run.status)) << "signal " << WTERMSIG(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, normal_run().out);
}

#if defined(__SANITIZE_ADDRESS__)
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
  ASSERT_TRUE(WIFEXITED(run_t1_zoom(Stdout::Pipe, works).status));
  std::optional<Outcome> failure;
  while (works - fails > (rlim_t{1} << 20)) {
    const rlim_t middle = fails + (works - fails) / 2;
    Outcome run = run_t1_zoom(Stdout::Pipe, middle);
    if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) {
      works = middle;
    } else {
      fails = middle;
      failure = std::move(run);
    }
  }
  // The last failure seen is the one closest to the boundary.
  ASSERT_TRUE(failure.has_value());
  const Outcome& nearest = *failure;
  ASSERT_TRUE(WIFSIGNALED(nearest.status)) << "status " << nearest.status << ": " << nearest.err;
  EXPECT_EQ(WTERMSIG(nearest.status), SIGABRT);
  EXPECT_TRUE(std::regex_match(nearest.err, std::regex("memory allocation of \\d+ bytes failed\n")))
      << nearest.err;
#endif
}

}  // namespace
