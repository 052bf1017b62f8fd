/*
 * Implements the clock interface on the system's steady clock, with waits that ask again until
 * their deadline, and turns durations into poll timeouts.
 */
#include "host/clock.h"

#include <time.h>

#include <cerrno>
#include <climits>

namespace host {

namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }

  void sleepFor(Duration time) override {
    if (time <= Duration::zero()) return;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
    timespec left{static_cast<time_t>(seconds.count()),
                  static_cast<long>(std::chrono::nanoseconds(time - seconds).count())};
    // nanosleep stores the unslept time in left, so a signal only splits the sleep.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  bool waitUntil(TimePoint deadline, const std::function<bool(Duration)>& ready) override {
    for (;;) {
      Duration left = deadline - now();
      // A deadline already past still gets one question, with no time to block.
      if (left <= Duration::zero()) return ready(Duration::zero());
      if (ready(left)) return true;
    }
  }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

int pollMillis(Clock::Duration time) noexcept {
  if (time <= Clock::Duration::zero()) return 0;
  // 0.3 ms becomes 1; cutting it to 0 would make the caller's poll return at once.
  auto millis = std::chrono::ceil<std::chrono::milliseconds>(time).count();
  return millis > INT_MAX ? INT_MAX : static_cast<int>(millis);
}

}  // namespace host
