#include "host/pipe_writer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/posix_requests.h"

namespace host {

namespace {

// What the program may hand over before it waits for the thread: a few forms. With the pipe's
// own megabyte, a slow command holds the program back only that far ahead of it.
constexpr std::size_t takenLimit = 1 << 18;
// Without a pidfd, how often a thread on a full pipe looks whether the shell has ended.
constexpr int shellLookMillis = 100;

void signal(int eventFd) noexcept {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(eventFd, &one, sizeof one);
}

void clear(int eventFd) noexcept {
  std::uint64_t count;
  [[maybe_unused]] ssize_t n = ::read(eventFd, &count, sizeof count);
}

}  // namespace

PipeWriter::PipeWriter(int fd, int exitWatch, pid_t pid)
    : fd_(fd),
      exitWatch_(exitWatch),
      pid_(pid),
      threadWake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      mainWake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

bool PipeWriter::put(std::string_view& data) {
  while (!data.empty()) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::writing) return false;
      const std::size_t room = takenLimit - std::min(takenLimit, taken_.size());
      const std::size_t n = std::min(room, data.size());
      if (n != 0) {
        taken_.insert(taken_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        data.remove_prefix(n);
        if (!thread_.joinable()) thread_ = startHelperThread([this] { run(); });
        wake = threadWaits_;
        threadWaits_ = false;
      }
      // The rest waits for the room the thread makes.
      if (!data.empty()) mainWaits_ = true;
    }
    if (wake) signal(threadWake_);
    if (!data.empty() && !waitForThread()) return false;
  }
  return true;
}

bool PipeWriter::finish() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::writing) return false;
      if (taken_.empty() && !busy_) return true;
      mainWaits_ = true;
    }
    if (!waitForThread()) return false;
  }
}

// Until the thread has made progress, or a request is noted (false).
bool PipeWriter::waitForThread() {
  drainWakeups();
  if (pendingRequests.load(std::memory_order_acquire) != 0) return false;
  pollfd p[2] = {{mainWake_, POLLIN, 0}, {wakeDescriptor(), POLLIN, 0}};
  poll(p, p[1].fd >= 0 ? 2 : 1, -1);
  if (p[0].revents & POLLIN) clear(mainWake_);
  return true;
}

void PipeWriter::stop() noexcept {
  stopping_.store(true, std::memory_order_release);
  if (threadWake_ >= 0) signal(threadWake_);
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mutex_);
    taken_.clear();
    busy_ = false;
  }
  for (int* fd : {&threadWake_, &mainWake_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

PipeWriter::State PipeWriter::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void PipeWriter::run() {
  std::vector<char> bytes;
  while (pickUp(bytes)) {
    const State result = writeAll({bytes.data(), bytes.size()});
    bytes.clear();
    std::lock_guard lock(mutex_);
    busy_ = false;
    if (result != State::writing && !stopping_.load(std::memory_order_acquire)) state_ = result;
    if (mainWaits_) {
      mainWaits_ = false;
      signal(mainWake_);
    }
    if (state_ != State::writing || stopping_.load(std::memory_order_acquire)) return;
  }
}

// Waits for bytes to write and takes all there are; false for the stop.
bool PipeWriter::pickUp(std::vector<char>& bytes) {
  std::unique_lock lock(mutex_);
  while (taken_.empty()) {
    if (stopping_.load(std::memory_order_acquire)) return false;
    threadWaits_ = true;
    lock.unlock();
    pollfd p{threadWake_, POLLIN, 0};
    poll(&p, 1, -1);
    clear(threadWake_);
    lock.lock();
  }
  if (stopping_.load(std::memory_order_acquire)) return false;
  bytes.swap(taken_);
  busy_ = true;
  // The room made lets a program that waits for it go on.
  if (mainWaits_) {
    mainWaits_ = false;
    signal(mainWake_);
  }
  return true;
}

// writing once all went into the pipe, or on the stop.
PipeWriter::State PipeWriter::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      written_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_release);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) return State::stoppedReading;
    if (n < 0 && errno != EAGAIN) return State::failed;
    // A command may take its time over each page: wait as long as it takes, but not past the
    // shell's end, after which nobody takes the rest.
    if (!waitForRoom()) {
      return stopping_.load(std::memory_order_acquire) ? State::writing : State::stoppedReading;
    }
  }
  return State::writing;
}

// Until the pipe takes more; false for the shell's end or the stop.
bool PipeWriter::waitForRoom() {
  pollfd p[3] = {{fd_, POLLOUT, 0}, {threadWake_, POLLIN, 0}, {exitWatch_, POLLIN, 0}};
  for (;;) {
    if (stopping_.load(std::memory_order_acquire)) return false;
    const int ready = poll(p, exitWatch_ >= 0 ? 3 : 2, exitWatch_ >= 0 ? -1 : shellLookMillis);
    if (ready < 0 && errno != EINTR) return true;  // let the write tell
    if (p[1].revents & POLLIN) clear(threadWake_);
    if (stopping_.load(std::memory_order_acquire)) return false;
    if ((p[2].revents & POLLIN) || (exitWatch_ < 0 && shellEnded())) return false;
    if (p[0].revents != 0) return true;
  }
}

// Whether the shell has ended, left for the command printer to collect.
bool PipeWriter::shellEnded() const {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid != 0;
}

}  // namespace host
