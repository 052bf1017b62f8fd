// What the console's files share: the services the frame filled in, and redirected output
// with the byte rules of the console device. Inside the layer only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include "host/streams.h"
#include "textio/byte_scan.h"
#include "textio/console.h"
#include "textio/printer_channel.h"
#include "textio/run_errors.h"

namespace textio::console_parts {

extern ConsoleServices services;

// Redirected output is gathered here and written in blocks; nothing waits or ends before it
// is out.
class OutputBuffer {
 public:
  void put(char byte) {
    if (used_ == capacity) flush();
    data_[used_++] = byte;
  }

  void putLineEnd() {
    if (capacity - used_ < 2) flush();
    data_[used_++] = '\r';
    data_[used_++] = '\n';
  }

  void append(const char* bytes, std::size_t size) {
    while (size > 0) {
      if (used_ == capacity) flush();
      std::size_t n = std::min(size, capacity - used_);
      std::memcpy(data_ + used_, bytes, n);
      used_ += n;
      bytes += n;
      size -= n;
    }
  }

  // Console bytes wait while printer bytes sent before them may yet fail to reach a spool:
  // what a user sees never runs ahead of the file.
  void flush();

  std::uint64_t produced() const { return sent_ + used_; }
  // After a spool failed: what was produced before it goes out, the rest never does.
  void discardFrom(std::uint64_t produced);

  // Flushes and waits until the bytes are out.
  void finish();

  void check(host::IoStatus status) {
    if (status == host::IoStatus::ok) return;
    failed_ = true;  // nothing more is tried on it
    // A reader that took nothing while the run was ending: its break or termination, still
    // pending, ends the run at the next check.
    if (status == host::IoStatus::interrupted) return;
    if (status == host::IoStatus::brokenPipe) throw QuietEnd{141};
    raiseError(status == host::IoStatus::noSpace ? diskFull : deviceIoError);
  }

  // Appends the bytes at the head of [bytes, bytes + size) that no console rule applies to
  // (every byte a rule applies to lies below 14), as many as fit, and gives their count.
  std::size_t appendPlain(const char* bytes, std::size_t size) {
    if (used_ == capacity) flush();
    std::size_t n =
        scan::copyUntilBelow(bytes, std::min(size, capacity - used_), 14, data_ + used_);
    used_ += n;
    return n;
  }

  // Appends an item of at most 16 bytes that no console rule applies to.
  void appendItem(const char* bytes, std::size_t size) {
    if (capacity - used_ < size) flush();
    std::memcpy(data_ + used_, bytes, size);
    used_ += size;
  }

  bool failed() const { return failed_; }
  void withhold() {
    used_ = 0;
    held_.clear();
    failed_ = true;
  }
  void reset() {
    used_ = 0;
    sent_ = 0;
    held_.clear();
    failed_ = false;
  }

 private:
  struct Held {
    std::vector<char> bytes;
    std::uint64_t start;    // console bytes produced before them
    std::uint64_t printer;  // printer bytes sent before they were held
  };
  // Enough for a spool's writer that is busy with its queue; past it the program waits.
  static constexpr std::size_t heldLimit = 8;

  void hold(std::size_t size, std::uint64_t start);
  void releaseHeld(std::uint64_t printerReached);

  std::deque<Held> held_;
  static constexpr std::size_t capacity = 1 << 16;
  char data_[capacity];
  std::size_t used_ = 0;
  std::uint64_t sent_ = 0;  // bytes flushed so far
  bool failed_ = false;
};

extern OutputBuffer output;

std::uint8_t tabStop(std::uint8_t column);
// One byte of redirected output, with its console rule.
void redirectedByte(unsigned char byte);

}  // namespace textio::console_parts
