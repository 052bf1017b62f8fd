#include "textio/printer_channel.h"

#include <algorithm>

#include "host/printer_port.h"
#include "textio/byte_scan.h"
#include "textio/console.h"
#include "textio/run_errors.h"

namespace textio {

PrinterChannel printerChannel;

namespace {

[[noreturn]] void raisePrinterError(host::PrinterStatus status) {
  switch (status) {
    case host::PrinterStatus::noSpace:
      raiseError(diskFull);
    case host::PrinterStatus::deviceGone:
    case host::PrinterStatus::fault:
      raiseError(deviceFault);
    case host::PrinterStatus::paperOut:
      raiseError(outOfPaper);
    case host::PrinterStatus::offline:
      raiseError(deviceTimeout);
    case host::PrinterStatus::unavailable:
      raiseError(deviceUnavailable);
    case host::PrinterStatus::ok:
    case host::PrinterStatus::interrupted:
    case host::PrinterStatus::failed:
      break;
  }
  raiseError(deviceIoError);
}

}  // namespace

PrinterChannel::PrinterChannel(host::PrinterPort* port, OutputOrder* order)
    : port_(port), order_(order), block_(std::make_unique_for_overwrite<char[]>(gatherRoom)) {}

std::uint64_t PrinterChannel::written() const {
  // A drain confirmed what was sent before it, also once the port is closed.
  return std::max(confirmed_, port_ != nullptr ? port_->written() : 0);
}

void PrinterChannel::fail(host::PrinterStatus status) {
  failed_ = true;
  size_ = 0;
  order_->printerFailed();
  raisePrinterError(status);
}

void PrinterChannel::writeGathered() {
  if (size_ == 0) return;
  order_->beforePrinterWrite();
  std::string_view rest(block_.get(), size_);
  host::PrinterStatus status;
  while ((status = port_->write(rest)) == host::PrinterStatus::interrupted) {
    // A stalled printer: the keys act meanwhile. A break ends the run with the rest unsent.
    try {
      serviceRequests();
    } catch (...) {
      size_ = 0;
      throw;
    }
  }
  if (status != host::PrinterStatus::ok) fail(status);
  sent_ += size_;
  size_ = 0;
}

void PrinterChannel::pieceDone(bool echoed) {
  if (size_ >= gatherLimit) writeGathered();
  order_->pieceEnded(echoed);
}

void PrinterChannel::open() {
  if (port_ == nullptr) raiseError(deviceUnavailable);
  host::PrinterStatus status = port_->open();
  if (status != host::PrinterStatus::ok) raiseError(deviceUnavailable);
  isOpen = true;
  sent_ = 0;
  confirmed_ = 0;
  order_->printerOpened(port_->writesBehind(), port_->isSpoolFile());
}

void PrinterChannel::send(char byte) {
  block_[size_++] = byte;
  if (size_ >= gatherLimit) writeGathered();
}

void PrinterChannel::lineEnd() {
  if (isOpen && size_ + 2 < gatherLimit) {
    // What the two bytes below do when no write can come between them.
    column = 0;
    block_[size_++] = '\r';
    block_[size_++] = '\n';
    lastWasCR = false;
    return;
  }
  inLineEnd = true;
  try {
    putByte('\r');
    putByte('\n');
  } catch (...) {
    inLineEnd = false;
    throw;
  }
  inLineEnd = false;
}

void PrinterChannel::putByte(unsigned char byte) {
  if (!isOpen) open();
  if (byte >= 32) {
    ++column;
  } else if (byte == '\r') {
    column = 0;
  } else if (byte == '\b' && column != 0) {
    --column;
  }
  if (!(byte == '\n' && inLineEnd && lastWasCR)) send(static_cast<char>(byte));
  lastWasCR = byte == '\r';
  if (byte == '\r') send('\n');
  if (width != 255 && byte >= 32 && column >= width) putByte('\r');
}

void PrinterChannel::item(std::string_view text) {
  std::size_t length = text.size();
  if (width != 255 && column > 0) {
    // A width below the column leaves no room; an empty item still fits then.
    std::size_t room = width > column ? static_cast<std::size_t>(width - column) : 0;
    if (length > 255 || length > room) lineEnd();
  }
  const char* p = text.data();
  const char* end = p + length;
  while (p != end) {
    if (!isOpen) open();
    // Printable bytes that cannot reach the width only count columns: send them as a run.
    std::size_t safe = width == 255     ? length
                       : width > column ? static_cast<std::size_t>(width - column - 1)
                                        : 0;
    std::size_t limit =
        std::min({safe, static_cast<std::size_t>(end - p), gatherRoom - 16 - size_});
    if (std::size_t n = scan::copyUntilBelow(p, limit, 32, block_.get() + size_)) {
      p += n;
      size_ += n;
      column = static_cast<std::uint8_t>(column + n);
      lastWasCR = false;
      if (size_ >= gatherLimit) writeGathered();
    }
    if (p == end) break;
    auto byte = static_cast<unsigned char>(*p++);
    if (byte < 32 && byte != '\r' && byte != '\b') {
      // Tabs and the other control bytes only go out: the column stays.
      if (byte == '\f') order_->formFeedSent();
      send(static_cast<char>(byte));
      lastWasCR = false;
    } else {
      putByte(byte);
    }
  }
}

bool PrinterChannel::plainLine(std::string_view text) {
  // From column 0 a line shorter than the width meets neither the fit check nor the width.
  if (!isOpen || failed_ || column != 0 || width == 255 || text.size() >= width) return false;
  // A control byte: the bytes copied are not counted.
  if (!scan::copyIfNoneBelow(text.data(), text.size(), 32, block_.get() + size_)) return false;
  const std::size_t n = text.size();
  block_[size_ + n] = '\r';
  block_[size_ + n + 1] = '\n';
  size_ += n + 2;
  lastWasCR = false;
  pieceDone();
  return true;
}

std::size_t PrinterChannel::plainLines(std::span<const std::string_view> lines,
                                       std::uint64_t* ends) {
  if (!isOpen || failed_ || column != 0 || width == 255) return 0;
  std::size_t taken = 0;
  for (std::string_view text : lines) {
    // A line that fills the block goes the general way, which writes the block after it.
    if (text.size() >= width || size_ + text.size() + 2 >= gatherLimit) break;
    if (!scan::copyIfNoneBelow(text.data(), text.size(), 32, block_.get() + size_)) break;
    size_ += text.size();
    block_[size_] = '\r';
    block_[size_ + 1] = '\n';
    size_ += 2;
    ends[taken++] = sent_ + size_;
  }
  if (taken != 0) lastWasCR = false;
  return taken;
}

void PrinterChannel::flush() {
  if (failed_) return;
  if (size_ != 0) writeGathered();
  if (!isOpen) return;
  host::PrinterStatus status;
  // A command written behind may keep the program waiting here: the keys act meanwhile.
  while ((status = port_->finish()) == host::PrinterStatus::interrupted) serviceRequests();
  if (status != host::PrinterStatus::ok) fail(status);
  order_->printerDrained();
  confirmed_ = sent_;
}

void PrinterChannel::endJob() {
  flush();
  if (failed_ || !isOpen) return;
  host::PrinterStatus status;
  while ((status = port_->endJob()) == host::PrinterStatus::interrupted) serviceRequests();
  if (status != host::PrinterStatus::ok) fail(status);
}

void PrinterChannel::close() noexcept {
  if (!isOpen) return;
  // What was sent before a failure stays sent.
  if (size_ != 0 && !failed_) {
    std::string_view rest(block_.get(), size_);
    [[maybe_unused]] host::PrinterStatus status = port_->write(rest);
    size_ = 0;
  }
  port_->close();
  isOpen = false;
  order_->printerClosed();
}

void setPrinterWidth(std::int16_t width) {
  checkEvents();
  printerChannel.width = static_cast<std::uint8_t>(width & 0xFF);
}

void printerItem(std::string_view text) {
  printerChannel.item(text);
}

void printerLineEnd() {
  printerChannel.finishLine();
}

void selectPrinter() {
  checkEvents();
  consoleState.destination = Destination::printer;
}

void printPrinterLine(std::string_view text) {
  checkEvents();
  consoleState.destination = Destination::printer;
  if (!printerChannel.plainLine(text)) {
    printerChannel.item(text);
    printerChannel.finishLine();
  }
  consoleState.destination = Destination::console;
}

void endPrinterOutput() {
  checkEvents();
  consoleState.destination = Destination::console;
  printerChannel.pieceDone();
}

void abandonPrinterLine() noexcept {
  consoleState.destination = Destination::console;
}

void startPrinterChannel(host::PrinterPort* port) {
  printerChannel = PrinterChannel(port, &outputOrder);
}

}  // namespace textio
