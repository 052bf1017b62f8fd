// Time as the host's waits see it: the printer's stall, the give-ups of an ending run, the
// moment before the last key and the key waits all go through a clock, so that a test can run
// them on one that never waits.
#pragma once

#include <chrono>
#include <functional>

namespace host {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  virtual void sleepFor(Duration time) = 0;
  // Waits until ready answers true or deadline has passed, and gives ready's last answer.
  // ready blocks at most the time it is given on its own event (a poll, a condition
  // variable), and may answer false early; it is asked at least once.
  virtual bool waitUntil(TimePoint deadline, const std::function<bool(Duration)>& ready) = 0;

  bool waitFor(Duration time, const std::function<bool(Duration)>& ready) {
    return waitUntil(now() + time, ready);
  }
};

// The steady clock of the system.
Clock& systemClock();

// A time as a poll timeout: whole milliseconds, rounded up so that a wait never ends early.
int pollMillis(Clock::Duration time) noexcept;

}  // namespace host
