#include "textio/printer_channel.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/printer_port.h"
#include "textio/console.h"
#include "textio/run_errors.h"

namespace textio {

PrinterChannel printerChannel;

namespace {

host::PrinterPort* port = nullptr;
// Bytes of the current piece; written out at its end so a printer's error arises in its
// statement. A spool file gets them in blocks instead: a write per printed line would cost
// more than all the rest of a job, and only a full disk can fail there.
std::string gathered;
constexpr std::size_t gatherLimit = 1 << 16;
// Whether what stands for the printer is a spool file, known from its opening on.
bool spoolFile = false;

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

void writeGathered() {
  if (gathered.empty()) return;
  // A printer can keep the program waiting: what went to the console before is out first.
  if (!spoolFile) frame::flushRedirectedOutput();
  std::string_view rest = gathered;
  host::PrinterStatus status;
  while ((status = port->write(rest)) == host::PrinterStatus::interrupted) {
    // A stalled printer: the keys act meanwhile. A break ends the run with the rest unsent.
    try {
      serviceRequests();
    } catch (...) {
      gathered.clear();
      throw;
    }
  }
  gathered.clear();
  if (status != host::PrinterStatus::ok) raisePrinterError(status);
}

// The first byte below 32 in [p, end), or end; 16 bytes at a time, the last 16 overlapping
// the ones before, so a line's tail needs no loop over its bytes.
const char* firstControlByte(const char* p, const char* end) {
#if defined(__SSE2__)
  if (end - p >= 16) {
    const __m128i lastPrintable = _mm_set1_epi8(31);
    auto controls = [&](const char* at) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      return static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, lastPrintable), v)));
    };
    for (; end - p >= 16; p += 16) {
      if (unsigned mask = controls(p)) return p + std::countr_zero(mask);
    }
    if (p == end) return end;
    const char* last = end - 16;
    unsigned mask = controls(last) >> (p - last);
    return mask != 0 ? p + std::countr_zero(mask) : end;
  }
#endif
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (((word - ones * 32) & ~word & (ones * 0x80)) != 0) break;
    p += 8;
  }
  while (p != end && static_cast<unsigned char>(*p) >= 32) ++p;
  return p;
}

// The end of a piece.
void pieceDone() {
  if (!spoolFile || gathered.size() >= gatherLimit) writeGathered();
}

void openDevice() {
  if (port == nullptr) raiseError(deviceUnavailable);
  host::PrinterStatus status = port->open();
  if (status != host::PrinterStatus::ok) raiseError(deviceUnavailable);
  printerChannel.isOpen = true;
  spoolFile = port->isSpoolFile();
}

void send(char byte) {
  gathered.push_back(byte);
  if (gathered.size() >= gatherLimit) writeGathered();
}

// The channel's own line end: the CR brings its LF, and the LF sent after it is dropped.
void lineEnd() {
  PrinterChannel& channel = printerChannel;
  if (channel.isOpen && gathered.size() + 2 < gatherLimit) {
    // What the two bytes below do when no write can come between them.
    channel.column = 0;
    gathered.append("\r\n", 2);
    channel.lastWasCR = false;
    return;
  }
  printerChannel.inLineEnd = true;
  try {
    printerByte('\r');
    printerByte('\n');
  } catch (...) {
    printerChannel.inLineEnd = false;
    throw;
  }
  printerChannel.inLineEnd = false;
}

}  // namespace

void setPrinterWidth(std::int16_t width) {
  printerChannel.width = static_cast<std::uint8_t>(width & 0xFF);
}

void selectPrinter() {
  consoleState.destination = Destination::printer;
}

void endPrinterOutput() {
  consoleState.destination = Destination::console;
  pieceDone();
}

void printerByte(unsigned char byte) {
  PrinterChannel& channel = printerChannel;
  if (!channel.isOpen) openDevice();
  if (byte >= 32) {
    ++channel.column;
  } else if (byte == '\r') {
    channel.column = 0;
  } else if (byte == '\b' && channel.column != 0) {
    --channel.column;
  }
  if (!(byte == '\n' && channel.inLineEnd && channel.lastWasCR)) send(static_cast<char>(byte));
  channel.lastWasCR = byte == '\r';
  if (byte == '\r') send('\n');
  if (channel.width != 255 && byte >= 32 && channel.column >= channel.width) printerByte('\r');
}

void printerItem(std::string_view item) {
  const PrinterChannel& channel = printerChannel;
  std::size_t length = item.size();
  if (channel.width != 255 && channel.column > 0) {
    // A width below the column leaves no room; an empty item still fits then.
    std::size_t room = channel.width > channel.column
                           ? static_cast<std::size_t>(channel.width - channel.column)
                           : 0;
    if (length > 255 || length > room) lineEnd();
  }
  PrinterChannel& out = printerChannel;
  const char* p = item.data();
  const char* end = p + length;
  while (p != end) {
    if (!out.isOpen) openDevice();
    // Printable bytes that cannot reach the width only count columns: send them as a run.
    std::size_t safe = out.width == 255 ? length
                       : out.width > out.column
                           ? static_cast<std::size_t>(out.width - out.column - 1)
                           : 0;
    const char* run = p;
    p = firstControlByte(p, p + std::min(safe, static_cast<std::size_t>(end - p)));
    if (p != run) {
      std::size_t n = static_cast<std::size_t>(p - run);
      gathered.append(run, n);
      out.column = static_cast<std::uint8_t>(out.column + n);
      out.lastWasCR = false;
      if (gathered.size() >= gatherLimit) writeGathered();
    }
    if (p != end) printerByte(static_cast<unsigned char>(*p++));
  }
}

void printerLineEnd() {
  lineEnd();
  pieceDone();
}

void flushPrinter() {
  if (!gathered.empty()) writeGathered();
  if (!printerChannel.isOpen) return;
  host::PrinterStatus status = port->finish();
  if (status != host::PrinterStatus::ok) raisePrinterError(status);
}

void abandonPrinterLine() noexcept {
  consoleState.destination = Destination::console;
}

void closePrinterChannel() noexcept {
  if (!printerChannel.isOpen) return;
  // What was sent before a failure stays sent.
  if (!gathered.empty()) {
    std::string_view rest = gathered;
    [[maybe_unused]] host::PrinterStatus status = port->write(rest);
    gathered.clear();
  }
  port->close();
  printerChannel.isOpen = false;
}

void startPrinterChannel(host::PrinterPort* with) {
  port = with;
  spoolFile = false;
  printerChannel = PrinterChannel{};
  gathered.clear();
}

}  // namespace textio
