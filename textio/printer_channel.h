// The printer channel on LPT1: column counting, the line width, CR followed by LF, opening at
// the first byte, and device failures as run-time errors.
#pragma once

#include <cstdint>
#include <string_view>

#include "textio/console.h"

namespace host {
class PrinterPort;
}

namespace textio {

struct PrinterChannel {
  bool isOpen = false;
  std::uint8_t width = 80;  // 255: unlimited
  std::uint8_t column = 0;  // printable bytes since the last carriage return
  bool lastWasCR = false;
  bool inLineEnd = false;
};

extern PrinterChannel printerChannel;

void setPrinterWidth(std::int16_t width);
// Items go to the printer until the next endLine or endPrinterOutput.
inline void selectPrinter() {
  checkEvents();
  consoleState.destination = Destination::printer;
}
void endPrinterOutput();

// Inside the layer: what the console and the frame need of the channel.
void printerItem(std::string_view item);
void printerLineEnd();
void printerByte(unsigned char byte);
// Writes out what the channel gathered and waits until it is out (before a wait, at the end).
void flushPrinter();
// At the normal end: as flushPrinter, and a printer command's end is awaited, so that its
// failure is the run's.
void endPrinterJob();
// Before console output is sent: what the printer got before it must be known to be there.
void confirmPrinter();
// The end of an echoed item: a printer gets its bytes now, so that its error arises in the
// statement that sent them; a spool file gets them in blocks, as a printed piece's.
void echoedItemDone();
// For a spool written behind: whether bytes sent to it may yet fail to reach it, the bytes
// sent so far, and those known to have reached it. Console output is held back meanwhile.
bool printerUnconfirmed();
std::uint64_t printerProduced();
std::uint64_t printerWritten();
// After a run-time error: the destination goes back to the console, nothing more is sent.
void abandonPrinterLine() noexcept;
void closePrinterChannel() noexcept;
void startPrinterChannel(host::PrinterPort* port);

}  // namespace textio
