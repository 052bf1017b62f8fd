/*
 * Runs small bodies of console calls inside a FakeRun and checks what they leave behind: the bytes
 * on standard output and standard error, the end status, and now and then consoleState. Expected
 * bytes are either written out by hand or built by a second, plainer path in the test, such as
 * wrapped, the single operations behind a status run, or a byte-by-byte model. The redirected
 * tests go through one helper that gives each body a run of its own, while the tests of run ends
 * and keys set up the fake's input, failures or module name before they start it.
 */
#include "textio/console.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/guarded_page.h"
#include "testing/run_harness.h"
#include "textio/program.h"
#include "textio/run_errors.h"

namespace textio {
namespace {

using testing_support::FakeRun;

// Items as redirected output of width 80 shows them: one that does not fit in the rest of
// the line starts a new one.
std::string wrapped(const std::vector<std::string>& items) {
  // The column is 1-based, so 80 - (column - 1) is the room left: at column 77 that is 4, and a
  // five-byte item moves to a new line. At column 1 nothing is checked, so an item longer than the
  // line stays whole.
  std::string out;
  int column = 1;
  for (const std::string& item : items) {
    if (column > 1 && static_cast<int>(item.size()) > 80 - (column - 1)) {
      out += "\r\n";
      column = 1;
    }
    out += item;
    column += static_cast<int>(item.size());
  }
  return out;
}

// Each call makes a new FakeRun, so bodies can't see each other's output. The body has to end with
// status 0; another status is recorded as a failure, but the bytes are still returned for the
// caller's comparison.
std::string redirected(const std::function<void()>& body) {
  FakeRun run;
  EXPECT_EQ(run(body), 0);
  return run.streams.output;
}

TEST(RedirectedConsole, ByteRules) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string bytes;
  } cases[] = {
      {"text and line end",
       [] {
         printText("AB");
         endLine();
       },
       "AB\r\n"},
      {"LF becomes CR LF",
       [] {
         printText("A\nB");
         endLine();
       },
       "A\r\nB\r\n"},
      {"empty line",
       [] {
         printText("");
         endLine();
       },
       "\r\n"},
      {"CR inside a text", [] { printText("A\rB"); }, "A\r\nB"},
      {"NUL dropped and not counted",
       [] {
         // The length is passed because the NUL would otherwise end the literal after the A.
         printText(std::string("A\0B", 3));
         printText(std::string(77, 'x'));  // fits: column 3 + 77 = 80
       },
       "AB" + std::string(77, 'x')},
      {"tab moves the column to the next stop",
       [] {
         printText("A\t");  // column 9
         printText(std::string(72, 'x'));
         printText("y");  // column 81: does not fit
       },
       "A\t" + std::string(72, 'x') + "\r\ny"},
      {"cursorToColumnOne just appends",
       [] {
         printText("AB");
         cursorToColumnOne();
         printText("C");
       },
       "ABC"},
      {"bell is the byte 7",
       [] {
         printText("A");
         soundBell();
       },
       "A\a"},
      {"integers carry a trailing blank",
       [] {
         // The sign position is a blank for values that are not negative, hence two blanks between
         // items. Negative zero prints like zero, and 10000000 is the first whole number in
         // exponent form.
         printInteger(-32768);
         printInteger(32767);
         printReal(2.5f);
         printReal(9999999.f);
         printReal(-0.0f);
         printReal(10000000.f);
       },
       "-32768  32767  2.5  9999999  0  1E+07 "},
      {"a tab inside a short literal moves the column to its stop",
       [] {
         // Fourteen characters lead to column 15, the tab moves to 17 and the z to 18. That leaves
         // 80 - 17 = 63 places, which the next text fills exactly.
         printText("0123456789abcd\tz");   // 16 bytes, column 18
         printText(std::string(63, 'x'));  // fits up to column 80
         printText("y");
       },
       "0123456789abcd\tz" + std::string(63, 'x') + "\r\ny"},
      {"FF and VT pass and reset the column",
       [] {
         // Without the reset only 10 places would be left after the 70 characters, and the 79 that
         // follow would be preceded by a CR LF.
         printText(std::string(70, 'x') + "\f");
         printText(std::string(79, 'y'));
       },
       std::string(70, 'x') + "\f" + std::string(79, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(redirected(c.body), c.bytes) << c.name;
}

TEST(RedirectedConsole, FitCheck) {
  // At column 76 of 80 the item " 123 " (five bytes) fits; at column 77 it starts a new line.
  EXPECT_EQ(redirected([] {
              printText(std::string(75, 'x'));
              printInteger(123);
            }),
            std::string(75, 'x') + " 123 ");
  EXPECT_EQ(redirected([] {
              printText(std::string(76, 'x'));
              printInteger(123);
            }),
            std::string(76, 'x') + "\r\n 123 ");
  // An item at the start of a line is never preceded by a line end.
  EXPECT_EQ(redirected([] { printText(std::string(300, 'x')); }), std::string(300, 'x'));
  // Past column 1, an item over 255 bytes always starts a new line.
  EXPECT_EQ(redirected([] {
              printText("a");
              printText(std::string(256, 'x'));
            }),
            "a\r\n" + std::string(256, 'x'));
  // The status idiom: rewrites only append on redirected output, wrapped by the fit check.
  std::vector<std::string> items;
  // The console gets text and number as two items, while here each record is one. Both wrap alike
  // for these values: four records of 18 bytes fill 72 places, and the fifth's text of 15 bytes
  // already fails to fit in the 8 left.
  for (int i = 1; i <= 10; ++i) items.push_back("Reading record  " + std::to_string(i) + " ");
  EXPECT_EQ(redirected([] {
              for (int i = 1; i <= 10; ++i) {
                cursorToColumnOne();
                printText("Reading record ");
                printReal(static_cast<float>(i));
              }
            }),
            wrapped(items));
}

// A status run against the three operations it stands for, on redirected output: from every
// column of a line, across the fit check and the output blocks, with values whose form grows,
// turns to the exponent form or is no counter, and texts the console rules apply to.
TEST(RedirectedConsole, AStatusRunWritesWhatItsOperationsWould) {
  struct Run {
    std::string text;
    float first;
    std::int32_t count;
  };
  const std::vector<Run> runs = {
      {"Reading record ", 1, 3000},
      {"Reading record ", 995, 12000},
      {"Line ", 1, 60},
      {"Line ", 59, 5},
      {"x", 9999990, 20},
      {"Reading record ", 16777210, 10},
      {"Reading record ", 16777214, 40},
      {"x", 16777218, 5},
      {"Line ", 4.0e9f, 3},
      {"A\tB", 7, 30},
      {"CR\r", 1, 3},
      {std::string(16, 'y'), 95, 10},
      {std::string(17, 'z'), 1, 4},
      {"", 1, 3},
      {"neg ", -2, 5},
      {"half ", 0.5f, 3},
      {"none ", 5, 0},
  };
  // The lead of start - 1 bytes puts the first operation at column start; at 80 a single place is
  // left.
  for (int start : {1, 2, 40, 66, 80}) {
    for (const Run& run : runs) {
      auto lead = [&] { printText(std::string(static_cast<std::size_t>(start - 1), 'p')); };
      std::string expected = redirected([&] {
        lead();
        float value = run.first;
        // The value is counted by repeated float addition, not computed as first + i, since the
        // two differ past 2^24. From 16777214 it reaches 16777216 and stays there; from 16777218
        // the first addition rounds to 16777220, where it stays.
        for (std::int32_t i = 0; i < run.count; ++i, value += 1.0f) {
          cursorToColumnOne();
          printText(run.text);
          printReal(value);
        }
        // Text after the run makes a wrong column visible too, where it changes whether this item
        // still fits.
        printText("end");
      });
      std::string written = redirected([&] {
        lead();
        // With a count of 0 the loop above prints no item, so the run must add nothing between the
        // lead and the end.
        printStatusRun(run.text, run.first, run.count);
        printText("end");
      });
      ASSERT_EQ(written, expected) << "start " << start << " text " << run.text;
    }
  }
}

// Numbers enough to fill several output blocks, one ending at every offset of a block's end;
// runs of counters that carry into every digit, and steps down and back.
TEST(RedirectedConsole, NumbersAcrossOutputBlocks) {
  std::vector<int> values;
  for (int i = -20000; i < 20000; ++i) values.push_back(i);
  // These ranges cross carries such as 999 to 1000 and 99999 to 100000. The last one stops at
  // 9999999, because from 10000000 on the exponent form would no longer match std::to_string.
  for (int start : {0, 990, 99990, 999990, 9999980}) {
    for (int i = start; i < start + 20; ++i) values.push_back(i);
  }
  for (int i = 30; i >= 0; --i) values.push_back(i);
  for (int i : {5, 6, 5, 6, 7, 19, 20, 9999999, 9999998, 9999999}) values.push_back(i);
  std::vector<std::string> items;
  for (int i : values) {
    std::string item(1, i < 0 ? '-' : ' ');
    item += std::to_string(i < 0 ? -i : i);
    item += ' ';
    items.push_back(item);
  }
  EXPECT_EQ(redirected([&] {
              for (int i : values) {
                // Even values within 16 bits go through printInteger and the rest through
                // printReal, so a counting run keeps switching between the two. The range check
                // comes before the cast, which could not hold 99990.
                if (i % 2 == 0 && i >= -32768 && i <= 32767) {
                  printInteger(static_cast<std::int16_t>(i));
                } else {
                  printReal(static_cast<float>(i));
                }
              }
            }),
            wrapped(items));
}

// Long texts, tabs in any place and a column past 255 (which wraps) take the same rules as
// byte by byte; texts are placed at every offset near a page end.
TEST(RedirectedConsole, ColumnAndBytesForTextsOfEveryShape) {
  // Changes the caller's column and appends to its string, so it can carry on after a line end the
  // caller has already added. The column wraps as a byte does: a tab at column 250 leads to 257,
  // which is stored as 1.
  auto model = [](std::string_view text, std::uint8_t& column, std::string& out) {
    for (unsigned char b : text) {
      if (b == 0) continue;
      if (b == 10 || b == 13) {
        out += "\r\n";
        column = 1;
        continue;
      }
      out.push_back(static_cast<char>(b));
      if (b == 9) {
        column = static_cast<std::uint8_t>(((column - 1) / 8 + 1) * 8 + 1);
      } else if (b == 11 || b == 12) {
        column = 1;
      } else {
        ++column;
      }
    }
  };
  std::vector<std::string> texts;
  for (std::size_t size :
       {0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 63, 64, 65, 79, 127, 128, 129, 200}) {
    std::string plain(size, 'a');
    texts.push_back(plain);
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, size / 2, size - 1}) {
      // For an empty text size - 1 wraps to a huge index; this check drops it, and also index 1 of
      // a one-byte text.
      if (at >= size) continue;
      std::string t = plain;
      t[at] = '\t';
      texts.push_back(t);
      // Overwrites up to the first three bytes with tabs and keeps the size, so tabs stand next to
      // each other as well as at the chosen place.
      t.replace(0, std::min<std::size_t>(3, size), std::min<std::size_t>(3, size), '\t');
      texts.push_back(t);
      for (char special : {'\0', '\n', '\r', '\f', '\x0b', '\x01', '\x0e', '\xff'}) {
        std::string u = plain;
        u[at] = special;
        texts.push_back(u);
      }
    }
  }
  // A read past the text's page would fault.
  testing_support::GuardedPage page;
  for (int start : {1, 2, 9, 200, 250, 255}) {
    for (const std::string& text : texts) {
      for (std::size_t gap : {std::size_t{0}, std::size_t{1}, std::size_t{40}, std::size_t{70}}) {
        std::string_view placed(page.place(text, gap), text.size());
        std::uint8_t column = 0;
        std::string out = redirected([&] {
          // The widest line lets the lead reach column 255, so that the texts after it can carry
          // the column past what a byte holds.
          consoleState.width = 255;
          printText(std::string(static_cast<std::size_t>(start - 1), 'p'));
          printText(placed);
          column = consoleState.dosColumn;
        });
        std::uint8_t expectedColumn = static_cast<std::uint8_t>(start);
        std::string expected(static_cast<std::size_t>(start - 1), 'p');
        // The room left is 255 - (start - 1), so at column 250 a text of 7 bytes moves to a new
        // line. The whole size counts, even a NUL that is dropped afterwards.
        if (start > 1 && text.size() > static_cast<std::size_t>(256 - start)) {
          expected += "\r\n";  // the fit check of a width of 255
          expectedColumn = 1;
        }
        model(text, expectedColumn, expected);
        ASSERT_EQ(out, expected) << "start " << start << " size " << text.size();
        ASSERT_EQ(column, expectedColumn) << "start " << start << " size " << text.size();
      }
    }
  }
}

TEST(RunEnds, FatalReportFormatAndStatus) {
  FakeRun run;
  run.moduleName = "QUADRIX ";
  int status = run([] {
    printText("before");
    raiseError(fileNotFound);
  });
  EXPECT_EQ(status, errorEndStatus);
  const std::string& out = run.streams.output;
  ASSERT_TRUE(out.starts_with(
      "before\r\nFile not found in line No line number in module QUADRIX  at address "))
      << out;
  ASSERT_TRUE(out.ends_with("\r\n"));
  // The last 11 bytes are the nine of the address, four digits, a colon and four digits, and the
  // CR LF. Hexadecimal letters must be capitals.
  std::string address = out.substr(out.size() - 11, 9);
  EXPECT_EQ(address[4], ':');
  for (int i : {0, 1, 2, 3, 5, 6, 7, 8})
    EXPECT_TRUE(std::isxdigit(address[i]) && !std::islower(address[i]));
  EXPECT_EQ(run.streams.error, "");
}

TEST(RunEnds, ReportCopiedToAStandardErrorOfItsOwn) {
  // 2>err.txt or a terminal gets the copy; 2>&1 would show it twice, so it gets none.
  for (bool separate : {true, false}) {
    FakeRun run;
    run.moduleName = "PAGORA  ";
    run.streams.errorSeparate = separate;
    // Nothing was printed before the error, yet the report on standard output still begins with a
    // CR LF.
    EXPECT_EQ(run([] { raiseError(badFileNameOrNumber); }), errorEndStatus);
    EXPECT_TRUE(run.streams.output.starts_with(
        "\r\nBad file name or number in line No line number in module PAGORA   at address "));
    if (!separate) {
      EXPECT_EQ(run.streams.error, "");
      continue;
    }
    EXPECT_TRUE(run.streams.error.ends_with("\n"));
    EXPECT_FALSE(run.streams.error.ends_with("\r\n"));
    // The copy lacks the leading CR LF and ends in a bare LF; with both put back it must equal the
    // output byte for byte.
    EXPECT_EQ("\r\n" + run.streams.error.substr(0, run.streams.error.size() - 1) + "\r\n",
              run.streams.output);
  }
}

TEST(RunEnds, TheFirstReportReachesStandardErrorWhenTheOutputFailsUnderIt) {
  for (bool separate : {true, false}) {
    FakeRun run;
    run.streams.errorSeparate = separate;
    run.streams.failWritesWith = host::IoStatus::noSpace;
    EXPECT_EQ(run([] { raiseError(fileNotFound); }), errorEndStatus);
    EXPECT_TRUE(run.streams.error.starts_with("File not found in line No line number"))
        << run.streams.error;
    // The only LF is the last byte, so the failed write adds no second report after the first.
    EXPECT_EQ(run.streams.error.find('\n'), run.streams.error.size() - 1) << run.streams.error;
  }
}

TEST(RunEnds, UnknownErrorNumber) {
  FakeRun run;
  run([] { raiseError(200); });
  EXPECT_TRUE(run.streams.output.starts_with("\r\nUnprintable error in ")) << run.streams.output;
}

// A full disk and a device error end the run with a report on standard error. A broken pipe ends
// it with 141, which is 128 plus the number of SIGPIPE, as a shell shows it.
TEST(RunEnds, WriteFailuresOnStandardOutput) {
  struct Case {
    host::IoStatus failure;
    int status;
    const char* report;
  } cases[] = {
      {host::IoStatus::noSpace, 1, "Disk full in line"},
      {host::IoStatus::failed, 1, "Device I/O error in line"},
      {host::IoStatus::brokenPipe, 141, ""},
  };
  for (const auto& c : cases) {
    FakeRun run;
    run.streams.failWritesWith = c.failure;
    int status = run([] {
      for (int i = 0; i < 100000; ++i) {
        printText("a line of output");
        endLine();
      }
    });
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(run.streams.error.starts_with(c.report)) << run.streams.error;
    EXPECT_EQ(run.streams.writes, 1) << "nothing more is tried after a failed write";
  }
}

TEST(RunEnds, OutputGivenUpWhileEndingLeavesTheEndToTheBreak) {
  // The host gives up a write nobody takes once a break is noted: that is no write error.
  FakeRun run;
  run.streams.failWritesWith = host::IoStatus::interrupted;
  // The break is noted before any output, and the body goes on printing after the write is given
  // up. Only checkEvents ends the run, with 130, which is 128 plus the number of SIGINT.
  int status = run([] {
    host::noteRequest(host::breakRequest);
    for (int i = 0; i < 100000; ++i) {
      printText("a line of output");
      endLine();
    }
    checkEvents();
  });
  EXPECT_EQ(status, 130);
  EXPECT_EQ(run.streams.error, "");
  EXPECT_EQ(run.streams.writes, 1) << "nothing more is tried after a write was given up";
}

TEST(RunEnds, OutputIsWrittenBeforeTheEnd) {
  FakeRun run;
  EXPECT_EQ(run([] {
              for (int i = 0; i < 20000; ++i) {
                printText("0123456789");
                endLine();
              }
              endProgram();
            }),
            0);
  // Ten characters and a CR LF make 12 bytes a line; bytes still held back when endProgram is
  // called would be missing from the total.
  EXPECT_EQ(run.streams.output.size(), 20000u * 12);
}

TEST(Keys, RedirectedInputGivesOneByteAtATimeAndEndsWhenExhausted) {
  FakeRun run;
  run.streams.input = std::string("\x1b\0D", 3);
  std::vector<Text> keys;
  int status = run([&] {
    // The loop has no exit of its own: pollKey ends the run once the three bytes are used up. The
    // keys live outside the body, so they can be checked afterwards.
    for (;;) keys.push_back(pollKey());
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(keys, (std::vector<Text>{"\x1b", Text(1, '\0'), "D"}));
  EXPECT_EQ(run.streams.output, "");
}

TEST(Keys, BreakEndsTheRunWithItsReport) {
  FakeRun run;
  int status = run([] {
    printText("working");
    host::noteRequest(host::breakRequest);
    checkEvents();
    printText("never");
  });
  EXPECT_EQ(status, breakEndStatus);
  // The report follows the text directly, without a line end, and the missing last word shows that
  // checkEvents does not return.
  EXPECT_EQ(run.streams.output, "working*Break*");
  EXPECT_EQ(consoleState.errorId, breakId);
}

// The state is checked inside the body, after each request is handled, since two requests cancel
// out.
TEST(Keys, EchoRequestTogglesPrinterEcho) {
  FakeRun run;
  run([] {
    host::noteRequest(host::echoRequest);
    checkEvents();
    EXPECT_TRUE(consoleState.echoToPrinter);
    host::noteRequest(host::echoRequest);
    checkEvents();
    EXPECT_FALSE(consoleState.echoToPrinter);
  });
}

}  // namespace
}  // namespace textio
