/*
 * Fills a ring of blocks from a file on a helper thread while the program copies out of it. The
 * counters divide the ring: the thread owns the block at filled_, the program those from taken_ up
 * to it, so block bytes are touched without the mutex. One condition variable serves both
 * directions, and during normal running a side is notified only if it has marked itself waiting.
 */
#include "host/read_ahead.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/posix_requests.h"

namespace host {

ReadAhead::ReadAhead(int fd) : fd_(fd) {
  for (Block& block : ring_) block.bytes = std::make_unique_for_overwrite<char[]>(blockSize);
  thread_ = startHelperThread([this] { run(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ReadAhead::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (filled_ - taken_ == ringSize) {
      threadWaits_ = true;
      // Full at 8 blocks, the thread sleeps until 4 or fewer are left, then refills several per
      // wakeup.
      changed_.wait(lock, [this] { return stopping_ || filled_ - taken_ <= ringSize / 2; });
      threadWaits_ = false;
    }
    if (stopping_) return;
    // The program takes only the blocks before filled_: this one is the thread's alone.
    Block& block = ring_[filled_ % ringSize];
    lock.unlock();
    ssize_t n;
    do {
      n = ::read(fd_, block.bytes.get(), blockSize);
    } while (n < 0 && errno == EINTR);
    block.error = n < 0 ? errno : 0;
    block.size = n;
    lock.lock();
    ++filled_;
    if (readerWaits_) {
      lock.unlock();
      changed_.notify_all();
      lock.lock();
    }
    if (n <= 0) return;
  }
}

ssize_t ReadAhead::read(char* buffer, std::size_t size) {
  std::unique_lock lock(mutex_);
  if (taken_ == filled_) {
    readerWaits_ = true;
    changed_.wait(lock, [this] { return taken_ != filled_; });
    readerWaits_ = false;
  }
  // Blocks before filled_ are the program's until it has taken them.
  Block& block = ring_[taken_ % ringSize];
  lock.unlock();
  // A failed or empty block is never counted as taken, so later calls land on it again and a
  // failure repeats.
  if (block.size < 0) {
    errno = block.error;
    return -1;
  }
  if (block.size == 0) return ::read(fd_, buffer, size);  // the thread has ended
  const auto held = static_cast<std::size_t>(block.size);
  const std::size_t n = std::min(size, held - offset_);
  std::memcpy(buffer, block.bytes.get() + offset_, n);
  offset_ += n;
  if (offset_ == held) {
    offset_ = 0;
    lock.lock();
    ++taken_;
    const bool wake = threadWaits_ && filled_ - taken_ <= ringSize / 2;
    lock.unlock();
    if (wake) changed_.notify_all();
  }
  return static_cast<ssize_t>(n);
}

}  // namespace host
