// Standard input, output and error as the console layer sees them.
#pragma once

#include <cstddef>
#include <string_view>

#include "host/clock.h"

namespace host {

enum class IoStatus {
  ok,
  endOfData,    // a read that found nothing more
  interrupted,  // a request was noted while waiting; the caller checks events and retries
  noSpace,      // ENOSPC, EDQUOT, EFBIG
  brokenPipe,   // the reader went away
  deviceGone,   // ENODEV, ENXIO
  failed,       // any other failure
};

class StandardStreams {
 public:
  virtual ~StandardStreams() = default;

  virtual bool inputIsTerminal() const = 0;
  virtual bool outputIsTerminal() const = 0;
  virtual bool errorIsTerminal() const = 0;
  // Standard error is open for writing and is not the file standard output is (device and
  // inode): a copy of a report there is seen once, not twice.
  virtual bool errorIsSeparate() const = 0;

  // Writes all of data, retrying short writes. Once a break or termination is noted, a reader
  // that takes nothing for a second is given up: interrupted, the rest unwritten.
  virtual IoStatus writeOutput(std::string_view data) = 0;
  // Waits until everything given to writeOutput has reached the output: a regular file is
  // written behind the program's back.
  virtual IoStatus finishOutput() { return IoStatus::ok; }
  // Best effort: standard error is where failures are told, nothing reports its own failure.
  virtual void writeError(std::string_view data) = 0;
  // Waits for at least one byte; endOfData when the input is exhausted.
  virtual IoStatus readInput(char* buffer, std::size_t size, std::size_t& got) = 0;
};

// The process's own handles 0, 1 and 2.
StandardStreams& posixStandardStreams();

// Puts /dev/null on any of handles 0, 1 and 2 that was closed at start, so that no file the
// program opens later takes its number; write-only on 0 and read-only on 1 and 2, so that a read
// from a closed input and a write to a closed output still fail. Call before opening anything.
void occupyStandardHandles() noexcept;

}  // namespace host
