#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace text_export_spike::explore {

// A one-line bar on standard error, redrawn in place; only for a person watching a terminal.
// Units running side by side report to it: the passes done, the label-passes measured (a pass is
// measured a range of labels at a time, so they move before the passes do) and the time left at
// the rate so far.
class Progress {
 public:
  Progress(bool enabled, size_t passes, size_t labels)
      : enabled_(enabled), passes_(passes), label_passes_(uint64_t{passes} * labels) {}
  ~Progress() { finish(); }

  // `label_passes` more measured; `what` names the work.
  void advance(uint64_t label_passes, const std::string& what);
  // One more pass done.
  void step(const std::string& what);
  void show(const std::string& what);
  void finish();

 private:
  double done() const;
  std::string time_left() const;
  void draw(const std::string& what);

  std::mutex mutex_;
  bool enabled_;
  size_t passes_;
  uint64_t label_passes_;
  size_t passes_done_ = 0;
  uint64_t label_passes_done_ = 0;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace text_export_spike::explore
