/*
 * Runs small programs against fake printer, console and file services and compares the bytes that
 * come out, the column and the exit status with what is expected. A body is handed to a FakeRun,
 * whose call returns the run's status, or to runOnScreen, which sets up a terminal instead of
 * redirected output. The bodies act on the one global printerChannel and consoleState, so runs go
 * strictly one after another. The channel gathers bytes before it writes them, so a check in the
 * middle of a body sees only what has been written out by then. Several tests run a body twice,
 * once with a combined operation and once with its separate steps, and require equal results.
 */
#include "textio/printer_channel.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "host/printer_port.h"
#include "host/requests.h"
#include "testing/run_harness.h"
#include "textio/console.h"
#include "textio/program.h"
#include "textio/run_errors.h"
#include "textio/screen.h"

namespace textio {
namespace {

using testing_support::FakeRun;

// The default byte is printable, so n of them move the printer column by n until the width breaks
// the line.
std::string repeated(std::size_t n, char c = 'x') {
  return std::string(n, c);
}

// One printer piece: selectPrinter, the text, then endLine or endPrinterOutput.
void printLine(const std::string& text) {
  // The destination has to be chosen again for each piece, because the end of the previous one put
  // it back to the console.
  selectPrinter();
  printText(text);
  endLine();
}
// Leaves the line open: no CR LF is added, so the column carries over into the next piece and
// takes part in its fit check.
void printPiece(const std::string& text) {
  selectPrinter();
  printText(text);
  endPrinterOutput();
}

// The literal is split before C and A because both are hex digits: joined to the \x1b in front of
// them they would become part of the escape. The text ends in CR LF, and inside an item the CR
// already brings an LF, so the printer gets CR LF LF.
const std::string setupSequence =
    "\x1b"
    "C\x21\x0f\x1bM\x1bS0\x1b"
    "A\x06\r\n";

// Each case sets its width, runs its body in a fresh run and states the exact bytes and the column
// left behind. Together they fix how item's run copying and putByte's byte-by-byte rules must
// agree, so a change to either path should leave this table as it is.
TEST(PrinterChannel, ByteRules) {
  struct Case {
    const char* name;
    // Passed to setPrinterWidth, which keeps the low eight bits, so 256 is stored as 0. Then 'a'
    // makes the column 1, 1 >= 0 brings CR LF, and 'b' does the same; the ESC after them is not
    // counted and goes out alone.
    int width;
    std::function<void()> body;
    std::string bytes;
    int column;  // after the body
  } cases[] = {
      {"ESC @ passes unchanged and counts one column", 200, [] { printPiece("\x1b@"); }, "\x1b@",
       1},
      {"the set-up text gains an LF after its CR", 200, [] { printPiece(setupSequence); },
       setupSequence + "\n", 0},
      {"160 bytes and a line end", 200, [] { printLine(repeated(160)); }, repeated(160) + "\r\n",
       0},
      {"an empty text and a line end", 200, [] { printLine(""); }, "\r\n", 0},
      {"a form feed leaves the column", 200,
       [] {
         // Bytes below 32 other than CR and BS are sent by item without going through the column
         // count, so the column is still 2 after the form feed.
         printPiece("ab");
         printPiece("\f");
       },
       "ab\f", 2},
      {"250 bytes at column 0 break at the width", 200, [] { printPiece(repeated(250)); },
       repeated(200) + "\r\n" + repeated(50), 50},
      {"200 bytes reach the width, then the line end gives an empty line", 200,
       [] { printLine(repeated(200)); }, repeated(200) + "\r\n\r\n", 0},
      {"column 10 and 190 bytes: no line end before, CR LF at once after", 200,
       [] {
         // The room is 200 - 10 = 190 and 190 is not greater, so no line end comes first. Of the
         // second item 189 bytes go as a run up to column 199; the last goes through putByte,
         // reaches 200 and brings CR LF.
         printPiece(repeated(10, 'a'));
         printPiece(repeated(190));
       },
       repeated(10, 'a') + repeated(190) + "\r\n", 0},
      {"column 10 and 191 bytes: a line end first", 200,
       [] {
         // One byte more than the room of 190, so item ends the line first and the 191 bytes start
         // at column 0.
         printPiece(repeated(10, 'a'));
         printPiece(repeated(191));
       },
       repeated(10, 'a') + "\r\n" + repeated(191), 191},
      {"width 255 never breaks a line", 255,
       [] {
         // At width 255 both the fit check and the break are skipped. The column is an eight-bit
         // count and simply wraps: 310 - 256 = 54.
         printPiece(repeated(10, 'a'));
         printPiece(repeated(300));
       },
       repeated(10, 'a') + repeated(300), 310 % 256},
      {"CR inside a text becomes CR LF", 200, [] { printPiece("a\rb"); }, "a\r\nb", 1},
      {"CR LF inside a text keeps its own LF", 200, [] { printPiece("a\r\nb"); }, "a\r\n\nb", 1},
      {"LF alone stays LF", 200, [] { printPiece("ab\nc"); }, "ab\nc", 3},
      // Long texts are scanned 16 bytes at a time, the last 16 overlapping.
      {"tabs and ESC within a long text go out and leave the column", 200,
       [] { printPiece(repeated(17) + "\t" + repeated(16) + "\x1b" + "XY\tz"); },
       repeated(17) + "\t" + repeated(16) + "\x1bXY\tz", 36},
      {"a control byte among the last 16 bytes of a long text", 200,
       [] { printPiece(repeated(18) + "\rz"); }, repeated(18) + "\r\nz", 1},
      {"a BS within a long text", 200, [] { printPiece(repeated(20) + "\b" + repeated(20)); },
       repeated(20) + "\b" + repeated(20), 39},
      {"BS steps back a column, never below 0", 200,
       [] {
         // The first BS finds column 0 and leaves it there; 'a' and 'b' make 2 and the next BS 1.
         // Of the three that follow, the first gets to 0 and the others are still sent but count
         // nothing.
         printPiece("\bab\b");
         printPiece("\b\b\b");
       },
       "\bab\b\b\b\b", 0},
      {"BS makes room for the fit check", 10,
       [] {
         printPiece(repeated(9, 'a') + "\b\b");  // column 7
         // The room is 10 - 7 = 3, so no line end comes first. 'b' and 'c' go as a run to column
         // 9, and 'd' brings the column to 10 and with it CR LF.
         printPiece("bcd");                      // fits exactly, then the width breaks
       },
       repeated(9, 'a') + "\b\bbcd\r\n", 0},
      {"the column survives selectPrinter and endPrinterOutput", 200,
       [] {
         printPiece("abc");
         printLine(repeated(197));  // 3 + 197 = 200: no line end before it
       },
       "abc" + repeated(197) + "\r\n\r\n", 0},
      {"numbers carry their number form", 200,
       [] {
         selectPrinter();
         // The integer gives "-7 " and the real " 2.5 ": a place for the sign in front and a space
         // behind, which together make the two spaces in the expected bytes.
         printInteger(-7);
         printReal(2.5f);
         endLine();
       },
       "-7  2.5 \r\n", 0},
      {"a width below the column leaves no room, but an empty item fits", 200,
       [] {
         // The width is lowered while the column is already 100, so width - column would be
         // negative; item takes the room as 0 instead. An empty item has length 0, which is not
         // more than 0, and no line end is sent.
         printPiece(repeated(100));
         setPrinterWidth(50);
         printPiece("");
       },
       repeated(100), 100},
      {"a width below the column: any byte needs a line end first", 200,
       [] {
         // With room 0 a single byte is too long, so the line ends first. 'y' then starts at
         // column 0 and leaves the column at 1, well below the new width of 50.
         printPiece(repeated(100));
         setPrinterWidth(50);
         printPiece("y");
       },
       repeated(100) + "\r\ny", 1},
      {"width 256 is 0: every printable byte ends the line", 256, [] { printPiece("ab\x1b"); },
       "a\r\nb\r\n\x1b", 0},
  };
  for (const auto& c : cases) {
    FakeRun run;
    EXPECT_EQ(run([&] {
                setPrinterWidth(static_cast<std::int16_t>(c.width));
                c.body();
                // Read while the run is still going, since startPrinterChannel replaces the whole
                // channel object, its column included.
                EXPECT_EQ(printerChannel.column, c.column) << c.name;
              }),
              0)
        << c.name;
    EXPECT_EQ(run.printer.bytes, c.bytes) << c.name;
    EXPECT_EQ(run.streams.output, "") << c.name;
  }
}

// Both ways of ending a piece have to give the destination back: "C" follows an endLine and "D" an
// endPrinterOutput, and both must land on the console. "Q" gets no line end, as endPrinterOutput
// adds none.
TEST(PrinterChannel, DestinationGoesBackToTheConsole) {
  FakeRun run;
  run([] {
    EXPECT_EQ(printerChannel.width, 80);
    selectPrinter();
    printText("P");
    endLine();
    printText("C");
    selectPrinter();
    printText("Q");
    endPrinterOutput();
    printText("D");
    endLine();
  });
  EXPECT_EQ(run.printer.bytes, "P\r\nQ");
  EXPECT_EQ(run.streams.output, "CD\r\n");
}

// A printer line in one operation against its three: lines of every length around the width,
// with control bytes, from column 0 and from after a piece with no line end, at several widths,
// the first one opening the channel.
TEST(PrinterChannel, APrinterLineSendsWhatItsOperationsWould) {
  std::vector<std::string> lines = {"",
                                    "a",
                                    repeated(159),
                                    repeated(160),
                                    repeated(199),
                                    repeated(200),
                                    repeated(201),
                                    repeated(255),
                                    repeated(256)};
  // The 41-byte lines are short enough for plainLine at widths 80 and 200, so only the control
  // byte makes it refuse them. The third form puts the code just before the width: at 200, a tab
  // leaves the column at 198 and "yz" brings it to exactly 200.
  for (std::string code : {"\f", "\t", "\r", "\b", "\n", "\x1b", "\x10"}) {
    lines.push_back(code + repeated(20));
    lines.push_back(repeated(20) + code + repeated(20));
    lines.push_back(repeated(198) + code + "yz");
  }
  for (int width : {80, 200, 255}) {
    for (const std::string& before : {std::string(), std::string("lead"), repeated(150)}) {
      for (const std::string& line : lines) {
        auto body = [&](bool fused) {
          // fused is copied because it is a parameter of the outer lambda and is gone by the time
          // the returned one runs. The rest belongs to the enclosing loops and may be held by
          // reference.
          return [&, fused] {
            setPrinterWidth(static_cast<std::int16_t>(width));
            if (!before.empty()) printPiece(before);
            // Three rounds reach different paths. With nothing printed before, the first call
            // finds the channel closed, so plainLine refuses and item opens it; later rounds start
            // at column 0 on an open channel, where plainLine can take a plain line that is
            // shorter than the width.
            for (int i = 0; i < 3; ++i) {
              if (fused) {
                printPrinterLine(line);
              } else {
                printLine(line);
              }
            }
            printPiece("\f");
          };
        };
        FakeRun plain, fused;
        ASSERT_EQ(plain(body(false)), 0);
        ASSERT_EQ(fused(body(true)), 0);
        ASSERT_EQ(fused.printer.bytes, plain.printer.bytes)
            << "width " << width << " after " << before.size() << " line " << line.size();
      }
    }
  }
}

// Printer lines announced by their numbers, in one operation against the four each stands
// for: the console's bytes and the printer's, with texts the console rules apply to, numbers
// that reach the fit check, and lines the printer channel cannot take whole, among others.
TEST(PrinterChannel, LinesWithStatusSendWhatTheirOperationsWould) {
  std::vector<std::string> lines;
  // The lengths run from 0 to 169, below the width of 200 used here, so plain lines can be taken
  // several at a time. The replacements at 5, 40 and 41 each force the general way: two by a
  // control byte, one by its 205 bytes.
  for (int i = 0; i < 70; ++i) lines.push_back(repeated(static_cast<std::size_t>(i * 37 % 170)));
  lines[5] = "tab\tin it";
  lines[40] = "form\ffeed";
  lines[41] = repeated(205);
  // The views point into the strings, so lines must not change or grow from here on.
  std::vector<std::string_view> views(lines.begin(), lines.end());
  struct Case {
    std::string text;
    // The number of the first line; each later one adds 1. Starting at 9990, 20 lines reach 10009,
    // so the number gains a digit on the way. The last case has no lines and must print nothing
    // for them.
    float first;
    std::size_t count;
  } cases[] = {{"Line ", 1, 60},    {"Line ", 1, 70}, {"L\t", 1, 10}, {"", 1, 5},
               {"Line ", 9990, 20}, {"x", 0.5f, 3},   {"Line ", 1, 0}};
  for (const Case& c : cases) {
    for (int lead : {0, 70}) {
      std::span<const std::string_view> some(views.data(), c.count);
      auto body = [&](bool fused) {
        return [&, fused] {
          setPrinterWidth(200);
          printText(std::string(static_cast<std::size_t>(lead), 'p'));
          // Opens the channel and leaves it at column 1, as '@' is counted and ESC is not.
          // plainLines needs column 0 and takes nothing there, so the first line has to go the
          // general way.
          printPiece("\x1b@");
          if (fused) {
            printLinesWithStatus(c.text, c.first, some);
          } else {
            float value = c.first;
            for (std::string_view line : some) {
              printText(c.text);
              printReal(value);
              cursorToColumnOne();
              printPrinterLine(line);
              value += 1.0f;
            }
          }
          printPiece("\f");
          printText("end");
        };
      };
      FakeRun plain, fused;
      ASSERT_EQ(plain(body(false)), 0);
      ASSERT_EQ(fused(body(true)), 0);
      ASSERT_EQ(fused.printer.bytes, plain.printer.bytes) << c.text << " " << c.count;
      ASSERT_EQ(fused.streams.output, plain.streams.output) << c.text << " " << c.count;
    }
  }
}

// Notes how much of standard output was written at each write to the printer.
class WriteLog final : public host::PrinterPort {
 public:
  // Keeps a reference, so the run must outlive the log. The methods not overridden here, such as
  // finish and endJob, are the base class's and do not reach the run's printer.
  WriteLog(FakeRun& run) : run_(run) {}
  std::vector<std::size_t> consoleAtWrites;

