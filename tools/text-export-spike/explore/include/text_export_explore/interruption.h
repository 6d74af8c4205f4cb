#pragma once

// Ending the run on SIGINT, SIGTERM or SIGHUP as cleanly as on a failure: the browser's process
// groups ended, the temporary folders and the unfinished report removed, one line naming the
// signal, and the shell's status for it (130, 143, 129).
//
// The signals are blocked in every thread and taken by one thread of their own with sigwait, so
// that the clean-up runs as ordinary code, never inside a signal handler. What it removes or ends
// is registered here while it exists; holding hold() keeps the clean-up from acting between a
// step and its registration (a folder made but not yet listed, a report half switched).
#include <sys/types.h>

#include <mutex>
#include <string>

namespace text_export_spike::explore::interruption {

// Blocks the signals in the calling thread, which must be the only one (every thread made later
// inherits the block), and starts the thread that waits for them.
void start();

// The lock the clean-up takes before it acts; it never gives it back.
std::unique_lock<std::mutex> hold();

// Under hold(): what the clean-up removes (a path, with everything in it) or ends (a process
// group, with SIGKILL).
void add_directory(const std::string& path);
void remove_directory(const std::string& path);
void add_group(pid_t group);
void remove_group(pid_t group);

// The program's status on its way out; while a clean-up is under way it waits for that instead,
// so that a run stopped by a signal never ends with another status or message.
int finish(int status);

// Undoes start()'s block in a child process before it executes another program (async-signal-safe).
void unblock_in_child();

}  // namespace text_export_spike::explore::interruption
