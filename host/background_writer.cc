#include "host/background_writer.h"

#include <unistd.h>

#include <cerrno>

#include "host/posix_requests.h"

namespace host {

namespace {

// Writes are gathered into blocks of this size: waking the thread for a block costs the
// program a system call and, on a virtual machine, an interrupt to another processor, which is
// worth it only for a block this large.
constexpr std::size_t blockSize = 1 << 18;
// Enough to keep the thread busy while the program fills the next block, few enough that a
// failure is told soon after it happens.
constexpr std::size_t queueLimit = 2;

// Counts what reached the file as it goes: a failure part-way keeps the bytes before it.
int writeAll(int fd, const std::vector<char>& block, std::atomic<std::uint64_t>& written) {
  std::string_view rest(block.data(), block.size());
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    rest.remove_prefix(static_cast<std::size_t>(n));
    written.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_release);
  }
  return 0;
}

}  // namespace

int BackgroundWriter::write(std::string_view bytes) {
  if (int error = error_.load(std::memory_order_relaxed)) return error;
  if (!gathering_.empty() && gathering_.size() + bytes.size() > blockSize) {
    if (int error = submit()) return error;
  }
  if (gathering_.capacity() < blockSize) gathering_.reserve(blockSize);
  gathering_.insert(gathering_.end(), bytes.begin(), bytes.end());
  return gathering_.size() >= blockSize ? submit() : 0;
}

int BackgroundWriter::submit() {
  std::vector<char> next;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return error_ != 0 || queued_.size() < queueLimit; });
    if (error_ != 0) {
      gathering_.clear();
      return error_;
    }
    if (!spare_.empty()) {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
    if (!thread_.joinable()) {
      stopping_ = false;
      thread_ = startHelperThread([this] { run(); });
    }
    queued_.push_back(std::move(gathering_));
    changed_.notify_all();
  }
  next.clear();
  gathering_ = std::move(next);
  return 0;
}

int BackgroundWriter::drain() {
  if (!gathering_.empty()) {
    bool idle;
    {
      std::lock_guard lock(mutex_);
      idle = queued_.empty() && !writing_;
    }
    // The thread waits for a block only this caller can queue: nothing races the write here.
    if (idle && error_ == 0) {
      int error = writeAll(fd_, gathering_, written_);
      gathering_.clear();
      if (error != 0) error_ = error;
      return error;
    }
    if (int error = submit()) return error;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queued_.empty() && !writing_; });
  return error_;
}

int BackgroundWriter::finish() {
  int error = drain();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  return error;
}

void BackgroundWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
    if (queued_.empty()) return;
    std::vector<char> block = std::move(queued_.front());
    queued_.pop_front();
    writing_ = true;
    int error = error_;
    lock.unlock();
    if (error == 0) error = writeAll(fd_, block, written_);
    lock.lock();
    writing_ = false;
    if (error_ == 0) error_ = error;
    spare_.push_back(std::move(block));
    changed_.notify_all();
  }
}

}  // namespace host
