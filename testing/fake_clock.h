// A clock whose time moves only when something waits on it: a wait that its event does not end
// at once jumps to its deadline, or to the next alarm before it, without blocking.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "host/clock.h"

namespace testing_support {

class FakeClock final : public host::Clock {
 public:
  TimePoint now() override;
  void sleepFor(Duration time) override;
  bool waitUntil(TimePoint deadline, const std::function<bool(Duration)>& ready) override;

  // Runs action once the fake time reaches start() + at.
  void at(Duration at, std::function<void()> action);
  // Fake time passed since the clock was made.
  Duration elapsed();
  // Every sleep, in order.
  std::vector<Duration> sleeps();

  static TimePoint start() { return TimePoint(std::chrono::hours(1)); }

 private:
  // Moves to when, running the alarms on the way; the lock is not held while they run.
  void advanceTo(TimePoint when);

  std::mutex mutex_;
  TimePoint now_ = start();
  std::multimap<TimePoint, std::function<void()>> alarms_;
  std::vector<Duration> sleeps_;
};

}  // namespace testing_support
