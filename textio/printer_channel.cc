#include "textio/printer_channel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/printer_port.h"
#include "textio/byte_scan.h"
#include "textio/console.h"
#include "textio/run_errors.h"

namespace textio {

PrinterChannel printerChannel;

namespace {

host::PrinterPort* port = nullptr;
// Bytes of the current piece; written out at its end so a printer's error arises in its
// statement. A spool file gets them in blocks instead: a write per printed line would cost
// more than all the rest of a job, and only a full disk can fail there.
constexpr std::size_t gatherLimit = 1 << 16;
// Past the limit, room for the longest run of a text and for the 16-byte stores that copy it.
constexpr std::size_t gatherRoom = gatherLimit + maxTextLength + 16;
char gatheredBytes[gatherRoom];
std::size_t gatheredSize = 0;
// Whether what stands for the printer is a spool file, known from its opening on.
bool spoolFile = false;
// A spool file is written behind the program, so its failure is known late. What the console
// showed after the bytes that did not reach the file must not be seen: on redirected output
// each piece's end marks how far the console had got, and a failure cuts the console's unsent
// output at the first piece the file did not take whole. A screen cannot take its rows back:
// the spool is confirmed there at the end of the first piece and of each form.
struct Mark {
  std::uint64_t console;  // console bytes produced when the piece ended
  std::uint64_t printer;  // printer bytes sent by then
};
std::vector<Mark> marks;
bool markPieces = false;
bool confirmForms = false;
bool formFeedInPiece = false;
std::uint64_t sentTotal = 0;       // handed to the port since it opened
std::uint64_t confirmedTotal = 0;  // known to have reached it
// After a failure nothing more is sent, and the failure is not raised again.
bool failed = false;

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

[[noreturn]] void fail(host::PrinterStatus status) {
  failed = true;
  gatheredSize = 0;
  if (markPieces) {
    std::uint64_t reached = port->written();
    for (const Mark& mark : marks) {
      if (mark.printer > reached) {
        frame::discardOutputFrom(mark.console);
        break;
      }
    }
    marks.clear();
  }
  raisePrinterError(status);
}

void writeGathered() {
  if (gatheredSize == 0) return;
  // A printer can keep the program waiting: what went to the console before is out first.
  if (!spoolFile) frame::flushRedirectedOutput();
  std::string_view rest(gatheredBytes, gatheredSize);
  host::PrinterStatus status;
  while ((status = port->write(rest)) == host::PrinterStatus::interrupted) {
    // A stalled printer: the keys act meanwhile. A break ends the run with the rest unsent.
    try {
      serviceRequests();
    } catch (...) {
      gatheredSize = 0;
      throw;
    }
  }
  if (status != host::PrinterStatus::ok) fail(status);
  sentTotal += gatheredSize;
  gatheredSize = 0;
}

// Copies the bytes of [p, p + size) up to the first one below 32 to the end of what is
// gathered, and gives their count.
std::size_t gatherPrintable(const char* p, std::size_t size) {
  return scan::copyUntilBelow(p, size, 32, gatheredBytes + gatheredSize);
}

}  // namespace

std::uint64_t printerProduced() {
  return sentTotal + gatheredSize;
}

namespace {

// Marks kept for a cut before the spool's writer catches up; a failure cuts at the first one
// the file did not take, so those it took are let go now and then.
constexpr std::size_t markLimit = 1 << 14;

void markPiece() {
  std::uint64_t console = frame::outputProduced();
  std::uint64_t printer = printerProduced();
  if (!marks.empty() && marks.back().console == console) {
    marks.back().printer = printer;  // no console byte came between the two pieces
    return;
  }
  if (marks.size() == markLimit) {
    std::uint64_t reached = port->written();
    auto taken = std::find_if(marks.begin(), marks.end(),
                              [reached](const Mark& mark) { return mark.printer > reached; });
    marks.erase(marks.begin(), taken);
    if (marks.size() == markLimit) flushPrinter();  // the writer is far behind: wait for it
  }
  marks.push_back({console, printer});
}

// The end of a piece.
void pieceDone() {
  if (!spoolFile) {
    writeGathered();
    return;
  }
  if (gatheredSize >= gatherLimit) writeGathered();
  if (markPieces) {
    markPiece();
  } else if (confirmForms && (formFeedInPiece || confirmedTotal == 0)) {
    formFeedInPiece = false;
    flushPrinter();
  }
}

void openDevice() {
  if (port == nullptr) raiseError(deviceUnavailable);
  host::PrinterStatus status = port->open();
  if (status != host::PrinterStatus::ok) raiseError(deviceUnavailable);
  printerChannel.isOpen = true;
  spoolFile = port->isSpoolFile();
  markPieces = spoolFile && !frame::consoleIsScreen();
  confirmForms = spoolFile && frame::consoleIsScreen();
  marks.clear();
  sentTotal = 0;
  confirmedTotal = 0;
}

void send(char byte) {
  gatheredBytes[gatheredSize++] = byte;
  if (gatheredSize >= gatherLimit) writeGathered();
}

// The channel's own line end: the CR brings its LF, and the LF sent after it is dropped.
void lineEnd() {
  PrinterChannel& channel = printerChannel;
  if (channel.isOpen && gatheredSize + 2 < gatherLimit) {
    // What the two bytes below do when no write can come between them.
    channel.column = 0;
    gatheredBytes[gatheredSize++] = '\r';
    gatheredBytes[gatheredSize++] = '\n';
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
  checkEvents();
  printerChannel.width = static_cast<std::uint8_t>(width & 0xFF);
}

void endPrinterOutput() {
  checkEvents();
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
    std::size_t limit =
        std::min({safe, static_cast<std::size_t>(end - p), gatherRoom - 16 - gatheredSize});
    if (std::size_t n = gatherPrintable(p, limit)) {
      p += n;
      gatheredSize += n;
      out.column = static_cast<std::uint8_t>(out.column + n);
      out.lastWasCR = false;
      if (gatheredSize >= gatherLimit) writeGathered();
    }
    if (p == end) break;
    auto byte = static_cast<unsigned char>(*p++);
    if (byte < 32 && byte != '\r' && byte != '\b') {
      // Tabs and the other control bytes only go out: the column stays.
      if (byte == '\f') formFeedInPiece = true;
      send(static_cast<char>(byte));
      out.lastWasCR = false;
    } else {
      printerByte(byte);
    }
  }
}

void printerLineEnd() {
  lineEnd();
  pieceDone();
}

void echoedItemDone() {
  pieceDone();
}

void flushPrinter() {
  if (failed) return;
  if (gatheredSize != 0) writeGathered();
  if (!printerChannel.isOpen) return;
  host::PrinterStatus status = port->finish();
  if (status != host::PrinterStatus::ok) fail(status);
  marks.clear();
  confirmedTotal = sentTotal;
}

void endPrinterJob() {
  flushPrinter();
  if (failed || !printerChannel.isOpen) return;
  host::PrinterStatus status;
  while ((status = port->endJob()) == host::PrinterStatus::interrupted) serviceRequests();
  if (status != host::PrinterStatus::ok) fail(status);
}

void confirmPrinter() {
  if (spoolFile && !failed && printerProduced() != confirmedTotal) flushPrinter();
}

bool printerUnconfirmed() {
  return markPieces && printerChannel.isOpen && !failed && port->written() != printerProduced();
}

std::uint64_t printerWritten() {
  // A drain confirmed what was sent before it, also once the port is closed.
  return std::max(confirmedTotal, port != nullptr ? port->written() : 0);
}

void abandonPrinterLine() noexcept {
  consoleState.destination = Destination::console;
}

void closePrinterChannel() noexcept {
  if (!printerChannel.isOpen) return;
  // What was sent before a failure stays sent.
  if (gatheredSize != 0 && !failed) {
    std::string_view rest(gatheredBytes, gatheredSize);
    [[maybe_unused]] host::PrinterStatus status = port->write(rest);
    gatheredSize = 0;
  }
  port->close();
  printerChannel.isOpen = false;
}

void startPrinterChannel(host::PrinterPort* with) {
  port = with;
  spoolFile = false;
  printerChannel = PrinterChannel{};
  gatheredSize = 0;
  failed = false;
  markPieces = confirmForms = formFeedInPiece = false;
  marks.clear();
  sentTotal = confirmedTotal = 0;
}

}  // namespace textio
