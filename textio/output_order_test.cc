/*
 * Drives the output order with a fake standard output, a counting printer and a real console
 * buffer, and checks when bytes leave on either side. Console text passes through the buffer into
 * the order, which writes it, holds it or cuts it by comparing the printer's counts. A test moves
 * those counts itself, so a spool's lag or failure is reproduced without threads or files. The
 * order of calls matters: a block is held against the printer bytes produced when it is handed on,
 * and a mark takes both counts when a piece ends.
 */
#include "textio/output_order.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/fake_host.h"
#include "textio/console.h"
#include "textio/output_buffer.h"
#include "textio/run_errors.h"

namespace textio {
namespace {

// A printer channel reduced to its counts: bytes produced, reached and confirmed move only when
// a test moves them, as a spool's writer behind the program would.
class CountingPrinter final : public OutputOrder::Printer {
 public:
  std::uint64_t producedBytes = 0;
  std::uint64_t writtenBytes = 0;
  std::uint64_t confirmedBytes = 0;
  int writeOuts = 0;
  int drains = 0;

  std::uint64_t produced() const override { return producedBytes; }
  std::uint64_t written() const override { return writtenBytes; }
  std::uint64_t confirmed() const override { return confirmedBytes; }
  void writeOut() override { ++writeOuts; }
  // Catches up all three counts, so the order finds nothing unconfirmed right after a drain and
  // can release what it holds.
  void drain() override {
    ++drains;
    writtenBytes = confirmedBytes = producedBytes;
  }
};

// The buffer keeps the address of order, so the constructor assigns a new value into that same
// object instead of replacing it; the order in turn points back at the other members.
struct Order {
  testing_support::FakeStreams streams;
  CountingPrinter printer;
  OutputOrder order;
  OutputBuffer console{&order};

  explicit Order(bool screen, bool writtenBehind) {
    order = OutputOrder(&streams, screen, &console, &printer);
    // The second flag repeats the first, so written behind here means a spool file, whose pieces
    // are marked but not written out form by form.
    order.printerOpened(writtenBehind, writtenBehind);
  }

