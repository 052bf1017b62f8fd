#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "host/posix_requests.h"

namespace host {

std::atomic<std::uint32_t> pendingRequests{0};
std::atomic<bool> pausedHint{false};
std::atomic<bool> runEnding{false};
std::atomic<std::uint32_t> pausePresses{0};
std::atomic<std::uint32_t> echoPresses{0};

namespace {

int wakePipe[2] = {-1, -1};
std::once_flag wakeOnce;

void openWakePipe() {
  std::call_once(wakeOnce, [] {
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      wakePipe[0] = wakePipe[1] = -1;
    }
  });
}

// As with the break key, an interrupt during a pause only ends the pause.
void onInterrupt(int) {
  noteRequest(pausedHint.load(std::memory_order_relaxed) ? resumeRequest : breakRequest);
}
void onTerminate(int) {
  noteRequest(terminateRequest);
}

}  // namespace

void noteRequest(std::uint32_t bits) noexcept {
  if (bits & (breakRequest | terminateRequest)) runEnding.store(true, std::memory_order_release);
  // Counted before the bit is set: whoever takes the bit finds the press counted.
  if (bits & pauseRequest) pausePresses.fetch_add(1, std::memory_order_acq_rel);
  if (bits & echoRequest) echoPresses.fetch_add(1, std::memory_order_acq_rel);
  pendingRequests.fetch_or(bits, std::memory_order_acq_rel);
  int fd = wakePipe[1];
  if (fd >= 0) {
    int saved = errno;
    char byte = 1;
    // A full pipe already holds a wakeup.
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
    errno = saved;
  }
}

int wakeDescriptor() noexcept {
  openWakePipe();
  return wakePipe[0];
}

void drainWakeups() noexcept {
  int fd = wakeDescriptor();
  if (fd < 0) return;
  char buffer[64];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}

void resetRequests() noexcept {
  pendingRequests.store(0);
  pausePresses.store(0);
  echoPresses.store(0);
  runEnding.store(false);
}

void waitForRequest() noexcept {
  int fd = wakeDescriptor();
  while (pendingRequests.load(std::memory_order_acquire) == 0) {
    if (fd < 0) {
      usleep(10000);
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 100);
    drainWakeups();
  }
}

void waitForRequestFor(Clock& clock, Clock::Duration time) noexcept {
  pollfd p{wakeDescriptor(), POLLIN, 0};
  clock.waitFor(time, [&](Clock::Duration limit) { return poll(&p, 1, pollMillis(limit)) > 0; });
}

void installSignalHandlers() noexcept {
  openWakePipe();
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking call returns so the break is seen
  sa.sa_handler = onInterrupt;
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = onTerminate;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Past a file size limit a write fails with EFBIG, a full disk, rather than killing the run.
  signal(SIGXFSZ, SIG_IGN);
}

std::thread startHelperThread(std::function<void()> body) {
  sigset_t all, old;
  sigfillset(&all);
  for (int s : crashSignals) sigdelset(&all, s);
  sigdelset(&all, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

}  // namespace host
