// What a user sees never runs ahead of the printer. The console's output and the printer's bytes
// are produced in one order; this owner decides when each goes out, and both the console and
// the printer channel tell it what they do, never each other.
//
// A printer that is written at once (a device, a FIFO, a command) can keep the program waiting:
// what went to the console before its bytes is out first. Its bytes go out by forms, at the end
// of each piece that sent a form feed, and an echoed item at its end, so that an error arises
// before the next row is announced. A spool file is written behind the program, so its failure is
// known late: on redirected output each piece's end marks how far the console had got, console
// blocks wait until the printer bytes sent before them have reached the file, and a failure
// cuts the console's unsent output at the first piece the file did not take whole. A screen
// cannot take its rows back: there the spool is confirmed at the end of the first piece and of
// each form.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

namespace host {
class StandardStreams;
enum class IoStatus;
}  // namespace host

namespace textio {

class OutputBuffer;

class OutputOrder {
 public:
  // What the order needs of the printer channel.
  class Printer {
   public:
    // Bytes sent to the channel since its port opened.
    virtual std::uint64_t produced() const = 0;
    // Of those, the ones known to have reached the printer.
    virtual std::uint64_t written() const = 0;
    // Of those, the ones its last drain confirmed.
    virtual std::uint64_t confirmed() const = 0;
    // Hands what the channel gathered to its port.
    virtual void writeOut() = 0;
    // As writeOut, then waits until everything reached the printer.
    virtual void drain() = 0;

   protected:
    ~Printer() = default;
  };

  OutputOrder() = default;
  // console is redirected output's buffer; with a screen it stays unused.
  OutputOrder(host::StandardStreams* streams, bool consoleIsScreen, OutputBuffer* console,
              Printer* printer)
      : streams_(streams), screen_(consoleIsScreen), console_(console), printer_(printer) {}

  // ---- what the printer channel tells ----
  // Its port opened; writtenBehind: writes are taken at once and reach the printer later, where
  // for a spool file they are also gathered into whole blocks.
  void printerOpened(bool writtenBehind, bool spoolFile);
  // It is about to write to its port.
  void beforePrinterWrite();
  void formFeedSent() { formFeedInPiece_ = true; }
  // A piece ended; echoed: an item the printer echo copied from the console.
  void pieceEnded(bool echoed = false);
  // Whether the end of a piece without a form feed, not echoed, asks no more than its mark.
  bool plainPiecesNeedOnlyMarks() const {
    return mode_ == Mode::marks || (mode_ == Mode::direct && !formFeedInPiece_);
  }
  // As pieceEnded for count such pieces, the console's and the printer's bytes produced by the
  // end of each given.
  void plainPiecesEnded(const std::uint64_t* console, const std::uint64_t* printer,
                        std::size_t count) {
    if (mode_ == Mode::marks) markPieces(console, printer, count);
  }
  // A write or a drain failed; nothing more is sent to the printer.
  void printerFailed();
  // A drain confirmed everything sent.
  void printerDrained() { marks_.clear(); }
  void printerClosed() { printerOpen_ = false; }

  // ---- what the console tells ----
  // A block of redirected output, the console bytes produced before it being start.
  void consoleBlock(std::string_view bytes, std::uint64_t start);
  // Redirected output is finished: what is held goes out, and standard output is brought out.
  void finishConsole();
  // Before the console tells that the job is done (the bell): the printer has it all.
  void confirmPrinter();
  // The run is ending: nothing waits for the printer any more.
  void runEnding() { ending_ = true; }
  // Drops what is held and writes nothing more to standard output, as after a failure.
  void withholdConsole();
  // Whether a write to standard output has failed; nothing more is written to it then.
  bool consoleFailed() const { return failed_; }

 private:
  enum class Mode : std::uint8_t {
    direct,        // a printer written at once
    marks,         // a spool file, and redirected output
    confirmForms,  // a spool file, and a screen
  };
  struct Mark {
    std::uint64_t console;  // console bytes produced when the piece ended
    std::uint64_t printer;  // printer bytes sent by then
  };
  struct Held {
    std::vector<char> bytes;
    std::uint64_t start;    // console bytes produced before them
    std::uint64_t printer;  // printer bytes sent before they were held
  };
  // Marks kept for a cut before the spool's writer catches up; a failure cuts at the first one
  // the file did not take, so those it took are let go now and then.
  static constexpr std::size_t markLimit = 1 << 14;
  // Enough for a spool's writer that is busy with its queue; past it the program waits.
  static constexpr std::size_t heldLimit = 8;

  // Whether printer bytes sent may yet fail to reach a spool: console output waits meanwhile.
  bool printerUnconfirmed() const;
  void markPiece();
  void markPieceAt(std::uint64_t console, std::uint64_t printer) {
    if (!marks_.empty() && marks_.back().console == console) {
      marks_.back().printer = printer;  // no console byte came between the two pieces
      return;
    }
    if (marks_.size() == markLimit) [[unlikely]]
      letMarksGo();
    marks_.push_back({console, printer});
  }
  // Lets go of the marks the spool's writer has passed; waits for it where it is far behind.
  void letMarksGo();
  void markPieces(const std::uint64_t* console, const std::uint64_t* printer, std::size_t count);
  void hold(std::string_view bytes, std::uint64_t start);
  void releaseHeld(std::uint64_t printerReached);
  // After a spool failed: console output produced before produced goes out, the rest never.
  void cutConsoleAt(std::uint64_t produced);
  void check(host::IoStatus status);

  host::StandardStreams* streams_ = nullptr;
  bool screen_ = false;
  OutputBuffer* console_ = nullptr;
  Printer* printer_ = nullptr;

  Mode mode_ = Mode::direct;
  bool writtenBehind_ = false;
  bool formsOut_ = false;  // written behind, and still handed on form by form
  bool printerOpen_ = false;
  bool printerFailed_ = false;
  bool formFeedInPiece_ = false;
  std::vector<Mark> marks_;

  std::deque<Held> held_;
  bool failed_ = false;  // standard output
  bool ending_ = false;
};

// The order of the run.
extern OutputOrder outputOrder;

// Inside the layer: the frame starts the run's order once the console and the printer channel
// have started.
void startOutputOrder();

}  // namespace textio
