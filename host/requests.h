// How requests are waited for, and the state of an ending run. The wakeup descriptor, the
// signals and the helper threads are host's own (host/posix_requests.h).
#pragma once

#include <atomic>

#include "host/clock.h"
#include "host/pending_requests.h"

namespace host {

// Forgets every request, press count and the run's ending: a new run starts.
void resetRequests() noexcept;

// Blocks until some request is pending (used while paused).
void waitForRequest() noexcept;
// Waits at most time, less when a request is noted.
void waitForRequestFor(Clock& clock, Clock::Duration time) noexcept;

// Whether the program is paused: the keyboard reader turns a break into a pause request then.
extern std::atomic<bool> pausedHint;

// Set for good once a break or a termination is noted: the run is ending, so output that a
// reader or a terminal stops taking is given up after a while rather than waited for.
extern std::atomic<bool> runEnding;
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace host
