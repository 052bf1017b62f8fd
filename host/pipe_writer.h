// A printer command's input, written from a second thread: the program goes on with the next
// form while the command takes the last, and a command that takes its time keeps only that
// thread waiting. The thread only writes and watches for the shell's end; what that end means,
// and everything done to the command's processes, is the command printer's, on the program's
// thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace host {

class PipeWriter {
 public:
  enum class State {
    writing,
    stoppedReading,  // the command closed its input, or its shell ended on a full pipe
    failed,          // any other failed write
  };

  // fd: the pipe's non-blocking write end; exitWatch: readable once the shell (pid) has ended,
  // or -1, when the shell is looked for now and then. The descriptors stay the caller's.
  PipeWriter(int fd, int exitWatch, pid_t pid);
  ~PipeWriter() { stop(); }
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  // Whether the writer could be set up.
  bool usable() const { return threadWake_ >= 0 && mainWake_ >= 0; }
  // Takes data from its front into the thread's hands, waiting for room while the thread is
  // behind. false where a request is noted meanwhile, data holding the rest, or once the
  // thread has stopped writing (state() says why).
  bool put(std::string_view& data);
  // Waits until everything taken has been written: false as for put.
  bool finish();
  // Ends the thread; what it has not written is dropped.
  void stop() noexcept;
  State state() const;
  // Bytes written into the pipe.
  std::uint64_t written() const { return written_.load(std::memory_order_acquire); }

 private:
  void run();
  bool pickUp(std::vector<char>& bytes);
  State writeAll(std::string_view bytes);
  bool waitForRoom();
  bool shellEnded() const;
  bool waitForThread();

  int fd_;
  int exitWatch_;
  pid_t pid_;
  int threadWake_ = -1;  // eventfds: work or the stop for the thread, progress for the program
  int mainWake_ = -1;

  mutable std::mutex mutex_;
  std::vector<char> taken_;  // handed over, not yet picked up by the thread
  bool busy_ = false;        // the thread is writing what it picked up
  bool threadWaits_ = false;
  bool mainWaits_ = false;
  std::atomic<bool> stopping_ = false;
  State state_ = State::writing;
  std::atomic<std::uint64_t> written_ = 0;
  std::thread thread_;
};

}  // namespace host
