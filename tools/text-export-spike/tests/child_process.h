#pragma once

// Runs a piece of the program, or the program itself, in a forked child with its standard output
// and error on real descriptors, as a shell would, and collects what it wrote and how it ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace text_export_spike::testing_support {

// Where the child's standard output goes.
enum class Stdout {
  Pipe,
  DevFull,
  ClosedPipe,           // a pipe whose read end is closed before the child starts
  File,                 // a regular file, read back once the child has ended
  FullNonBlockingPipe,  // a non-blocking pipe, full when the child starts, read only later
};

struct ChildSetup {
  Stdout out = Stdout::Pipe;
  std::optional<rlim_t> file_size;        // RLIMIT_FSIZE of the child
  std::optional<rlim_t> address_space;    // RLIMIT_AS of the child
  bool stderr_on_terminal = false;        // standard error on a pseudo-terminal instead of a pipe
  std::optional<std::string> stdin_file;  // the file standard input reads, when given
};

struct ChildOutcome {
  int status = 0;  // as waitpid gives it
  std::string out;
  std::string err;
  rusage usage{};  // the child's peak memory and CPU time

  // The exit status, or -1 when the child ended through a signal.
  int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

inline std::string drain(int fd) {
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Fills the pipe whose write end is `fd` (non-blocking) to the brim; returns the bytes written.
inline size_t fill_pipe(int fd) {
  const std::string filler(4096, 'x');
  size_t written = 0;
  for (ssize_t n; (n = ::write(fd, filler.data(), filler.size())) > 0;) {
    written += static_cast<size_t>(n);
  }
  // The last partial page: a pipe takes writes of up to its free space atomically.
  for (ssize_t n; (n = ::write(fd, filler.data(), 1)) > 0;) written += static_cast<size_t>(n);
  return written;
}

// `body` runs in the child; its result is the child's exit status.
inline ChildOutcome run_in_child(const std::function<int()>& body, const ChildSetup& setup = {}) {
  ChildOutcome outcome;
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) {
    ADD_FAILURE() << "pipe";
    return outcome;
  }
  if (setup.out == Stdout::ClosedPipe) {
    ::close(out[0]);
    out[0] = -1;
  }
  char file_path[] = "/tmp/child_process_XXXXXX";
  const int file = setup.out == Stdout::File ? ::mkstemp(file_path) : -1;
  int terminal = -1, terminal_child = -1;
  if (setup.stderr_on_terminal &&
      ::openpty(&terminal, &terminal_child, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty";
  }
  size_t filler = 0;
  if (setup.out == Stdout::FullNonBlockingPipe) {
    // O_NONBLOCK belongs to the open pipe, so the child's standard output shares it.
    ::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) | O_NONBLOCK);
    filler = fill_pipe(out[1]);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    int target = out[1];
    if (setup.out == Stdout::DevFull) target = ::open("/dev/full", O_WRONLY);
    if (setup.out == Stdout::File) target = file;
    ::dup2(target, STDOUT_FILENO);
    ::dup2(setup.stderr_on_terminal ? terminal_child : err[1], STDERR_FILENO);
    if (setup.stdin_file) ::dup2(::open(setup.stdin_file->c_str(), O_RDONLY), STDIN_FILENO);
    if (out[0] >= 0) ::close(out[0]);
    ::close(err[0]);
    if (setup.file_size) {
      const rlimit limit{*setup.file_size, *setup.file_size};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (setup.address_space) {
      const rlimit limit{*setup.address_space, *setup.address_space};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    // The test runner may ignore these signals itself; the program must not rely on the default.
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    ::_exit(body());
  }
  ::close(out[1]);
  ::close(err[1]);
  if (setup.out == Stdout::FullNonBlockingPipe) {
    // A slow reader: the child reaches its first write long before this reads anything.
    ::usleep(300'000);
  }
  // Both outputs stay far below a pipe's capacity except the report, which is read first.
  if (out[0] >= 0) outcome.out = drain(out[0]);
  if (setup.stderr_on_terminal) {
    ::close(terminal_child);
    // The terminal reports EIO once the child has gone and its side is closed.
    outcome.err = drain(terminal);
    ::close(err[0]);
  } else {
    outcome.err = drain(err[0]);
  }
  ::wait4(pid, &outcome.status, 0, &outcome.usage);
  if (setup.out == Stdout::FullNonBlockingPipe) outcome.out.erase(0, filler);
  if (file >= 0) {
    outcome.out = drain(::open(file_path, O_RDONLY));
    ::close(file);
    ::unlink(file_path);
  }
  return outcome;
}

// The program at `path` (or found on PATH), run with `args`.
inline ChildOutcome run_executable(const char* path, const std::vector<std::string>& args,
                                   const ChildSetup& setup = {}) {
  return run_in_child(
      [path, &args] {
        std::vector<char*> argv{const_cast<char*>(path)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(path, argv.data());
        return 127;
      },
      setup);
}

// The program at `path`, run without arguments.
inline ChildOutcome run_executable(const char* path, const ChildSetup& setup = {}) {
  return run_executable(path, {}, setup);
}

}  // namespace text_export_spike::testing_support
