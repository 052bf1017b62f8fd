/*
 * Time moves forward only in advanceTo, which sleepFor and waitUntil both go through, so due
 * alarms run on the waiting thread, earliest first. One mutex guards the time, the alarms and the
 * recorded sleeps. It is free while ready or an action runs, so both may call the clock again.
 */
#include "testing/fake_clock.h"

namespace testing_support {

host::Clock::TimePoint FakeClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeClock::sleepFor(Duration time) {
  TimePoint until;
  {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(time);
    until = now_ + time;
  }
  advanceTo(until);
}

bool FakeClock::waitUntil(TimePoint deadline, const std::function<bool(Duration)>& ready) {
  for (;;) {
    // Asked before the deadline is looked at, so an event brought by an alarm right at the
    // deadline still counts.
    if (ready(Duration::zero())) return true;
    TimePoint next;
    {
      std::lock_guard lock(mutex_);
      if (now_ >= deadline) return false;
      next = deadline;
      if (!alarms_.empty() && alarms_.begin()->first < next) next = alarms_.begin()->first;
    }
    advanceTo(next);
  }
}

void FakeClock::at(Duration at, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  alarms_.emplace(start() + at, std::move(action));
}

host::Clock::Duration FakeClock::elapsed() {
  std::lock_guard lock(mutex_);
  return now_ - start();
}

std::vector<host::Clock::Duration> FakeClock::sleeps() {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

void FakeClock::advanceTo(TimePoint when) {
  for (;;) {
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      auto first = alarms_.begin();
      if (first == alarms_.end() || first->first > when) {
        if (when > now_) now_ = when;
        return;
      }
      if (first->first > now_) now_ = first->first;
      action = std::move(first->second);
      // Taken out before it runs, so an action that itself waits does not start the same alarm
      // again.
      alarms_.erase(first);
    }
    action();
  }
}

}  // namespace testing_support
