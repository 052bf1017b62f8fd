// Requests noted asynchronously (signal handlers, the keyboard reader) and taken by the event
// check at the start of every layer operation. Setting one is async-signal-safe. Included by
// every program file through the event check, so it holds nothing more.
#pragma once

#include <atomic>
#include <cstdint>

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

}  // namespace host
