#pragma once

// A browser (or the display it needs) as a child process: a process group of its own, so that
// everything it starts is ended with it, on every way out.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text_export_spike::explore::detail {

// Our environment with HOME and the XDG directories of configuration, caches, data and state
// inside `dir`, so a browser keeps nothing of its own outside the run's temporary directory,
// then `extra` ("NAME=value").
std::vector<std::string> browser_environment(const std::string& dir,
                                             const std::vector<std::string>& extra = {});

class BrowserProcess {
 public:
  // Starts args[0] (a path, or a name looked up in PATH) with `env`; its standard error goes to
  // `stderr_path`, its standard output to a pipe this reads. `engine` and `package` name it in
  // the one line a failure to start gives. It runs in `cwd` when one is given, so that relative
  // paths in `env` stay short however deep the run's temporary folder lies.
  BrowserProcess(std::string_view engine, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const std::string& stderr_path,
                 std::string_view package, const std::string& cwd = {});
  ~BrowserProcess() { end(); }
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;

  // Reads standard output until the process exits or `deadline` passes; nullopt on the deadline.
  // `status` is waitpid's. The group is ended either way once the output is in.
  std::optional<std::string> run(std::chrono::steady_clock::time_point deadline, int& status);
  // Whether it has exited (not reaped, so its group can still be ended); waitpid's status.
  bool exited(int& status) const;
  // Its standard output, for a reader of its own; -1 once ended.
  int output() const { return out_; }
  // Asks the group to end, gives the leader a second to clean up (Xvfb removes its lock file),
  // then kills whatever is left and reaps the leader.
  void end();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = 0;
};

// The last line a process wrote to `path` (its standard error), or "", as one printable line of
// at most 300 bytes: terminal escape sequences dropped, other control bytes and broken UTF-8 as
// U+FFFD, the end cut at a character with "…".
std::string last_line(const std::string& path);
// "exited with status N" or "ended by signal N".
std::string exit_description(int status);

}  // namespace text_export_spike::explore::detail
