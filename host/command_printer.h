// LPT1='|command': a shell command that takes the printer bytes on its standard input.
//
// The command is the user's own setting, run with /bin/sh -c and the user's rights; the bytes
// only ever reach it through the pipe. It runs in a process group of its own, so that a job can
// be stopped whole, pipeline and all: once the job has ended, however it ended, nothing of the
// group is left, not even a background child the shell has left behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/pipe_writer.h"
#include "host/printer_port.h"

namespace host {

class Clock;

class CommandPrinter {
 public:
  explicit CommandPrinter(Clock& clock) : clock_(clock) {}
  ~CommandPrinter() { abandon(); }
  CommandPrinter(const CommandPrinter&) = delete;
  CommandPrinter& operator=(const CommandPrinter&) = delete;

  // unavailable when the shell cannot be started.
  PrinterStatus start(const std::string& command);
  // As PrinterPort::write, the bytes going to the command from a second thread: a command
  // that stopped reading, or whose shell ended with its input still held by a process it left
  // behind, is a fault, or unavailable when the shell did not find it (status 127), told at
  // the write or the finish after the thread found it. A request gives way (interrupted) where
  // the program waits for the thread.
  PrinterStatus write(std::string_view& data);
  // Waits until the command's input has taken every byte written, as write tells.
  PrinterStatus finish();
  // Bytes the command's input has taken.
  std::uint64_t written() const { return writer_ ? writer_->written() : writtenBefore_; }
  // As finish, then closes the command's input and waits for it to end: ok for status 0. What
  // the shell left behind in its group is then stopped. A pending request gives way
  // (interrupted), the command still running.
  PrinterStatus end();
  // A job given up: the whole group is stopped and waited for.
  void abandon() noexcept;
  bool running() const { return group_ > 0; }

 private:
  PrinterStatus ended(int status);
  PrinterStatus writerStopped();
  PrinterStatus stoppedReading();
  bool reap(bool block) noexcept;
  bool reapGroup(bool block) noexcept;
  bool waitForGroup(std::chrono::steady_clock::duration time) noexcept;
  void stopGroup() noexcept;
  void closeInput() noexcept;
  void closeExitWatch() noexcept;

  Clock& clock_;
  int fd_ = -1;
  pid_t pid_ = -1;      // the shell, until it is reaped
  pid_t group_ = -1;    // its process group, until nothing of it is left
  int exitWatch_ = -1;  // readable once the shell has ended, where the system has pidfds
  int status_ = 0;      // the shell's wait status, once reaped
  std::unique_ptr<PipeWriter> writer_;  // while the input is open
  std::uint64_t writtenBefore_ = 0;     // what it had written, once it is gone
};

}  // namespace host
