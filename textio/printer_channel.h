// The printer channel on LPT1: column counting, the line width, CR followed by LF, opening at
// the first byte, gathering the bytes and writing them to the port, and device failures as
// run-time errors. When its bytes go out is the output order's to say.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "textio/output_order.h"
#include "textio/text_values.h"

namespace host {
class PrinterPort;
enum class PrinterStatus;
}  // namespace host

namespace textio {

class PrinterChannel final : public OutputOrder::Printer {
 public:
  PrinterChannel() = default;
  PrinterChannel(host::PrinterPort* port, OutputOrder* order);

  // An item of the program's: a line end first when it does not fit in the rest of the line.
  void item(std::string_view text);
  // A whole line of printable bytes from column 0, as item and finishLine would send it, in one
  // move; false, having sent nothing, for any other line or state.
  bool plainLine(std::string_view text);
  // Lines as plainLine sends them, each a piece, up to the first that plainLine would not take
  // or that would fill the block, with no piece's end told to the output order: gives how many,
  // and the bytes produced after each in ends.
  std::size_t plainLines(std::span<const std::string_view> lines, std::uint64_t* ends);
  // The program's line end, which ends the piece.
  void finishLine() {
    lineEnd();
    pieceDone();
  }
  // One byte through the channel's rules.
  void putByte(unsigned char byte);
  // The end of a piece: a printed line, a control sequence, an echoed item (echoed).
  void pieceDone(bool echoed = false);
  // Writes out what is gathered and waits until it is out (before a wait, at the end).
  void flush();
  // At the normal end: as flush, and a printer command's end is awaited, so that its failure
  // is the run's.
  void endJob();
  // What was sent before a failure stays sent.
  void close() noexcept;

  // For the output order.
  std::uint64_t produced() const override { return sent_ + size_; }
  std::uint64_t written() const override;
  std::uint64_t confirmed() const override { return confirmed_; }
  void writeOut() override { writeGathered(); }
  void drain() override { flush(); }

  bool isOpen = false;
  std::uint8_t width = 80;  // 255: unlimited
  std::uint8_t column = 0;  // printable bytes since the last carriage return
  bool lastWasCR = false;
  bool inLineEnd = false;

 private:
  // Bytes of the current piece; a block goes out when it is full, and when the output order
  // says. A spool file gets whole blocks: a write per printed line would cost more than all
  // the rest of a job, and only a full disk can fail there.
  static constexpr std::size_t gatherLimit = 1 << 16;
  // Past the limit, room for the longest run of a text and for the 16-byte stores that copy it.
  static constexpr std::size_t gatherRoom = gatherLimit + maxTextLength + 16;

  void open();
  // The channel's own line end: the CR brings its LF, and the LF sent after it is dropped.
  void lineEnd();
  void send(char byte);
  void writeGathered();
  [[noreturn]] void fail(host::PrinterStatus status);

  host::PrinterPort* port_ = nullptr;
  OutputOrder* order_ = nullptr;
  std::unique_ptr<char[]> block_;
  std::size_t size_ = 0;
  std::uint64_t sent_ = 0;       // handed to the port since it opened
  std::uint64_t confirmed_ = 0;  // known to have reached it
  // After a failure nothing more is sent, and the failure is not raised again.
  bool failed_ = false;
};

// The channel of the run.
extern PrinterChannel printerChannel;

// The program's items and line ends on the printer, for the console's operations: free
// functions, which those pass their arguments on to as they got them.
void printerItem(std::string_view text);
void printerLineEnd();

// The frame's part.
inline void flushPrinter() {
  printerChannel.flush();
}
inline void endPrinterJob() {
  printerChannel.endJob();
}
// After a run-time error: the destination goes back to the console, nothing more is sent.
void abandonPrinterLine() noexcept;
inline void closePrinterChannel() noexcept {
  printerChannel.close();
}
void startPrinterChannel(host::PrinterPort* port);

}  // namespace textio