  host::PrinterStatus open() override { return run_.printer.open(); }
  host::PrinterStatus write(std::string_view& data) override {
    // Taken before the bytes are passed on, so an entry tells which console output came ahead of
    // that printer write. A write tried again after an interruption gets an entry of its own.
    consoleAtWrites.push_back(run_.streams.output.size());
    return run_.printer.write(data);
  }
  void close() override { run_.printer.close(); }
  bool isSpoolFile() const override { return run_.printer.isSpoolFile(); }
  std::uint64_t written() const override { return run_.printer.written(); }

 private:
  FakeRun& run_;
};

// Rows of printer lines in one operation each against the four each line stands for, on a
// spool and on a printer written at once, over several of the printer's and the console's
// blocks and with a printer that fails part-way: the bytes of both, how far the console had
// got at each printer write, and where a failure cut the console.
TEST(PrinterChannel, LinesWithStatusKeepTheOrderOfTheirOperations) {
  std::vector<std::string> lines;
  // Lengths from 80 to 159. A row comes to 7,124 bytes with the CR LFs, and 40 rows to about
  // 285,000, more than four blocks of 65,536. Both failure points therefore fall inside the job:
  // 100000 in row 14 and 250003 in row 35, counted from 0.
  for (int i = 0; i < 60; ++i) lines.push_back(repeated(80 + static_cast<std::size_t>(i * 7 % 80)));
  lines[17] = "a\x01control byte";
  std::vector<std::string_view> views(lines.begin(), lines.end());
  const std::size_t never = std::string::npos;
  for (bool spool : {false, true}) {
    for (std::size_t failAfter : {never, std::size_t{100000}, std::size_t{250003}}) {
      auto body = [&](bool fused) {
        return [&, fused] {
          setPrinterWidth(200);
          for (int row = 0; row < 40; ++row) {
            // Console lines of changing length, up to 2,999 bytes, so that the console's blocks
            // and the printer's fill at different places from row to row.
            printText(repeated(static_cast<std::size_t>(row * 97 % 3000), 'c'));
            endLine();
            if (fused) {
              printLinesWithStatus("Line ", 1, views);
            } else {
              float value = 1;
              for (std::string_view line : views) {
                printText("Line ");
                printReal(value);
                cursorToColumnOne();
                printPrinterLine(line);
                value += 1.0f;
              }
            }
            // A form of several rows: the printer's block fills within it.
            if (row % 15 == 14) printPiece("\f");
          }
          // The last form feed comes in row 29, so ten rows of printer output may still be
          // gathered. The bell makes them go out while the body is running, and a late failure
          // shows up before the bell.
          soundBell();
        };
      };
      FakeRun plain, fused;
      WriteLog plainLog(plain), fusedLog(fused);
      for (FakeRun* run : {&plain, &fused}) {
        run->printer.spool = spool;
        run->printer.failAfter = failAfter;
      }
      plain.printerInUse = &plainLog;
      fused.printerInUse = &fusedLog;
      const int status = plain(body(false));
      ASSERT_EQ(status, failAfter == never ? 0 : 1);
      ASSERT_EQ(fused(body(true)), status) << spool << " " << failAfter;
      const std::string where =
          "spool " + std::to_string(spool) + " failAfter " + std::to_string(failAfter);
      // Compared as a truth value, since ASSERT_EQ would print both strings, hundreds of
      // kilobytes, when they differ.
      ASSERT_TRUE(fused.printer.bytes == plain.printer.bytes) << where;
      ASSERT_TRUE(fused.streams.output == plain.streams.output)
          << where << ": " << fused.streams.output.size() << " against "
          << plain.streams.output.size() << " console bytes";
      ASSERT_EQ(fusedLog.consoleAtWrites, plainLog.consoleAtWrites) << where;
    }
  }
}

TEST(PrinterChannel, OpensAtTheFirstByteAndClosesAtTheEnd) {
  FakeRun run;
  run([&] {
    setPrinterWidth(200);
    selectPrinter();
    // An empty item at column 0 sends no byte, so it must not open the port.
    printText("");
    endPrinterOutput();
    EXPECT_EQ(run.printer.opens, 0);
    printPiece("a");
    EXPECT_TRUE(run.printer.isOpen);
    // A form is out when its form feed's piece ends, before anything else happens.
    printLine("b");
    // The port is open but the bytes are still in the channel's block, far below the limit at
    // which it is written by itself.
    EXPECT_EQ(run.printer.bytes, "");
    printPiece("\f");
    EXPECT_EQ(run.printer.bytes, "ab\r\n\f");
  });
  EXPECT_EQ(run.printer.opens, 1);
  EXPECT_FALSE(run.printer.isOpen);

  // An unfinished piece is closed out at the end as it stands, with no line end.
  FakeRun broken;
  EXPECT_EQ(broken([] {
              // The error comes with the text gathered and the channel not failed, so close still
              // writes it. Only after a failure of the printer itself does close drop the gathered
              // bytes.
              selectPrinter();
              printText("half a line");
              raiseError(overflowError);
            }),
            1);
  EXPECT_EQ(broken.printer.bytes, "half a line");
  EXPECT_FALSE(broken.printer.isOpen);
  EXPECT_NE(broken.streams.output.find("\r\nOverflow in line"), std::string::npos);
}

TEST(PrinterChannel, NoPrinterIsDeviceUnavailableAtTheFirstByte) {
  FakeRun run;
  run.printer.available = false;
  EXPECT_EQ(run([] {
              printText("before");
              selectPrinter();
              printText("");
              printText("x");
              ADD_FAILURE() << "the first byte did not fail";
            }),
            1);
  EXPECT_EQ(run.printer.bytes, "");
  // rfind with position 0 can only match at the start, so this is a prefix test; it leaves the
  // address after the text open.
  EXPECT_EQ(run.streams.output.rfind("before\r\nDevice unavailable in line No line number in "
                                     "module TEST     at address ",
                                     0),
            0u)
      << run.streams.output;
}

TEST(PrinterChannel, WriteFailuresBecomeRunErrors) {
  struct Case {
    host::PrinterStatus status;
    const char* message;
  } cases[] = {
      {host::PrinterStatus::noSpace, "Disk full"},
      {host::PrinterStatus::deviceGone, "Device fault"},
      {host::PrinterStatus::fault, "Device fault"},
      {host::PrinterStatus::paperOut, "Out of paper"},
      {host::PrinterStatus::offline, "Device timeout"},
      {host::PrinterStatus::failed, "Device I/O error"},
  };
  for (const auto& c : cases) {
    FakeRun run;
    // The two lines are only gathered, so both printLine calls return. The form feed sends
    // everything at once, and the seven bytes accepted are "abc", CR, LF and "de". After that the
    // channel counts as failed, so the end of the run neither sends the rest nor raises the error
    // again.
    run.printer.failAfter = 7;
    run.printer.failWith = c.status;
    bool reachedFormFeed = false, wentOn = false;
    EXPECT_EQ(run([&] {
                printLine("abc");
                printLine("defg");
                reachedFormFeed = true;
                printPiece("\f");  // the form goes out, and fails, in its own statement
                wentOn = true;
                printLine("never");
              }),
              1)
        << c.message;
    EXPECT_TRUE(reachedFormFeed) << c.message;
    EXPECT_FALSE(wentOn) << c.message;
    EXPECT_EQ(run.printer.bytes, "abc\r\nde") << c.message;
    EXPECT_EQ(run.streams.output.rfind("\r\n" + std::string(c.message) + " in line", 0), 0u)
        << c.message << ": " << run.streams.output;
  }
}

TEST(PrinterChannel, ASpoolFileGetsWholeBlocksWithTheSameBytes) {
  // 100 forms of 30 lines: a printer written at once gets a write a form, a spool file whole
  // blocks.
  auto job = [] {
    for (int i = 1; i <= 3000; ++i) {
      printLine(std::string(100, 'x'));
      if (i % 30 == 0) printPiece("\f");
    }
    selectPrinter();
    printText("\x1b@");
    endPrinterOutput();
  };
  FakeRun device;
  EXPECT_EQ(device(job), 0);
  FakeRun spool;
  spool.printer.spool = true;
  EXPECT_EQ(spool(job), 0);
  EXPECT_EQ(spool.printer.bytes, device.printer.bytes);
  // Each form feed sends its form, which makes 100 writes, and the ESC @ after the last form needs
  // one more.
  EXPECT_GE(device.printer.writes, 101);
  EXPECT_LE(device.printer.writes, 106);
  // At the default width of 80 a line of 100 breaks once and takes 104 bytes with its two CR LFs.
  // The job is 312,102 bytes: four full blocks and a rest.
  EXPECT_LE(spool.printer.writes, 6);
}

TEST(PrinterChannel, ASpoolFileThatFailsAtTheLastBlockFailsTheRun) {
  FakeRun run;
  run.printer.spool = true;
  run.printer.failAfter = 3;
  run.printer.failWith = host::PrinterStatus::noSpace;
  // The line is far too short to fill a block, so printLine succeeds and the failure appears only
  // when the end of the run writes it out. It must still give status 1.
  EXPECT_EQ(run([] { printLine("abcdef"); }), 1);
  EXPECT_EQ(run.printer.bytes, "abc");
  EXPECT_EQ(run.streams.output.rfind("\r\nDisk full in line", 0), 0u) << run.streams.output;
}

TEST(PrinterChannel, AFailedSpoolCutsTheConsoleAtThePieceThatDidNotFit) {
  // Lines of 100 bytes and their CR LF, each after a console status: the first byte that did
  // not fit is in line failAfter / 102 + 1. The failure is known only when the gathered bytes
  // go out: at a full block, or at the bell; long statuses fill the console's buffer first,
  // so that some of it is held back while the spool is behind.
  struct Case {
    int lines;
    std::size_t failAfter;
    std::size_t statusLength;
  } cases[] = {{20, 1000, 0}, {3000, 1000, 0}, {6000, 300000, 60}, {6000, 600000, 200}};
  for (const Case& c : cases) {
    FakeRun run;
    run.printer.spool = true;
    run.printer.failAfter = c.failAfter;
    run.printer.failWith = host::PrinterStatus::noSpace;
    auto status = [&c](int i) { return "Line " + std::to_string(i) + repeated(c.statusLength); };
    EXPECT_EQ(run([&] {
                // No width, so the 100 bytes stay on one line and each line takes exactly 102; the
                // sums below depend on it.
                setPrinterWidth(255);
                for (int i = 1; i <= c.lines; ++i) {
                  printText(status(i));
                  endLine();
                  printLine(std::string(100, 'x'));
                }
                soundBell();
              }),
              1);
    EXPECT_EQ(run.printer.bytes.size(), c.failAfter);
    std::string shown;
    for (int i = 1; i <= static_cast<int>(c.failAfter / 102 + 1); ++i) shown += status(i) + "\r\n";
    // The 12 added bytes are the length of CR LF and "Disk full " with its space.
    EXPECT_TRUE(run.streams.output.substr(0, shown.size() + 12) == shown + "\r\nDisk full ")
        << c.failAfter << ": " << run.streams.output.substr(run.streams.output.size() - 150);
    EXPECT_EQ(run.streams.output.find('\a'), std::string::npos);
  }
}

TEST(PrinterChannel, AStalledPrinterGivesWayToTheKeys) {
  // A break while the printer makes no progress ends the run; the rest of the piece is dropped.
  FakeRun broken;
  broken.printer.failAfter = 3;
  broken.printer.failWith = host::PrinterStatus::interrupted;
  // The request is noted before the write returns, so serviceRequests finds it at once. The break
  // leaves through writeGathered, which empties the block first, so close has nothing more to
  // send.
  broken.printer.onFailure = [] { host::noteRequest(host::breakRequest); };
  bool wentOn = false;
  EXPECT_EQ(broken([&] {
              printLine("abcdef");
              printPiece("\f");
              wentOn = true;
            }),
            130);
  EXPECT_FALSE(wentOn);
  EXPECT_EQ(broken.printer.bytes, "abc");
  EXPECT_EQ(broken.streams.output, "*Break*");

  // Any other request is taken, and the piece goes on where it stopped.
  FakeRun resumed;
  resumed.printer.failAfter = 3;
  resumed.printer.failWith = host::PrinterStatus::interrupted;
  resumed.printer.onFailure = [&] {
    host::noteRequest(host::echoRequest);
    // Lifts the limit, so the next write succeeds. The port moves the view past what it took, so
    // the retry sends "def" onward and "abc" is not repeated.
    resumed.printer.failAfter = std::string::npos;
  };
  EXPECT_EQ(resumed([] {
              printLine("abcdef");
              printPiece("\f");
              EXPECT_TRUE(consoleState.echoToPrinter);
            }),
            0);
  EXPECT_EQ(resumed.printer.bytes, "abcdef\r\n\f");
}

// A screen that keeps what it was given, for the console's terminal path.
class RecordingScreen final : public Screen {
 public:
  std::string bytes;
  void putByte(unsigned char byte) override {
    bytes.push_back(static_cast<char>(byte));
    // Does not wrap at the width: the column goes on past 80 until a CR, an LF or
    // cursorToColumnOne puts it back to 1.
    column_ = (byte == '\r' || byte == '\n') ? 1 : column_ + 1;
  }
  void putDirect(std::string_view direct) override { bytes.append(direct); }
  int cursorColumn() const override { return column_; }
  int width() const override { return 80; }
  void cursorToColumnOne() override { column_ = 1; }
  void refresh() override {}
  void restore() override {}

