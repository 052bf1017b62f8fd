// Writing frames to the terminal, at once or from a thread of its own.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "host/descriptor_writes.h"
#include "host/posix_requests.h"
#include "host/streams.h"
#include "host/terminal.h"

namespace host {

void writeTerminal(int fd, std::string_view bytes, Clock& clock) noexcept {
  // A terminal that takes nothing cannot keep an ending run from its end.
  int saved = errno;
  writeWhileAllowed(fd, bytes, clock);
  errno = saved;
}

namespace {

// The most bytes that wait for the terminal: a program streaming lines to a slow terminal
// stays in bounded memory, and what the user sees lags behind by a few frames at most.
constexpr std::size_t writerQueueLimit = 256 * 1024;

}  // namespace

void TerminalWriter::start(int fd, Clock& clock) {
  stop();
  targetFd_ = fd;
  clock_ = &clock;
  fd_ = reopenTerminal(fd, O_WRONLY | O_NONBLOCK);
  if (fd_ < 0) return;
  if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  stopping_ = drop_ = gaveUp_ = writing_ = false;
  thread_ = startHelperThread([this] { run(); });
}

void TerminalWriter::run() {
  std::string batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      writing_ = false;
      progressed_.notify_all();
      queuedOrStopping_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
      if (stopping_) return;
      batch.clear();
      batch.swap(queued_);
      writing_ = true;
    }
    std::string_view left = batch;
    while (!left.empty()) {
      if (screenHeld()) break;  // made for a screen the shell has written over since
      ssize_t n = ::write(fd_, left.data(), left.size());
      if (n > 0) {
        left.remove_prefix(static_cast<std::size_t>(n));
        std::lock_guard lock(mutex_);
        taken_ += static_cast<std::uint64_t>(n);
        progressed_.notify_all();
        if (drop_) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) break;  // the terminal is gone: writing cannot fail
      pollfd fds[2] = {{fd_, POLLOUT, 0}, {wakePipe_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents != 0) {
        char bytes[16];
        while (read(wakePipe_[0], bytes, sizeof bytes) > 0) {
        }
        std::lock_guard lock(mutex_);
        if (stopping_ || drop_) break;
      }
    }
  }
}

// Waits until done(), under lock. The terminal may take its time while it takes something;
// once the run is ending, a second without progress gives it up.
template <class Done>
void TerminalWriter::waitUntil(std::unique_lock<std::mutex>& lock, Done done) {
  using namespace std::chrono_literals;
  std::uint64_t seen = taken_;
  auto since = clock_->now();
  while (!done()) {
    if (gaveUp_) return;
    if (!runEnding.load(std::memory_order_acquire)) {
      progressed_.wait_for(lock, 50ms);  // the run's end comes without a notification
    } else {
      clock_->waitUntil(since + 1s, [&](Clock::Duration limit) {
        progressed_.wait_for(lock, std::min<Clock::Duration>(limit, 50ms));
        return done() || taken_ != seen;
      });
    }
    if (taken_ != seen) {
      seen = taken_;
      since = clock_->now();
    } else if (!done() && runEnding.load(std::memory_order_acquire) &&
               clock_->now() - since >= 1s) {
      gaveUp_ = drop_ = true;
      queued_.clear();
      char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &byte, 1);
      progressed_.wait(lock, [this] { return !writing_; });
      drop_ = false;
      return;
    }
  }
}

void TerminalWriter::write(std::string_view bytes) {
  if (!thread_.joinable()) {
    if (targetFd_ >= 0 && !screenHeld()) writeTerminal(targetFd_, bytes, *clock_);
    return;
  }
  std::unique_lock lock(mutex_);
  queued_.append(bytes);
  queuedOrStopping_.notify_one();
  waitUntil(lock, [this] { return queued_.size() <= writerQueueLimit; });
  if (gaveUp_ && queued_.size() > writerQueueLimit) queued_.clear();
}

void TerminalWriter::discard() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  queued_.clear();
  if (!writing_) return;
  drop_ = true;
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &byte, 1);
  progressed_.wait(lock, [this] { return !writing_; });
  drop_ = false;
}

void TerminalWriter::drain() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  waitUntil(lock, [this] { return queued_.empty() && !writing_; });
}

void TerminalWriter::stop() noexcept {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queued_.clear();
    }
    queuedOrStopping_.notify_all();
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &byte, 1);
    thread_.join();
  }
  for (int* fd : {&fd_, &wakePipe_[0], &wakePipe_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace host
