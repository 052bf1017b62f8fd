#include "host/background_writer.h"

#include <unistd.h>

#include <cerrno>

#include "host/requests.h"

namespace host {

namespace {

// Enough to keep the thread busy while the program fills the next block, few enough that a
// failure is told soon after it happens.
constexpr std::size_t queueLimit = 4;

int writeAll(int fd, const std::vector<char>& block) {
  std::string_view rest(block.data(), block.size());
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

int BackgroundWriter::write(std::string_view bytes) {
  std::vector<char> block;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return error_ != 0 || queued_.size() < queueLimit; });
    if (error_ != 0) return error_;
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
    if (!thread_.joinable()) {
      stopping_ = false;
      thread_ = startThreadWithoutSignals([this] { run(); });
    }
  }
  block.assign(bytes.begin(), bytes.end());
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(block));
  changed_.notify_all();
  return 0;
}

int BackgroundWriter::drain() {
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
    if (error == 0) error = writeAll(fd_, block);
    lock.lock();
    writing_ = false;
    if (error_ == 0) error_ = error;
    spare_.push_back(std::move(block));
    changed_.notify_all();
  }
}

}  // namespace host
