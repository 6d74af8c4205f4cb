#include "text_export_explore/interruption.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

namespace text_export_spike::explore::interruption {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::string> directories;
  std::vector<pid_t> groups;
};

Registry& registry() {
  // Never destroyed: the clean-up may still use it while the program exits.
  static Registry* const r = new Registry;
  return *r;
}

std::atomic<bool> stopping{false};

sigset_t handled() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "SIGHUP";
  }
}

[[noreturn]] void clean_up(int signal) {
  std::unique_lock lock(registry().mutex);
  stopping = true;
  // Other threads go on until the exit: what they would say about files vanishing under them, or
  // a progress bar, waits for a lock this thread keeps, so the signal's line is the only one.
  ::flockfile(stderr);
  Registry& r = registry();
  for (const pid_t group : r.groups) ::kill(-group, SIGKILL);
  // The group's leader is ours to reap; its helpers, once killed, write nothing more.
  for (const pid_t group : r.groups) ::waitpid(group, nullptr, 0);
  // Other threads go on until the exit and may still add a file: a folder is removed again until
  // it is gone (they cannot make it anew).
  for (const std::string& path : r.directories) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::error_code error;
      std::filesystem::remove_all(path, error);
      if (!error && !std::filesystem::exists(std::filesystem::symlink_status(path))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::fprintf(stderr, "%st1_zoom_explore: stopped by %s\n",
               ::isatty(STDERR_FILENO) ? "\r\033[K" : "", signal_name(signal));
  std::fflush(stderr);
  std::_Exit(128 + signal);
}

}  // namespace

void start() {
  const sigset_t set = handled();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0) clean_up(signal);
    }
  }).detach();
}

std::unique_lock<std::mutex> hold() { return std::unique_lock(registry().mutex); }

void add_directory(const std::string& path) { registry().directories.push_back(path); }

void remove_directory(const std::string& path) {
  std::vector<std::string>& all = registry().directories;
  if (const auto found = std::find(all.begin(), all.end(), path); found != all.end()) {
    all.erase(found);
  }
}

void add_group(pid_t group) { registry().groups.push_back(group); }

void remove_group(pid_t group) { std::erase(registry().groups, group); }

int finish(int status) {
  if (stopping) {
    for (;;) ::pause();  // the clean-up ends the program
  }
  return status;
}

void unblock_in_child() {
  const sigset_t set = handled();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace text_export_spike::explore::interruption
