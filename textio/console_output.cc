// Redirected output: the buffer and the byte rules of the console device.
#include "textio/console_output.h"

namespace textio::console_parts {

OutputBuffer output;

void OutputBuffer::flush() {
  if (used_ == 0) return;
  std::size_t size = used_;
  used_ = 0;
  std::uint64_t start = sent_;
  sent_ += size;
  if (failed_) return;
  // Once a run is ending nothing waits.
  if (consoleState.errorId == 0 && printerUnconfirmed()) {
    hold(size, start);
    releaseHeld(printerWritten());
    if (held_.size() > heldLimit) {
      confirmPrinter();  // the spool's writer is far behind: wait for it
      releaseHeld(printerWritten());
    }
    return;
  }
  if (!held_.empty()) {
    releaseHeld(consoleState.errorId == 0 ? printerWritten() : ~std::uint64_t{0});
    if (!held_.empty()) {  // they go first
      hold(size, start);
      return;
    }
  }
  check(services.streams->writeOutput({data_, size}));
}

void OutputBuffer::hold(std::size_t size, std::uint64_t start) {
  held_.push_back({std::vector<char>(data_, data_ + size), start, printerProduced()});
}

void OutputBuffer::releaseHeld(std::uint64_t printerReached) {
  while (!held_.empty() && held_.front().printer <= printerReached) {
    Held block = std::move(held_.front());
    held_.pop_front();
    if (!failed_) check(services.streams->writeOutput({block.bytes.data(), block.bytes.size()}));
  }
}

void OutputBuffer::discardFrom(std::uint64_t produced) {
  for (; !held_.empty() && held_.front().start < produced; held_.pop_front()) {
    const Held& block = held_.front();
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(block.bytes.size(), produced - block.start));
    if (!failed_ && services.streams->writeOutput({block.bytes.data(), n}) != host::IoStatus::ok)
      failed_ = true;
  }
  held_.clear();
  if (produced < sent_) {
    used_ = 0;
  } else if (produced - sent_ < used_) {
    used_ = static_cast<std::size_t>(produced - sent_);
  }
}

void OutputBuffer::finish() {
  flush();
  if (!held_.empty()) {
    if (consoleState.errorId == 0) confirmPrinter();
    releaseHeld(~std::uint64_t{0});
  }
  if (!failed_) check(services.streams->finishOutput());
}

std::uint8_t tabStop(std::uint8_t column) {
  return static_cast<std::uint8_t>(((column - 1) / 8 + 1) * 8 + 1);
}

// Redirected output keeps the byte rules of the console device: CR and LF each become CR LF,
// NUL is dropped, and the column is counted.
[[gnu::noinline]] void redirectedByte(unsigned char byte) {
  std::uint8_t& column = consoleState.dosColumn;
  switch (byte) {
    case 0:
      return;
    case 9:
      output.put('\t');
      column = tabStop(column);
      return;
    case 10:
    case 13:
      output.putLineEnd();
      column = 1;
      return;
    case 11:
    case 12:
      output.put(static_cast<char>(byte));
      column = 1;
      return;
    default:
      output.put(static_cast<char>(byte));
      ++column;
  }
}

}  // namespace textio::console_parts
