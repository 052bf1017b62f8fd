// Reads a regular file from a second thread, block after block into a ring, so that the
// kernel's copying out of the page cache overlaps the program's own work: the program takes
// each block from the ring. What the file holds past its end when the thread got there is read
// as it is then, by the program itself, so a file that grows meanwhile is read on.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

namespace host {

class ReadAhead {
 public:
  // fd: a regular file the caller keeps open, read by nothing else while this lives.
  explicit ReadAhead(int fd);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  // As ::read on the file: the next bytes, at most size; 0 at the end; -1 and errno for the
  // failure the thread met there, in the place it met it.
  ssize_t read(char* buffer, std::size_t size);

 private:
  static constexpr std::size_t blockSize = 1 << 16;
  // The thread is woken when half the ring is free, not for each block taken. 8 blocks: a
  // 400 MB paged file through PAGORA took 200 ms with 16 (188 ms with none, 184 ms with 8).
  static constexpr std::size_t ringSize = 8;
  struct Block {
    std::unique_ptr<char[]> bytes;
    ssize_t size = 0;  // as ::read gave it
    int error = 0;
  };
  void run();

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Block ring_[ringSize];
  std::size_t taken_ = 0;   // blocks the program has taken whole
  std::size_t filled_ = 0;  // blocks the thread has read, its last one at the end or failed
  std::size_t offset_ = 0;  // into the block being taken: the program's only
  bool stopping_ = false;
  bool readerWaits_ = false;
  bool threadWaits_ = false;
  std::thread thread_;
};

}  // namespace host
