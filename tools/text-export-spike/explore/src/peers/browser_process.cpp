/*
 * Starts a browser, or the display it needs, as the leader of a process group of its own, with its
 * home and XDG directories moved into the run's directory, and ends that whole group on every way
 * out. The constructor forks and execs, and learns of a failed start through a second
 * close-on-exec pipe. run then drains the standard output pipe until the leader exits or the
 * deadline passes, and end signals the group, reaps the leader and closes the pipe. The group is
 * added to the interruption module while signals are held, so an interrupted run can end it too.
 */
#include "browser_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common.h"
#include "text_export_explore/interruption.h"
#include "text_export_explore/output.h"

namespace text_export_spike::explore::detail {

// Copies the inherited environment, leaving out the five variables set here and any variable
// `extra` names, then appends both sets. For example, {"TMPDIR=t"} drops the inherited TMPDIR=…
// line.
std::vector<std::string> browser_environment(const std::string& dir,
                                             const std::vector<std::string>& extra) {
  // TMPDIR stays unless `extra` sets it: a browser's sockets there must stay short of the 108
  // bytes a socket's path may have, and the run's own directory may be deep.
  constexpr std::string_view kOwn[] = {
      "HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_DATA_HOME=", "XDG_STATE_HOME="};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view var(*e);
    const bool own = std::any_of(std::begin(kOwn), std::end(kOwn),
                                 [&](std::string_view name) { return var.starts_with(name); });
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
      // The prefix keeps its '=', so "TMPDIR=" does not also match a variable such as TMPDIRS.
      return var.starts_with(x.substr(0, x.find('=') + 1));
    });
    if (!own && !replaced) env.emplace_back(var);
  }
  env.push_back("HOME=" + dir);
  env.push_back("XDG_CONFIG_HOME=" + dir + "/config");
  env.push_back("XDG_CACHE_HOME=" + dir + "/cache");
  env.push_back("XDG_DATA_HOME=" + dir + "/data");
  env.push_back("XDG_STATE_HOME=" + dir + "/state");
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

BrowserProcess::BrowserProcess(std::string_view engine, const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const std::string& stderr_path,
                               std::string_view package, const std::string& cwd) {
  const auto cannot = [&](const std::string& why) {
    throw OutputError(std::string(engine) + ": " + why);
  };
  // argv and envp point into `args` and `env`, which outlive the exec in the child.
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Both pipes close on exec. A successful exec closes the child's end of `status`, so the parent
  // reads 0 bytes; a failed exec writes its errno there instead.
  int out[2], status[2];
  if (::pipe2(out, O_CLOEXEC) != 0) cannot(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(status, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    cannot(std::string("pipe: ") + std::strerror(errno));
  }
  // When this open fails, err is -1 and the child keeps the standard error it inherited.
  const int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The group is listed as it starts: a run stopped by a signal ends it too.
  auto held = interruption::hold();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec.
    interruption::unblock_in_child();
    ::setpgid(0, 0);
    ::dup2(out[1], STDOUT_FILENO);
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    // If chdir fails, exec is skipped and the errno written below is chdir's.
    if (cwd.empty() || ::chdir(cwd.c_str()) == 0) ::execvpe(argv[0], argv.data(), envp.data());
    const int e = errno;
    [[maybe_unused]] const ssize_t n = ::write(status[1], &e, sizeof e);
    ::_exit(127);
  }
  // errno is saved here because the close calls below may overwrite fork's error.
  const int fork_error = errno;
  ::close(out[1]);
  ::close(status[1]);
  if (err >= 0) ::close(err);
  if (pid_ < 0) {
    ::close(out[0]);
    ::close(status[0]);
    cannot(std::string("fork: ") + std::strerror(fork_error));
  }
  // Either side may set the group first; both do, so no signal can miss the browser.
  ::setpgid(pid_, pid_);
  interruption::add_group(pid_);
  held.unlock();
  out_ = out[0];
  int exec_error = 0;
  // The parent has already closed its copy of status[1], so this read ends once the child either
  // execs or writes an errno. A full int means the start failed: the group is ended and reaped
  // before the error is thrown.
  const ssize_t n = ::read(status[0], &exec_error, sizeof exec_error);
  ::close(status[0]);
  if (n == sizeof exec_error) {
    end();
    cannot("cannot start '" + args.at(0) + "': " + std::strerror(exec_error) + " (" +
           std::string(package) + ")");
  }
}

bool BrowserProcess::exited(int& status) const {
  // WNOWAIT leaves the leader unreaped, so its pid still names the group for kill(-pid_).
  siginfo_t info{};
  if (pid_ <= 0 ||
      ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != pid_) {
    return false;
  }
  // Rebuilds a waitpid-style status: exit code 3 becomes 0x300, so WEXITSTATUS gives 3, and signal
  // 9 becomes 9, so WTERMSIG gives 9.
  status = info.si_code == CLD_EXITED ? (info.si_status & 0xFF) << 8 : info.si_status & 0x7F;
  return true;
}

std::optional<std::string> BrowserProcess::run(std::chrono::steady_clock::time_point deadline,
                                               int& status) {
  std::string text;
  char buffer[1 << 16];
  ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
  bool open = true;
  while (true) {
    // The browser's helpers may hold the pipe open after it exits: its exit ends the reading,
    // checked without reaping it, so its group is still there to be ended.
    int ignored = 0;
    // Exit is checked before the pipe is drained, so output written just before exit is still read
    // in this pass.
    const bool done = exited(ignored);
    while (open) {
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > (size_t{1} << 30)) {
          throw OutputError("the browser wrote more than 1 GiB of output");
        }
      } else if (n == 0) {
        open = false;
      } else if (errno != EINTR) {
        // EAGAIN means the pipe is empty for now, so reading waits for poll.
        break;
      }
    }
    if (done) break;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    ::poll(&fd, open ? 1 : 0, static_cast<int>(std::min<long long>(wait, 50)));
  }
  // end fills status_, which is why status is read only after it.
  end();
  status = status_;
  return text;
}

void BrowserProcess::end() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    bool reaped = false;
    // The loop allows about one second, 100 polls of 10 ms each. Any error other than EINTR counts
    // as reaped, so the loop stops.
    for (int i = 0; i < 100 && !reaped; ++i) {
      const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
      reaped = r == pid_ || (r < 0 && errno != EINTR);
      if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The leader may be gone while a helper it started still runs: the group is killed anyway.
    ::kill(-pid_, SIGKILL);
    // A leader still unreaped after SIGKILL is waited for without a time limit.
    while (!reaped && ::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    const auto held = interruption::hold();
    interruption::remove_group(pid_);
    pid_ = -1;
  }
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

std::string last_line(const std::string& path) {
  // The start of each line, enough of it for 300 bytes once escapes are dropped.
  constexpr size_t kKept = size_t{64} << 10;
  constexpr size_t kShownBytes = 300;
  std::string line, last;
  if (const File file{std::fopen(path.c_str(), "rb")}) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
      for (const char c : std::string_view(buffer, n)) {
        if (c == '\n' || c == '\r') {
          // A blank line never replaces the last one. An unfinished last line wins over it: for
          // "a\nb" the result is "b", and for "a\nb\n\n" it is also "b".
          if (!line.empty()) last.swap(line);
          line.clear();
        } else if (line.size() < kKept) {
          line += c;
        }
      }
    }
  }
  return printable_line(line.empty() ? last : line, kShownBytes);
}

std::string exit_description(int status) {
  return WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                             : "exited with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace text_export_spike::explore::detail
