// Redirected output: the buffer and the byte rules of the console device.
#include "textio/console_output.h"

#include "textio/output_order.h"

namespace textio {

void OutputBuffer::flush() {
  if (used_ == 0) return;
  std::size_t size = used_;
  used_ = 0;
  std::uint64_t start = handed_;
  handed_ += size;
  order_->consoleBlock({data_, size}, start);
}

void OutputBuffer::finish() {
  flush();
  order_->finishConsole();
}

namespace console_parts {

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

}  // namespace console_parts

}  // namespace textio
