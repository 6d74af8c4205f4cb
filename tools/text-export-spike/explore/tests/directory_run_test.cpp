// The report directory: never someone else's, replaced whole or not at all, never through a
// link, one run at a time, and what a killed run left cleaned up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "explore_run.h"

namespace text_export_spike::explore {
namespace {

class DirectoryRun : public ExploreRun {};

// The child's file size limit, in bytes; 4096 below makes the run's first large write fail.
ChildSetup with_file_size_limit(rlim_t bytes) {
  ChildSetup setup;
  setup.file_size = bytes;
  return setup;
}

// t1_zoom_explore started in the background, its outputs discarded.
pid_t start_explore(const std::vector<std::string>& args) {
  // Forked by hand so the caller holds the pid and can stop, resume or kill the run mid-way, which
  // explore() and its Outcome do not allow.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // In the child the run's output goes to /dev/null, so nothing from the background run reaches
    // the test's streams.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    // execv needs a null-terminated argv starting with the program path. The strings stay alive
    // because args outlives the exec. If exec fails, _exit(127) ends the child without running the
    // parent's exit handlers.
    std::vector<char*> argv{const_cast<char*>(T1_ZOOM_EXPLORE_PATH)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(T1_ZOOM_EXPLORE_PATH, argv.data());
    ::_exit(127);
  }
  // In the parent this is the child's pid, or -1 if fork failed, which callers check with
  // ASSERT_GT.
  return pid;
}

// The staging directories in `out`; waits up to 20 s for one to appear when `wait` is set.
std::vector<std::string> staging_in(const fs::path& out, bool wait = false) {
  // Polls every 10 ms, and 2000 tries make the 20 s limit. Without `wait`, a single scan is
  // returned even when it finds nothing.
  for (int tries = 0;; ++tries) {
    std::vector<std::string> found;
    // The error code keeps a missing `out` from throwing; the scan then simply finds nothing.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(out, ignored)) {
      const std::string name = entry.path().filename();
      if (name.starts_with(".staging-")) found.push_back(name);
    }
    if (!found.empty() || !wait || tries == 2000) return found;
    ::usleep(10'000);
  }
}

// A directory holding files that are no report of this program is refused with exit 2 and left
// byte for byte as it was. An --out naming a regular file is refused the same way.
TEST_F(DirectoryRun, NeverWritesIntoADirectoryOfSomeoneElses) {
  const fs::path theirs = dir_ / "theirs";
  fs::create_directories(theirs);
  write_file(theirs / "index.html", "my own page");
  const Outcome refused =
      explore({"--no-scene", "--zooms", "2", "--pixel-ratios", "1", "--out", theirs.string()});
  EXPECT_EQ(refused.exit_code(), 2);
  EXPECT_EQ(refused.err, "t1_zoom_explore: --out " + theirs.string() +
                             " holds files that are not a report of this program; choose an "
                             "empty or new directory\n");
  EXPECT_EQ(entries(theirs), std::vector<std::string>{"index.html"});
  EXPECT_EQ(read_file(theirs / "index.html"), "my own page");

  write_file(dir_ / "file", "not a directory");
  const Outcome not_directory = explore({"--no-scene", "--out", (dir_ / "file").string()});
  EXPECT_EQ(not_directory.exit_code(), 2);
  EXPECT_EQ(not_directory.err,
            "t1_zoom_explore: --out " + (dir_ / "file").string() + " is not a directory\n");
  EXPECT_EQ(read_file(dir_ / "file"), "not a directory");
}

// The second run replaces the report whole: a file added in between disappears, and the top level
// is exactly kReportEntries.
TEST_F(DirectoryRun, ASecondRunReplacesItsOwnReport) {
  const fs::path out = dir_ / "r";
  const std::vector<std::string> args = {"--no-scene", "--zooms", "0.1",   "--pixel-ratios",
                                         "1",          "--quiet", "--out", out.string()};
  ASSERT_EQ(explore(args).exit_code(), 0);
  write_file(out / "pictures" / "stale.png", "from before");
  const Outcome again = explore(args);
  ASSERT_EQ(again.exit_code(), 0) << again.err;
  EXPECT_FALSE(fs::exists(out / "pictures" / "stale.png"));
  EXPECT_FALSE(entries(out / "pictures").empty());
  EXPECT_EQ(entries(out), kReportEntries);
}

// Exit 101 marks a failure while writing, unlike 2 for a refused --out. The message is a single
// line beginning with the failing path.
TEST_F(DirectoryRun, AnUnwritableReportIsOneLineAndNothingClaimedDone) {
  write_file(dir_ / "file", "x");
  // The report directory cannot be created beneath a regular file.
  const Outcome under_file = explore({"--no-scene", "--out", (dir_ / "file" / "r").string()});
  EXPECT_EQ(under_file.exit_code(), 101);
  EXPECT_EQ(under_file.err.find((dir_ / "file" / "r").string() + ": "), 0u) << under_file.err;
  EXPECT_EQ(std::count(under_file.err.begin(), under_file.err.end(), '\n'), 1);

  // A file size limit makes the first large write fail half-way.
  const fs::path out = dir_ / "limited";
  const Outcome limited =
      explore({"--no-scene", "--zooms", "0.5,2", "--pixel-ratios", "1", "--out", out.string()},
              with_file_size_limit(4096));
  EXPECT_EQ(limited.exit_code(), 101) << limited.err;
  EXPECT_TRUE(
      std::regex_match(limited.err, std::regex(out.string() + "/[a-z./_0-9-]+: File too large\n")))
      << limited.err;
  // After the half-way failure only the marker remains: no report files and no staging directory
  // are left behind.
  EXPECT_EQ(entries(out), std::vector<std::string>{".t1_zoom_explore"});
}

TEST_F(DirectoryRun, LinksInTheReportDirectoryAreRefusedOrReplacedNeverFollowed) {
  const fs::path victim = dir_ / "victim";
  write_file(victim, "someone's file");
  fs::create_directories(dir_ / "elsewhere");
  write_file(dir_ / "elsewhere" / "keep.png", "someone's picture");
  const std::string refused_message =
      " holds files that are not a report of this program; choose an empty or new directory\n";
  // A marker that is anything but a regular file: refused, nothing touched.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make_marker;
  } cases[] = {
      {"link to a file", [&](const fs::path& m) { fs::create_symlink(victim, m); }},
      {"dangling link", [&](const fs::path& m) { fs::create_symlink(dir_ / "nowhere", m); }},
      {"link to a directory",
       [&](const fs::path& m) { fs::create_symlink(dir_ / "elsewhere", m); }},
      {"directory", [&](const fs::path& m) { fs::create_directory(m); }},
      {"FIFO", [&](const fs::path& m) { ::mkfifo(m.c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir_ / (std::string("o-") + c.name);
    fs::create_directories(out);
    // The marker at .t1_zoom_explore is the only entry in each case, so the refusal rests on its
    // file type alone.
    c.make_marker(out / ".t1_zoom_explore");
    const Outcome refused = explore(
        {"--no-scene", "--zooms", "2", "--pixel-ratios", "1", "--quiet", "--out", out.string()});
    EXPECT_EQ(refused.exit_code(), 2);
    EXPECT_EQ(refused.err, "t1_zoom_explore: --out " + out.string() + refused_message);
    EXPECT_EQ(entries(out), std::vector<std::string>{".t1_zoom_explore"});
    EXPECT_EQ(read_file(victim), "someone's file");
    // The dangling link's target is never created through the link.
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  }

  // An earlier report whose files were replaced by links: each link is replaced, its target kept.
  const fs::path out = dir_ / "report";
  const std::vector<std::string> args = {"--no-scene", "--zooms", "0.1",   "--pixel-ratios",
                                         "1",          "--quiet", "--out", out.string()};
  ASSERT_EQ(explore(args).exit_code(), 0);
  // Each report file is swapped for a link to the same victim file, so writing through any one of
  // them would change it.
  for (const char* name : {"index.html", "labels.csv", "results.sqlite", "summary.json"}) {
    fs::remove(out / name);
    fs::create_symlink(victim, out / name);
  }
  fs::remove_all(out / "pictures");
  fs::create_directory_symlink(dir_ / "elsewhere", out / "pictures");
  const Outcome again = explore(args);
  ASSERT_EQ(again.exit_code(), 0) << again.err;
  EXPECT_EQ(read_file(victim), "someone's file");
  EXPECT_EQ(read_file(dir_ / "elsewhere" / "keep.png"), "someone's picture");
  // The directory that the pictures link pointed to neither gains nor loses entries.
  EXPECT_EQ(entries(dir_ / "elsewhere"), std::vector<std::string>{"keep.png"});
  for (const char* name :
       {"index.html", "labels.csv", "results.sqlite", "summary.json", "pictures"}) {
    EXPECT_FALSE(fs::is_symlink(out / name)) << name;
  }

  // A marker hard-linked to someone's file is a regular file: the report goes there, the file
  // stays as it was.
  const fs::path linked = dir_ / "linked";
  fs::create_directories(linked);
  // A hard link is a regular file, so the marker is accepted; the victim's unchanged content shows
  // the marker's file is not written through.
  fs::create_hard_link(victim, linked / ".t1_zoom_explore");
  const Outcome hard = explore(
      {"--no-scene", "--zooms", "2", "--pixel-ratios", "1", "--quiet", "--out", linked.string()});
  EXPECT_EQ(hard.exit_code(), 0) << hard.err;
  EXPECT_EQ(read_file(victim), "someone's file");
}

TEST_F(DirectoryRun, OneRunAtATimeAndWhatAKilledRunLeftIsCleanedUp) {
  const fs::path out = dir_ / "r";
  const std::vector<std::string> quick = {"--no-scene", "--zooms", "0.5",   "--pixel-ratios",
                                          "1",          "--quiet", "--out", out.string()};
  ASSERT_EQ(explore(quick).exit_code(), 0);
  const std::string first_page = read_file(out / "index.html");
  // The displays preset runs long enough to be caught while it is still working.
  const std::vector<std::string> slow = {"--no-scene", "--preset", "displays",
                                         "--quiet",    "--out",    out.string()};

  // A run stopped in the middle of its work holds the directory: a second run is turned away
  // and changes nothing; the first then finishes its own report.
  const pid_t first = start_explore(slow);
  ASSERT_GT(first, 0);
  // Waiting for the staging directory ensures the first run has taken the directory before it is
  // stopped.
  ASSERT_EQ(staging_in(out, true).size(), 1u);
  ::kill(first, SIGSTOP);
  // While the first run is stopped, the second exits with 101 and leaves the old page and the one
  // staging directory untouched.
  const Outcome second = explore(quick);
  EXPECT_EQ(second.exit_code(), 101);
  EXPECT_EQ(second.err, "t1_zoom_explore: --out " + out.string() +
                            " is in use by another run of this program; wait for it to end\n");
  EXPECT_EQ(read_file(out / "index.html"), first_page);
  EXPECT_EQ(staging_in(out).size(), 1u);
  ::kill(first, SIGCONT);
  // After SIGCONT the first run must finish with status 0.
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string displays_page = read_file(out / "index.html");
  // The finished report is the displays one, which replaced the quick page, and its staging
  // directory is gone.
  EXPECT_NE(displays_page.find("300 % at dpr 3"), std::string::npos);
  EXPECT_TRUE(staging_in(out).empty());

  // A killed run leaves its staging behind and the report before it whole; the next run,
  // holding the lock, removes it.
  const pid_t killed = start_explore(slow);
  // The staging directory shows the run is mid-way when SIGKILL arrives.
  ASSERT_EQ(staging_in(out, true).size(), 1u);
  ::kill(killed, SIGKILL);
  ::waitpid(killed, &status, 0);
  // A killed run gets no chance to clean up: its staging stays, and the previous report is still
  // whole.
  EXPECT_EQ(staging_in(out).size(), 1u);
  EXPECT_EQ(read_file(out / "index.html"), displays_page);
  // The next run removes the leftover staging while it holds the directory, and ends with exactly
  // kReportEntries.
  ASSERT_EQ(explore(quick).exit_code(), 0);
  EXPECT_TRUE(staging_in(out).empty());
  EXPECT_EQ(entries(out), kReportEntries);
}

}  // namespace
}  // namespace text_export_spike::explore