  // A console line handed on at once, then a printed piece of size bytes.
  void consoleLine(const std::string& text) {
    console.append(text.data(), text.size());
    console.flush();
  }
  void piece(std::uint64_t size) {
    // The count grows before the piece ends, because the mark records the bytes produced by then.
    printer.producedBytes += size;
    order.pieceEnded();
  }
};

TEST(OutputOrder, APrinterWrittenAtOnceGetsItsBytesByFormsAfterTheConsoleBeforeThem) {
  Order run(false, false);
  run.console.append("status", 6);
  run.order.beforePrinterWrite();
  EXPECT_EQ(run.streams.output, "status") << "out before the printer may keep the run waiting";
  run.piece(10);
  run.piece(10);
  EXPECT_EQ(run.printer.writeOuts, 0) << "printed lines are gathered";
  run.order.formFeedSent();
  run.piece(1);
  EXPECT_EQ(run.printer.writeOuts, 1) << "a form goes out at its form feed";
  run.printer.producedBytes += 5;
  run.order.pieceEnded(true);
  EXPECT_EQ(run.printer.writeOuts, 2) << "an echoed item goes out at once";
  run.piece(10);
  run.order.confirmPrinter();
  EXPECT_EQ(run.printer.writeOuts, 3) << "before the bell, what is gathered goes out";
  EXPECT_EQ(run.printer.drains, 0);

  // A screen shows its rows on its own: redirected output is not touched.
  Order screen(true, false);
  screen.console.append("status", 6);
  screen.order.beforePrinterWrite();
  EXPECT_EQ(screen.streams.output, "");
}

TEST(OutputOrder, RedirectedOutputWaitsUntilTheSpoolHasThePrinterBytesBeforeIt) {
  Order run(false, true);
  run.piece(100);
  run.consoleLine("row 1\r\n");
  EXPECT_EQ(run.streams.output, "") << "the spool has none of the 100 bytes yet";
  run.piece(100);
  // Row 1 was held at 100 printer bytes and row 2 at 200, so reaching 150 releases only row 1.
  run.printer.writtenBytes = 150;
  run.consoleLine("row 2\r\n");
  EXPECT_EQ(run.streams.output, "row 1\r\n") << "row 2 waits for the bytes up to 200";
  run.printer.writtenBytes = 200;
  // With 200 of 200 written nothing is unconfirmed, yet row 2 is still held and must go out before
  // row 3.
  run.consoleLine("row 3\r\n");
  EXPECT_EQ(run.streams.output, "row 1\r\nrow 2\r\nrow 3\r\n");
  EXPECT_EQ(run.printer.drains, 0) << "nothing waited for the writer";
  EXPECT_EQ(run.printer.writeOuts, 0) << "the spool gets whole blocks, not pieces";
}

TEST(OutputOrder, TooMuchHeldWaitsForTheSpool) {
  Order run(false, true);
  run.piece(100);
  // The limit counts blocks, not bytes: eight may wait, and the ninth forces the drain that
  // releases them all.
  for (int i = 1; i <= 8; ++i) run.consoleLine("row " + std::to_string(i) + "\r\n");
  EXPECT_EQ(run.streams.output, "");
  EXPECT_EQ(run.printer.drains, 0);
  run.consoleLine("row 9\r\n");
  EXPECT_EQ(run.printer.drains, 1);
  EXPECT_TRUE(run.streams.output.ends_with("row 9\r\n")) << run.streams.output;
}

TEST(OutputOrder, AFailedSpoolCutsTheConsoleAtTheFirstPieceItDidNotTakeWhole) {
  // Each piece follows a console line; the spool took the first piece and half of the second:
  // the console keeps what came before the second piece ended, held or not yet handed on.
  for (bool flushEachLine : {false, true}) {
    Order run(false, true);
    for (int i = 1; i <= 3; ++i) {
      std::string line = "row " + std::to_string(i) + "\r\n";
      run.console.append(line.data(), line.size());
      if (flushEachLine) run.console.flush();
      run.piece(100);
    }
    run.consoleLine("done\r\n");
    run.printer.writtenBytes = 150;
    // Rows are 7 bytes, so the marks are (7, 100), (14, 200) and (21, 300). The first one past 150
    // is the second, and the console is cut at byte 14, even inside a single held block of 27
    // bytes.
    run.order.printerFailed();
    run.console.finish();
    EXPECT_EQ(run.streams.output, "row 1\r\nrow 2\r\n") << flushEachLine;
    run.order.confirmPrinter();
    EXPECT_EQ(run.printer.drains, 0) << "a failed printer is not waited for";
  }
}

TEST(OutputOrder, AScreenWithASpoolConfirmsTheFirstPieceAndEachForm) {
  Order run(true, true);
  // A confirmed count of zero is what makes this first piece drain; afterwards only a form feed
  // does.
  run.piece(10);
  EXPECT_EQ(run.printer.drains, 1) << "the first piece";
  run.piece(10);
  run.piece(10);
  EXPECT_EQ(run.printer.drains, 1);
  run.order.formFeedSent();
  run.piece(10);
  EXPECT_EQ(run.printer.drains, 2) << "the piece that ended a form";
  run.piece(10);
  EXPECT_EQ(run.printer.drains, 2);
}

TEST(OutputOrder, ThePrinterIsConfirmedBeforeTheBellOnlyWhenSomethingIsUnconfirmed) {
  Order direct(false, false);
  direct.piece(10);
  direct.order.confirmPrinter();
  EXPECT_EQ(direct.printer.drains, 0) << "a printer written at once has it all";

  Order spool(false, true);
  spool.order.confirmPrinter();
  EXPECT_EQ(spool.printer.drains, 0) << "nothing sent yet";
  spool.piece(10);
  spool.order.confirmPrinter();
  EXPECT_EQ(spool.printer.drains, 1);
  spool.order.confirmPrinter();
  EXPECT_EQ(spool.printer.drains, 1) << "already confirmed";
}

TEST(OutputOrder, FinishingTheConsoleConfirmsTheSpoolFirstUnlessTheRunIsEnding) {
  for (bool ending : {false, true}) {
    Order run(false, true);
    run.piece(100);
    run.consoleLine("row 1\r\n");
    run.console.append("end\r\n", 5);
    if (ending) run.order.runEnding();
    // When the run is ending, held blocks go out whatever the printer has reached, so row 1 still
    // precedes the last line but no drain occurs.
    run.console.finish();
    EXPECT_EQ(run.streams.output, "row 1\r\nend\r\n") << ending;
    EXPECT_EQ(run.printer.drains, ending ? 0 : 1) << ending;
  }
}

TEST(OutputOrder, AFailedStandardOutputIsTriedOnce) {
  Order run(false, false);
  run.streams.failWritesWith = host::IoStatus::noSpace;
  EXPECT_THROW(run.consoleLine("row\r\n"), RunError);
  EXPECT_TRUE(run.order.consoleFailed());
  // The failure is recorded before the error is thrown, so this later block is dropped without
  // another write.
  run.consoleLine("more\r\n");
  run.console.finish();
  EXPECT_EQ(run.streams.writes, 1);

  Order closed(false, false);
  closed.streams.failWritesWith = host::IoStatus::brokenPipe;
  EXPECT_THROW(closed.consoleLine("row\r\n"), QuietEnd);
}

}  // namespace
}  // namespace textio
