// LPT1='|command': a shell command that takes the printer bytes on its standard input.
//
// The command is the user's own setting, run with /bin/sh -c and the user's rights; the bytes
// only ever reach it through the pipe. It runs in a process group of its own, so that an
// abandoned job can be stopped whole, pipeline and all.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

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
  // As PrinterPort::write: a command that stopped reading is a fault, or unavailable when the
  // shell did not find it (status 127).
  PrinterStatus write(std::string_view& data);
  // Closes the command's input and waits for it to end: ok for status 0. A pending request
  // gives way (interrupted), the command still running.
  PrinterStatus end();
  // A job given up: the command is stopped and waited for.
  void abandon() noexcept;
  bool running() const { return pid_ > 0; }

 private:
  PrinterStatus ended(int status);
  bool reap(bool block) noexcept;
  void closeInput() noexcept;

  Clock& clock_;
  int fd_ = -1;
  pid_t pid_ = -1;
  int status_ = 0;  // the wait status, once reaped
};

}  // namespace host
