#pragma once

// Runs a piece of the program in a forked child with its standard output and error on real
// pipes, as a shell would, and collects what it wrote and how it ended.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace text_export_spike::testing_support {

struct ChildOutcome {
  int status = 0;  // as waitpid gives it
  std::string out;
  std::string err;
  rusage usage{};  // the child's peak memory and CPU time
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

// `body` runs in the child; its result is the child's exit status.
inline ChildOutcome run_in_child(const std::function<int()>& body) {
  int out[2], err[2];
  ChildOutcome outcome;
  if (::pipe(out) != 0 || ::pipe(err) != 0) return outcome;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(err[0]);
    ::_exit(body());
  }
  ::close(out[1]);
  ::close(err[1]);
  // Both outputs stay far below a pipe's capacity except the report, which is read first.
  outcome.out = drain(out[0]);
  outcome.err = drain(err[0]);
  ::wait4(pid, &outcome.status, 0, &outcome.usage);
  return outcome;
}

}  // namespace text_export_spike::testing_support