 private:
  int column_ = 1;
};

// The function handed to runProgram captures nothing, so it finds its body here. Set only while
// runOnScreen is running, which rules out one such run inside another.
std::function<void()>* echoBody = nullptr;

int runOnScreen(RecordingScreen& screen, FakeRun& fakes, std::function<void()> body) {
  fakes.streams.outputTerminal = true;
  ProgramServices services;
  services.console.streams = &fakes.streams;
  services.console.screen = &screen;
  services.files = &fakes.files;
  services.printer = &fakes.printer;
  echoBody = &body;
  // Requests are held outside the run, so one left by an earlier test would otherwise act on this
  // one.
  host::resetRequests();
  int status = runProgram(services, "TEST    ", "", [] { (*echoBody)(); });
  echoBody = nullptr;
  return status;
}

// Notes the request and has it taken at once, so the echo has changed by the time this returns. A
// second call turns it off again.
void toggleEcho() {
  host::noteRequest(host::echoRequest);
  checkEvents();
}

TEST(PrinterEcho, CopiesConsoleBytesThroughTheChannel) {
  RecordingScreen screen;
  FakeRun fakes;
  EXPECT_EQ(runOnScreen(screen, fakes,
                        [&] {
                          printText("quiet");
                          endLine();
                          toggleEcho();
                          EXPECT_TRUE(consoleState.echoToPrinter);
                          printText("A\nB");
                          EXPECT_EQ(fakes.printer.bytes, "A\nB") << "out after the item";
                          endLine();
                          EXPECT_EQ(fakes.printer.bytes, "A\nB\r\n") << "out after the line";
                          // The echo follows the printer's line width: after 80 bytes the channel
                          // adds CR LF and the other 5 start a new line. Switching the echo off
                          // then adds no line end, so the printer's bytes stop there.
                          printText(repeated(85, 'y'));  // the channel's own width, 80
                          toggleEcho();
                          printText("off again");
                          endLine();
                        }),
            0);
  EXPECT_EQ(fakes.printer.bytes, "A\nB\r\n" + repeated(80, 'y') + "\r\n" + repeated(5, 'y'));
  EXPECT_EQ(screen.bytes.substr(0, 6), "quiet\r");
  EXPECT_EQ(fakes.printer.opens, 1);
  EXPECT_FALSE(fakes.printer.isOpen);
}

TEST(PrinterEcho, ASpoolFileGetsEchoedLinesInBlocks) {
  RecordingScreen screen;
  FakeRun fakes;
  fakes.printer.spool = true;
  std::string expected;
  EXPECT_EQ(runOnScreen(screen, fakes,
                        [&] {
                          toggleEcho();
                          // The lines come to 34,890 bytes, under the block limit of 65,536, so no
                          // block fills while they are printed.
                          for (int i = 0; i < 2000; ++i) {
                            printText("echoed line " + std::to_string(i));
                            endLine();
                            expected += "echoed line " + std::to_string(i) + "\r\n";
                          }
                        }),
            0);
  EXPECT_EQ(fakes.printer.bytes, expected);
  // About 40 KB: one block, not a write per item.
  EXPECT_LE(fakes.printer.writes, 2);
}

TEST(PrinterEcho, NoPrinterEndsTheRunAtTheFirstEchoedByte) {
  RecordingScreen screen;
  FakeRun fakes;
  fakes.printer.available = false;
  bool wentOn = false;
  EXPECT_EQ(runOnScreen(screen, fakes,
                        [&] {
                          // Switching the echo on does not touch the port, so the missing printer
                          // is noticed only when "z" is echoed.
                          toggleEcho();
                          printText("z");
                          wentOn = true;
                        }),
            1);
  EXPECT_FALSE(wentOn);
  EXPECT_NE(screen.bytes.find("Device unavailable in line"), std::string::npos) << screen.bytes;
}

TEST(PrinterEcho, RedirectedOutputIsNotEchoed) {
  FakeRun run;
  run([] {
    // The request is taken here too, but output that does not go to a terminal is not copied, so
    // the port is not even opened.
    toggleEcho();
    printText("to the file only");
    endLine();
  });
  EXPECT_EQ(run.streams.output, "to the file only\r\n");
  EXPECT_EQ(run.printer.bytes, "");
  EXPECT_EQ(run.printer.opens, 0);
}

}  // namespace
}  // namespace textio
