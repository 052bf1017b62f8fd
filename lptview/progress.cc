/*
 * Rewrites a single status line on standard error, each text starting with a carriage return.
 * update() returns at once while the job is young, the last text is recent or the line is not
 * shown, so it can be called after every block read.
 */
#include "lptview/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace lptview {

Progress::Progress(std::int64_t totalBytes)
    : shown_(isatty(2) == 1 && tcgetpgrp(2) == getpgrp()),
      total_(totalBytes),
      start_(Clock::now()),
      last_(start_) {}

void Progress::update(std::int64_t sheets, std::int64_t bytesRead) {
  if (!shown_) return;
  Clock::time_point now = Clock::now();
  // A short job says nothing; a long one at most a few times a second.
  if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) {
    return;
  }
  last_ = now;
  char text[96];
  int n = std::snprintf(text, sizeof text, "\rlptview: %lld sheets drawn",
                        static_cast<long long>(sheets));
  if (total_ > 0 && n > 0 && n < static_cast<int>(sizeof text)) {
    std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ", %d%% read",
                  static_cast<int>(std::min<std::int64_t>(100, bytesRead * 100 / total_)));
  }
  std::string line = text;
  // Counts the leading carriage return too, so clear() blanks width_ - 1 columns. Padding to the
  // widest text covers a longer earlier one.
  width_ = std::max(width_, line.size());
  line.resize(width_, ' ');
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void Progress::clear() {
  if (width_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_ - 1), "");
  std::fflush(stderr);
  width_ = 0;
}

}  // namespace lptview
