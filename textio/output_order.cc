#include "textio/output_order.h"

#include <algorithm>

#include "host/streams.h"
#include "textio/console.h"
#include "textio/console_output.h"
#include "textio/output_buffer.h"
#include "textio/printer_channel.h"
#include "textio/run_errors.h"
#include "textio/screen.h"

namespace textio {

OutputOrder outputOrder;

void OutputOrder::printerOpened(bool writtenBehind, bool spoolFile) {
  printerOpen_ = true;
  writtenBehind_ = writtenBehind;
  formsOut_ = writtenBehind && !spoolFile;
  formFeedInPiece_ = false;
  mode_ = !writtenBehind ? Mode::direct : screen_ ? Mode::confirmForms : Mode::marks;
  marks_.clear();
}

void OutputOrder::beforePrinterWrite() {
  // A printer can keep the program waiting: what went to the console before is out first.
  if (writtenBehind_ || screen_) return;
  console_->finish();
}

void OutputOrder::pieceEnded(bool echoed) {
  switch (mode_) {
    case Mode::direct:
      // By forms: a 40 MB listing's job through '|cat > F' took 954 ms with a write per
      // printed line against 140 ms by forms (interleaved runs). An echoed item goes out at once.
      if (formFeedInPiece_ || echoed) {
        formFeedInPiece_ = false;
        printer_->writeOut();
      }
      return;
    case Mode::marks:
      markPiece();
      // A command written behind still gets each form, and an echoed item, as it ends.
      if (formsOut_ && (formFeedInPiece_ || echoed)) printer_->writeOut();
      formFeedInPiece_ = false;
      return;
    case Mode::confirmForms:
      if (formFeedInPiece_ || printer_->confirmed() == 0) {
        formFeedInPiece_ = false;
        printer_->drain();
      }
      return;
  }
}

void OutputOrder::markPiece() {
  markPieceAt(console_->produced(), printer_->produced());
}

void OutputOrder::letMarksGo() {
  std::uint64_t reached = printer_->written();
  auto taken = std::find_if(marks_.begin(), marks_.end(),
                            [reached](const Mark& mark) { return mark.printer > reached; });
  marks_.erase(marks_.begin(), taken);
  if (marks_.size() == markLimit) printer_->drain();  // the writer is far behind: wait for it
}

void OutputOrder::markPieces(const std::uint64_t* console, const std::uint64_t* printer,
                             std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) markPieceAt(console[i], printer[i]);
}

void OutputOrder::printerFailed() {
  printerFailed_ = true;
  if (mode_ != Mode::marks) return;
  std::uint64_t reached = printer_->written();
  for (const Mark& mark : marks_) {
    if (mark.printer > reached) {
      cutConsoleAt(mark.console);
      break;
    }
  }
  marks_.clear();
}

bool OutputOrder::printerUnconfirmed() const {
  return mode_ == Mode::marks && printerOpen_ && !printerFailed_ &&
         printer_->written() != printer_->produced();
}

void OutputOrder::consoleBlock(std::string_view bytes, std::uint64_t start) {
  if (failed_) return;
  if (!ending_ && printerUnconfirmed()) {
    hold(bytes, start);
    releaseHeld(printer_->written());
    if (held_.size() > heldLimit) {
      confirmPrinter();  // the spool's writer is far behind: wait for it
      releaseHeld(printer_->written());
    }
    return;
  }
  if (!held_.empty()) {
    releaseHeld(!ending_ ? printer_->written() : ~std::uint64_t{0});
    if (!held_.empty()) {  // they go first
      hold(bytes, start);
      return;
    }
  }
  check(streams_->writeOutput(bytes));
}

void OutputOrder::hold(std::string_view bytes, std::uint64_t start) {
  held_.push_back({std::vector<char>(bytes.begin(), bytes.end()), start, printer_->produced()});
}

void OutputOrder::releaseHeld(std::uint64_t printerReached) {
  while (!held_.empty() && held_.front().printer <= printerReached) {
    Held block = std::move(held_.front());
    held_.pop_front();
    if (!failed_) check(streams_->writeOutput({block.bytes.data(), block.bytes.size()}));
  }
}

void OutputOrder::cutConsoleAt(std::uint64_t produced) {
  for (; !held_.empty() && held_.front().start < produced; held_.pop_front()) {
    const Held& block = held_.front();
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(block.bytes.size(), produced - block.start));
    if (!failed_ && streams_->writeOutput({block.bytes.data(), n}) != host::IoStatus::ok) {
      failed_ = true;
    }
  }
  held_.clear();
  console_->dropFrom(produced);
}

void OutputOrder::finishConsole() {
  if (!held_.empty()) {
    if (!ending_) confirmPrinter();
    releaseHeld(~std::uint64_t{0});
  }
  if (!failed_) check(streams_->finishOutput());
}

void OutputOrder::confirmPrinter() {
  if (!printerOpen_ || printerFailed_) return;
  if (!writtenBehind_) {
    printer_->writeOut();  // what it gathered since the last form
  } else if (printer_->produced() != printer_->confirmed()) {
    printer_->drain();
  }
}

void OutputOrder::withholdConsole() {
  held_.clear();
  failed_ = true;
}

void OutputOrder::check(host::IoStatus status) {
  if (status == host::IoStatus::ok) return;
  failed_ = true;  // nothing more is tried on it
  // A reader that took nothing while the run was ending: its break or termination, still
  // pending, ends the run at the next check.
  if (status == host::IoStatus::interrupted) return;
  if (status == host::IoStatus::brokenPipe) throw QuietEnd{141};
  raiseError(status == host::IoStatus::noSpace ? diskFull : deviceIoError);
}

void startOutputOrder() {
  const ConsoleServices& services = consoleState.services;
  outputOrder = OutputOrder(services.streams, services.screen != nullptr, &console_parts::output,
                            &printerChannel);
}

namespace frame {

void flushOutput() {
  flushConsole();
  flushPrinter();
}

}  // namespace frame

}  // namespace textio
