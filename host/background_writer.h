// Writes to a regular file from a second thread, so that the kernel's copying into the page
// cache overlaps the program's own work. Used only where a write cannot block for long.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace host {

class BackgroundWriter {
 public:
  explicit BackgroundWriter(int fd) : fd_(fd) {}
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  ~BackgroundWriter() { finish(); }

  // Hands over a copy of bytes. They are gathered into blocks, written in order; the first
  // failure stops the writing for good. Gives 0, or the errno of that failure once it is known.
  int write(std::string_view bytes);
  // Waits until everything handed over is written or given up; 0 or the failure's errno. What
  // the thread has not started on is written here, with no hand-over.
  int drain();
  // Drains and ends the thread.
  int finish();
  // Bytes that reached the file, up to the first failure.
  std::uint64_t written() const { return written_.load(std::memory_order_acquire); }

 private:
  // Queues the block being gathered.
  int submit();
  void run();

  int fd_;
  std::vector<char> gathering_;  // the caller's only
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> queued_;
  std::vector<std::vector<char>> spare_;
  bool writing_ = false;  // the thread holds a block it took from the queue
  bool stopping_ = false;
  std::atomic<int> error_ = 0;
  std::atomic<std::uint64_t> written_ = 0;
  std::thread thread_;
};

}  // namespace host
