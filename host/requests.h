// Requests noted asynchronously (signal handlers, the keyboard reader) and taken by the event
// check at the start of every layer operation. Setting one is async-signal-safe.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "host/clock.h"

namespace host {

enum Request : std::uint32_t {
  breakRequest = 1u << 0,      // Ctrl+C or SIGINT
  pauseRequest = 1u << 1,      // Ctrl+S: counted, each press toggles
  echoRequest = 1u << 2,       // Ctrl+P
  terminateRequest = 1u << 3,  // SIGTERM or SIGHUP: a break without the key wait
  frameRequest = 1u << 4,      // time to bring the terminal up to date
  resumeRequest = 1u << 5,     // any key, or a break, during a pause: it ends
};

// Non-zero when something waits for the event check. Read by every layer operation, so the
// fast path is one relaxed load.
extern std::atomic<std::uint32_t> pendingRequests;
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// How many times pauseRequest and echoRequest were noted: two presses before one event check
// are two toggles.
extern std::atomic<std::uint32_t> pausePresses;
extern std::atomic<std::uint32_t> echoPresses;

// Marks requests and wakes a thread that waits in waitForRequest or in an interruptible read.
void noteRequest(std::uint32_t bits) noexcept;

// Takes every pending request at once.
inline std::uint32_t takeRequests() noexcept {
  return pendingRequests.exchange(0, std::memory_order_acq_rel);
}

// Descriptor that becomes readable when a request is noted; blocking host calls poll it so
// that a break ends a wait. Drained by drainWakeups.
int wakeDescriptor() noexcept;
void drainWakeups() noexcept;

// The signals that mean a fault of the thread they arrive on; their handler must run there.
inline constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGQUIT, SIGTRAP};

// A thread for the host's own work. The signals stay with the main thread, whose waits they
// must interrupt, except the crash signals, and SIGTTOU: a write to the terminal from the
// background stops the job under `stty tostop` as any program's would.
std::thread startHelperThread(std::function<void()> body);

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

// Installs the SIGINT, SIGTERM and SIGHUP handlers and ignores SIGPIPE and SIGXFSZ. Idempotent.
void installSignalHandlers() noexcept;

}  // namespace host
