/*
 * Draws a one-line progress bar on standard error that counts finished passes and label-passes
 * against their totals, and estimates the time left from the elapsed time and the share done.
 * advance, step and show each take the mutex, change their counter and redraw, so several threads
 * may report at once. finish clears the line and turns drawing off, so any later call prints
 * nothing.
 */
#include "text_export_explore/progress.h"

#include <algorithm>
#include <cstdio>

#include "format.h"

namespace text_export_spike::explore {

void Progress::advance(uint64_t label_passes, const std::string& what) {
  std::lock_guard lock(mutex_);
  label_passes_done_ += label_passes;
  draw(what);
}

void Progress::step(const std::string& what) {
  std::lock_guard lock(mutex_);
  ++passes_done_;
  draw(what);
}

void Progress::show(const std::string& what) {
  std::lock_guard lock(mutex_);
  draw(what);
}

void Progress::finish() {
  std::lock_guard lock(mutex_);
  if (!enabled_) return;
  // A carriage return followed by erase-to-end-of-line leaves the cursor at the start of an empty
  // line for whatever stderr prints next.
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  enabled_ = false;
}

// The share of the work done: label-passes, or passes when there are no labels.
double Progress::done() const {
  if (label_passes_ > 0) {
    return static_cast<double>(std::min(label_passes_done_, label_passes_)) /
           static_cast<double>(label_passes_);
  }
  return passes_
             ? static_cast<double>(std::min(passes_done_, passes_)) / static_cast<double>(passes_)
             : 1.0;
}

std::string Progress::time_left() const {
  const double done = this->done();
  if (done <= 0.0) return "time left unknown";
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Linear extrapolation, rounded to whole seconds. For example, 25 % done after 30 s gives 30 ×
  // 0.75 / 0.25 = 90 s, which is shown as "1 min 30 s left".
  const auto left = static_cast<uint64_t>(elapsed * (1.0 - done) / done + 0.5);
  if (left < 60) return std::to_string(left) + " s left";
  if (left < 3600)
    return std::to_string(left / 60) + " min " + std::to_string(left % 60) + " s left";
  return std::to_string(left / 3600) + " h " + std::to_string(left / 60 % 60) + " min left";
}

void Progress::draw(const std::string& what) {
  if (!enabled_) return;
  constexpr size_t kWidth = 30;
  const auto filled = static_cast<size_t>(done() * kWidth);
  const std::string line =
      "\r\033[K[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
      std::to_string(passes_done_) + "/" + std::to_string(passes_) + " passes \u00B7 " +
      detail::group_digits(label_passes_done_) + "/" + detail::group_digits(label_passes_) +
      " label-passes \u00B7 " + time_left() + "  " + what;
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace text_export_spike::explore
