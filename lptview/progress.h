// A line on a terminal that says how far a long job has come, rewritten in place.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace lptview {

class Progress {
 public:
  // Only in the terminal's foreground: run as a printer command, behind another program's
  // screen, it keeps quiet.
  explicit Progress(std::int64_t totalBytes);
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void update(std::int64_t sheets, std::int64_t bytesRead);
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  bool shown_;
  std::int64_t total_;
  Clock::time_point start_;
  Clock::time_point last_;
  std::size_t width_ = 0;
};

}  // namespace lptview
