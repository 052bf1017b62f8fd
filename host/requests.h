// How requests are noted and waited for: the wakeup descriptor, the signal handlers, helper
// threads, and the state of an ending run.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

#include "host/clock.h"
#include "host/pending_requests.h"

namespace host {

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
