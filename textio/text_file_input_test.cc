/*
 * Opens, reads, end-tests and closes text files and input devices from small program bodies run in
 * a fake frame, and compares the lines and error numbers with the DOS rules. A test fills the
 * FakeRun's files, block size, standard input or command tail first, because the body uses them
 * while it runs. Error numbers come back through errorOf, on which readAll builds for whole files
 * and openError for single opens. The signs and the open failure live in state that the next run
 * replaces, so they are asked for after one run and before another.
 */
#include "textio/text_file_input.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/run_harness.h"
#include "textio/console.h"
#include "textio/run_errors.h"

namespace textio {
namespace {

using testing_support::FakeRun;
using Lines = std::vector<std::string>;

// The compiler passes the literal's full length, so NULs inside it survive: "A\0B\r\n"_b has 5
// bytes, while a std::string made from the plain literal would stop at the NUL and hold only "A".
std::string operator""_b(const char* bytes, std::size_t size) {
  return std::string(bytes, size);
}

// Runs body in the frame and gives the number of the run-time error that ended it, or 0.
int errorOf(FakeRun& run, const std::function<void()>& body) {
  int error = 0;
  run([&] {
    try {
      body();
    } catch (const RunError& e) {
      error = e.number;
      // Rethrown so that the frame sees the error too and ends the run as it would for a program,
      // closing what is still open. The number is stored first because the exception does not come
      // out of run.
      throw;
    }
  });
  return error;
}

struct Reading {
  Lines lines;
  int error = 0;
  bool endAfterwards = false;  // the end test gave -1 and one more read raised 62
};

// Reads file 1 the way both programs do: the end test before every read.
Reading readAll(FakeRun& run, const std::string& name = "F.TXT") {
  Reading result;
  // When an error ends the body early, result keeps the lines read before it and endAfterwards
  // stays false, so a test can look at both the error and what came ahead of it.
  result.error = errorOf(run, [&] {
    openForInput(name, 1);
    while (atEndOfFile(1) == falseValue) result.lines.push_back(readLine(1));
    // The read past the end is caught here, so a file that reads well still gives error 0. If this
    // read returned a line instead of raising, endAfterwards would stay false and the caller's
    // check would fail.
    try {
      readLine(1);
    } catch (const RunError& e) {
      // The end test is asked once more after the failed read, which shows that the error leaves
      // the slot open and still at its end.
      result.endAfterwards = e.number == inputPastEndOfFile && atEndOfFile(1) == trueValue;
    }
    closeFiles({1});
  });
  return result;
}

// Each call has a FakeRun of its own, so no file or slot is carried over from the case before. The
// signs of the run can still be asked for after it is gone.
Reading readBytes(const std::string& bytes, std::size_t blockSize, bool device = false) {
  FakeRun run;
  run.files.blockSize = blockSize;
  run.files.files["/WORK/F.TXT"] = {bytes, device};
  return readAll(run);
}

// Every case is read in blocks of several sizes, so that block ends fall between any two
// bytes of the short cases, CR LF pairs included.
TEST(TextFileInput, LinesByTheByteRules) {
  // Some literals below are split after \x1a because a hex escape takes in each hex digit that
  // follows: "\x1aAB" would be one oversized escape, not 1Ah, A and B. Cases that hold a NUL need
  // the _b suffix.
  struct Case {
    const char* name;
    std::string bytes;
    // A CR right after a LF is data: in "A\n\r\r\n" the first CR stays in the line, the second
    // ends it and takes the last LF along. A NUL counts as a byte left for the end test but adds
    // nothing to a line, hence the empty last line of "A\r\n\0".
    Lines lines;
  } cases[] = {
      {"empty file", "", {}},
      {"only 1Ah", "\x1a", {}},
      {"starts with 1Ah",
       "\x1a"
       "AB\r\n",
       {}},
      {"CR LF ends lines", "A\r\nB\r\n", {"A", "B"}},
      {"last line without a line end", "A\r\nB", {"A", "B"}},
      {"lone CR ends lines", "A\rB\r", {"A", "B"}},
      {"CR at the very end", "A\r", {"A"}},
      {"CR CR LF", "A\r\r\n", {"A", ""}},
      {"lone LF is data", "A\nB\n", {"A\nB\n"}},
      {"LF CR inside a line", "A\n\rB\r\n", {"A\n\rB"}},
      {"CR after LF is data, the next CR ends", "A\n\r\r\n", {"A\n\r"}},
      {"run of LFs before CR", "A\n\n\n\rB\r\n", {"A\n\n\n\rB"}},
      {"LF after CR LF starts the next line", "A\r\n\nB\r\n", {"A", "\nB"}},
      {"LF then NUL drops the NUL", "A\n\0B\r\n"_b, {"A\nB"}},
      {"LF then NUL then CR", "A\n\0\r\n"_b, {"A\n"}},
      {"only LF", "\n", {"\n"}},
      {"CR LF alone", "\r\n", {""}},
      {"NUL dropped", "A\0B\r\n"_b, {"AB"}},
      {"only a NUL left is one empty line", "A\r\n\0"_b, {"A", ""}},
      {"1Ah ends the data",
       "A\x1a"
       "B\r\n",
       {"A"}},
      {"1Ah after CR",
       "A\r\x1a"
       "B\r\n",
       {"A"}},
      {"1Ah after LF",
       "A\n\x1a"
       "B",
       {"A\n"}},
      {"1Ah after CR LF", "A\r\n\x1a\r\n", {"A"}},
      {"control and high bytes pass", "\t\f\x10\x80\xff \r\n", {"\t\f\x10\x80\xff "}},
      {"blanks kept", "  A  \r\n", {"  A  "}},
  };
  for (const Case& c : cases) {
    // Blocks of 1 byte part each CR from its LF, so the reader must remember what it saw across
    // reads. Blocks of 65536 hold each case whole, which lets the inline path take lines straight
    // from the buffer.
    for (std::size_t block : {1, 2, 3, 5, 512, 65536}) {
      Reading r = readBytes(c.bytes, block);
      EXPECT_EQ(r.error, 0) << c.name << " block " << block;
      EXPECT_EQ(r.lines, c.lines) << c.name << " block " << block;
      EXPECT_TRUE(r.endAfterwards) << c.name << " block " << block;
    }
  }
}

// A device slot has no stop map, so its lines never come from the inline path; this case covers
// the full line rules alone. The last line, C, has no line end and must still be delivered.
TEST(TextFileInput, OneAhIsDataOnADevice) {
  Reading r = readBytes(
      "A\x1a"
      "B\r\nC",
      1, /*device=*/true);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.lines, (Lines{"A\x1a"
                            "B",
                            "C"}));
}

TEST(TextFileInput, LongLines) {
  const std::string x300(300, 'x');
  // The longest line that is allowed. It is read once with a line end and once as the unfinished
  // last line, since the limit must not count the CR LF; one byte more is an error.
  const std::string max(maxTextLength, 'y');
  for (std::size_t block : {7, 512, 65536}) {
    Reading r = readBytes(x300 + "\r\n" + max + "\r\n" + max, block);
    EXPECT_EQ(r.error, 0);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0], x300);
    EXPECT_EQ(r.lines[1], max);
    EXPECT_EQ(r.lines[2], max);

    EXPECT_EQ(readBytes(max + "y\r\n", block).error, illegalFunctionCall);
    // The limit holds on the paths for LF runs and NULs too.
    EXPECT_EQ(readBytes(std::string(maxTextLength - 1, '\n') + "\r", block).error, 0);
    EXPECT_EQ(readBytes(std::string(maxTextLength, '\n') + "\r", block).error,
              illegalFunctionCall);  // the CR after the run is data
    EXPECT_EQ(readBytes(std::string(maxTextLength + 1, '\n'), block).error, illegalFunctionCall);
    // The z's and the LF fill the text exactly, the NUL is dropped, and the last z is the one byte
    // too many: (max - 1) + 1 + 0 + 1 = max + 1.
    EXPECT_EQ(readBytes(std::string(maxTextLength - 1, 'z') + "\n" + "\0z"_b, block).error,
              illegalFunctionCall);
    std::string withNuls = std::string(maxTextLength, 'z');
    // The NULs take up bytes 100 to 1099, so with blocks of 512 the second block, bytes 512 to
    // 1023, holds nothing but NULs and adds nothing to the line.
    withNuls.insert(100, std::string(1000, '\0'));
    r = readBytes(withNuls, block);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.lines, Lines{std::string(maxTextLength, 'z')});  // NULs take no room
  }
}

// The signs of a file from another system, whatever block ends cut its lines and sequences.
TEST(TextFileInput, SignsOfAForeignFile) {
  // Lone LFs are weighed against the lines that hold them: three in one line mean a Unix file,
  // while three spread over three lines, or one in one line, do not. For UTF-8, one sequence is
  // needed and a single byte that does not fit rules it out: ED may not be followed by A0, nor F4
  // by 90, and a sequence still owing bytes at the end fails too.
  struct Case {
    const char* name;
    std::string bytes;
    bool lineFeedEnds, utf8;
  } cases[] = {
      {"DOS file", "one\r\ntwo\r\n", false, false},
      {"Unix file", "one\ntwo\nthree\n", true, false},
      {"one-line Unix file", "one\n", false, false},
      {"a stray LF to a line", "a\nb\r\nc\nd\r\ne\nf\r\n", false, false},
      {"LF after CR LF starts a line", "a\r\n\nb\r\n\nc\r\n", false, false},
      {"Unix file among DOS lines", "a\r\nb\nc\nd\ne\r\n", true, false},
      {"UTF-8", "caf\xc3\xa9 \xe2\x94\x80 \xf0\x9f\x98\x80\r\n", false, true},
      {"UTF-8 Unix file", "\xc3\xa9\n\xc3\xa9\n", true, true},
      {"code page 437 box", "\xc4\xc4\xc4\xbf\r\n", false, false},
      {"code page 437 letter", "\x82t\x82\r\n", false, false},
      {"UTF-8 then 437", "\xc3\xa9\r\n\x82\r\n", false, false},
      {"overlong form", "\xc0\xaf\r\n", false, false},
      {"surrogate", "\xed\xa0\x80\r\n", false, false},
      {"past 10FFFFh", "\xf4\x90\x80\x80\r\n", false, false},
      {"cut at the end", "\xc3\xa9\xe2\x94", false, false},
      {"ASCII only", "plain\r\n", false, false},
      {"ASCII pieces after a sequence",
       "\xc3\xa9" + std::string(32, 'a') + "\xc3\xa9" + std::string(16, 'b'), false, true},
      {"437 after a long ASCII piece", "\xc3\xa9" + std::string(40, 'a') + "\x82", false, false},
  };
  for (const Case& c : cases) {
    // The small blocks cut the two-, three- and four-byte sequences at different places, so the
    // bytes still owed must carry over from one block to the next.
    for (std::size_t block : {1, 2, 3, 65536}) {
      Reading r = readBytes(c.bytes, block);
      ASSERT_EQ(r.error, 0) << c.name;
      InputSigns signs = inputSigns();
      EXPECT_EQ(signs.lineFeedEnds, c.lineFeedEnds) << c.name << " block " << block;
      EXPECT_EQ(signs.utf8, c.utf8) << c.name << " block " << block;
      EXPECT_FALSE(signs.lineTooLong) << c.name;
    }
  }
  // A Unix file too long for one line: the error and its cause.
  std::string unix;
  while (unix.size() <= maxTextLength) unix += "a line of a Unix text file\n";
  // The text has no CR, so its LFs are data and the whole of it is one line, just past the limit
  // when the loop stops.
  EXPECT_EQ(readBytes(unix, 65536).error, illegalFunctionCall);
  EXPECT_TRUE(inputSigns().lineTooLong);
  EXPECT_TRUE(inputSigns().lineFeedEnds);
  // The same error without a LF in the data. It also shows that the run starts with fresh signs,
  // as the run before it had set lineFeedEnds.
  EXPECT_EQ(readBytes(std::string(maxTextLength + 1, 'x'), 512).error, illegalFunctionCall);
  EXPECT_TRUE(inputSigns().lineTooLong);
  EXPECT_FALSE(inputSigns().lineFeedEnds);
}

TEST(TextFileInput, OverlongLineFailsWithoutReadingOnAndOn) {
  FakeRun run;
  run.files.blockSize = 512;
  run.files.files["/WORK/F.TXT"] = {std::string(10'000'000, 'x')};
  EXPECT_EQ(readAll(run).error, illegalFunctionCall);
  // What was read ahead is bounded by one buffer, whatever the file's size.
  EXPECT_LE(run.files.bytesDelivered, maxTextLength + 1 + 65536);
}

TEST(TextFileInput, ExhaustionIsFinalWhileTheSlotStaysOpen) {
  FakeRun run;
  run.files.files["/WORK/F.TXT"] = {"A\r\n"};
  Lines seen;
  int error = errorOf(run, [&] {
    openForInput("F.TXT", 1);
    seen.push_back(readLine(1));
    EXPECT_EQ(atEndOfFile(1), trueValue);
    run.files.files["/WORK/F.TXT"].bytes += "B\r\n";  // the file grows
    // The end test before the file grew has settled the matter, so the new bytes must not bring
    // the slot back to life. Only closing and opening again shows B.
    EXPECT_EQ(atEndOfFile(1), trueValue);
    EXPECT_EQ(atEndOfFile(1), trueValue);
    closeFiles({1});
    // The loop below inverts the end value bit by bit, so it depends on the exact numbers: ~0 is
    // -1 and reading goes on, ~-1 is 0 and it stops. A true value of 1 would give -2 and read past
    // the end.
    openForInput("F.TXT", 1);  // a closed number opens again, from the start
    while (~atEndOfFile(1) != 0) seen.push_back(readLine(1));
    readLine(1);
  });
  EXPECT_EQ(error, inputPastEndOfFile);
  EXPECT_EQ(seen, (Lines{"A", "A", "B"}));
}

TEST(TextFileInput, EndTestLooksAtBytesNotLines) {
  FakeRun run;
  // Reading A takes its CR LF and leaves one LF. That byte is data, so the end test still gives 0
  // and the next line is "\n".
  run.files.files["/WORK/F.TXT"] = {"A\r\n\n"};
  std::vector<int> ends;
  EXPECT_EQ(errorOf(run,
                    [&] {
                      openForInput("F.TXT", 1);
                      ends.push_back(atEndOfFile(1));
                      EXPECT_EQ(readLine(1), "A");
                      ends.push_back(atEndOfFile(1));  // only a LF is left
                      EXPECT_EQ(readLine(1), "\n");
                      ends.push_back(atEndOfFile(1));
                    }),
            0);
  EXPECT_EQ(ends, (std::vector<int>{0, 0, -1}));
}

TEST(TextFileInput, ReadFailures) {
  for (bool device : {false, true}) {
    FakeRun run;
    // The open status is ok, so the number that comes back is that of the failed read, which
    // differs between a disk file and a device.
    run.files.files["/WORK/F.TXT"] = {"A\r\n", device, host::OpenStatus::ok, /*failReads=*/true};
    EXPECT_EQ(readAll(run).error, device ? deviceIoError : pathFileAccessError);
  }
}

// Leading blanks go and trailing ones stay, the tail ends at the first CR or NUL, and only ASCII
// letters are upper-cased: E4h passes unchanged.
TEST(TextFileInput, CommandTail) {
  struct Case {
    std::string raw;
    std::string name;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  readme.txt  ", "README.TXT  "},
      {"file.txt extra", "FILE.TXT EXTRA"},
      {"\tx", "\tX"},  // only blanks are skipped
      {"a\rb", "A"},
      {"a\0b"_b, "A"},
      {"sub/Mixed-Case_1.txt", "SUB/MIXED-CASE_1.TXT"},
      {"\xe4z", "\xe4Z"},
  };
  for (const Case& c : cases) {
    FakeRun run;
    run.commandTail = c.raw;
    Text name;
    run([&] { name = commandTail(); });
    EXPECT_EQ(name, c.name) << c.raw;
  }
  FakeRun run;
  run.commandTail = std::string(maxTextLength + 1, 'a');
  // A tail that is too long raises another error than a line that is too long, which gives
  // illegalFunctionCall.
  EXPECT_EQ(errorOf(run, [] { commandTail(); }), outOfStringSpace);
}

// The file is left open on purpose, so that closing it falls to the end of the run; the handle
// count in OpenFailures checks that.
int openError(FakeRun& run, const std::string& name, std::int16_t number = 1) {
  return errorOf(run, [&] { openForInput(name, number); });
}

TEST(TextFileInput, OpenFailures) {
  struct Case {
    const char* name;
    std::string fileName;
    std::int16_t number;
    host::OpenStatus status;  // of /WORK/F.TXT
    int error;
  } cases[] = {
      {"empty name", "", 1, host::OpenStatus::ok, badFileNameOrNumber},
      {"file number 0", "F.TXT", 0, host::OpenStatus::ok, badFileNameOrNumber},
      {"file number 256", "F.TXT", 256, host::OpenStatus::ok, badFileNameOrNumber},
      {"file number -1", "F.TXT", -1, host::OpenStatus::ok, badFileNameOrNumber},
      {"file number 255", "F.TXT", 255, host::OpenStatus::ok, 0},
      {"the name is checked before the number", "F*.TXT", 0, host::OpenStatus::ok, badFileName},
      {"missing file", "G.TXT", 1, host::OpenStatus::ok, fileNotFound},
      {"missing directory", "F.TXT", 1, host::OpenStatus::pathNotFound, pathNotFound},
      {"no access", "F.TXT", 1, host::OpenStatus::accessDenied, pathFileAccessError},
      {"locked", "F.TXT", 1, host::OpenStatus::sharingViolation, permissionDenied},
      {"other failure", "F.TXT", 1, host::OpenStatus::notFound, fileNotFound},
      {"SCRN: is no input", "SCRN:", 1, host::OpenStatus::ok, deviceUnavailable},
      {"LPT1: is no input", "lpt1:x", 1, host::OpenStatus::ok, deviceUnavailable},
      {"COM2:", "COM2:", 1, host::OpenStatus::ok, deviceUnavailable},
  };
  for (const Case& c : cases) {
    FakeRun run;
    // The status applies to F.TXT alone. G.TXT is not among the files, so its case fails by
    // absence and not by a status set here.
    run.files.files["/WORK/F.TXT"] = {"A\r\n", false, c.status};
    EXPECT_EQ(openError(run, c.fileName, c.number), c.error) << c.name;
    EXPECT_EQ(run.files.openHandles, 0) << c.name;  // closed at the end or never opened
  }
}

TEST(TextFileInput, NameBytes) {
  // Only control bytes and the wildcards are refused, and nothing reaches the file system.
  struct Refused {
    std::string name;
    const char* reason;
  } refused[] = {
      {"A*", "a file name may not hold '*'"},
      {"A?", "a file name may not hold '?'"},
      {"A\tB", "a file name may not hold the control byte 0x09"},
      {"A\x1f"
       "B",
       "a file name may not hold the control byte 0x1F"},
      {"A\x7f", "a file name may not hold the control byte 0x7F"},
      {"A\rB", "a file name may not hold the control byte 0x0D"},
      {"\x01", "a file name may not hold the control byte 0x01"},
  };
  for (const Refused& r : refused) {
    FakeRun run;
    run.files.files["/WORK/F.TXT"] = {"A\r\n"};
    EXPECT_EQ(openError(run, r.name), badFileName) << r.name;
    // An empty path shows that the name was refused before the file system was asked.
    EXPECT_TRUE(run.files.lastPath.empty()) << r.name;
    EXPECT_TRUE(openFailure().failed);
    EXPECT_EQ(openFailure().name, r.name);
    EXPECT_EQ(openFailure().reason, r.reason);
  }
  // The DOS punctuation and the bytes from 80h on are a Linux name's own.
  for (std::string name : {"A+B", "A<B", "A>B", "A|B", "A:B", "C:F.TXT", "A\"B", "A,B", "A;B",
                           "A=B", "A[B", "A]B", "\xc3\xa4", "\xff", "~X"}) {
    FakeRun run;
    run.files.files["/WORK/" + name] = {"A\r\n"};
    EXPECT_EQ(openError(run, name), 0) << name;
    // The name stays one component below the working directory: the colon in "C:F.TXT" names no
    // drive, and the one in "A:B" no device.
    EXPECT_EQ(run.files.lastPath, (std::vector<std::string>{"WORK", name}));
  }
}

TEST(TextFileInput, PathsAndDots) {
  struct Case {
    std::string name;
    // Dots are resolved before the file system is asked: in "./A/./B/../F.TXT" the single dots
    // vanish and ".." takes B away. From /WORK, "../.." would climb above the root and is refused,
    // as is a component that merely begins with two dots, such as "..A".
    std::vector<std::string> path;  // empty: error 64
  } cases[] = {
      {"F.TXT", {"WORK", "F.TXT"}},
      {"sub/f.txt", {"WORK", "sub", "f.txt"}},
      {"SUB\\F.TXT", {"WORK", "SUB", "F.TXT"}},
      {"/ABS/F.TXT", {"ABS", "F.TXT"}},
      {"\\ABS\\F.TXT", {"ABS", "F.TXT"}},
      {"./A/./B/../F.TXT", {"WORK", "A", "F.TXT"}},
      {"../F.TXT", {"F.TXT"}},
      {"A//F.TXT", {"WORK", "A", "F.TXT"}},
      {"A.B.C", {"WORK", "A.B.C"}},            // the second-dot rule is DOS's alone
      {"ABCDEFGHIJ", {"WORK", "ABCDEFGHIJ"}},  // and so is the eight-byte dot
      {"F.TXT  ", {"WORK", "F.TXT  "}},
      {"../..", {}},
      {"/..", {}},
      {"/A/../..", {}},
      {"...", {}},
      {"A/.../B", {}},
      {"..A", {}},
      {"A/..B", {}},
  };
  for (const Case& c : cases) {
    FakeRun run;
    int error = openError(run, c.name);
    if (c.path.empty()) {
      EXPECT_EQ(error, badFileName) << c.name;
    } else {
      // The run has no files, so fileNotFound is the good outcome here: the name passed the rules
      // and reached the file system, and lastPath shows in what form.
      EXPECT_EQ(error, fileNotFound) << c.name;
      EXPECT_EQ(run.files.lastPath, c.path) << c.name;
    }
  }
  FakeRun run;
  run.files.cwdReadable = false;
  EXPECT_EQ(openError(run, "F.TXT"), deviceUnavailable);
  EXPECT_EQ(openError(run, "/F.TXT"), fileNotFound);  // an absolute name needs no directory
}

// The name arrives upper-cased; the file system is asked for the spelling that was typed, so
// that a file spelt exactly that way wins over others that differ only in case.
TEST(TextFileInput, TypedSpellingReachesTheFileSystem) {
  FakeRun run;
  run.commandTail = "  Sub/ReadMe.txt ";
  // commandTail gives the program "SUB/README.TXT ", yet the path asked for must have the typed
  // letters. The open's own error does not matter, since no such file exists.
  errorOf(run, [] { openForInput(commandTail(), 1); });
  EXPECT_EQ(run.files.lastPath, (std::vector<std::string>{"WORK", "Sub", "ReadMe.txt "}));
  // Cleared so that the next check cannot pass or fail on the path left by the first open.
  run.files.lastPath.clear();
  errorOf(run, [] { openForInput("OTHER.TXT", 1); });
  EXPECT_EQ(run.files.lastPath, (std::vector<std::string>{"WORK", "OTHER.TXT"}));
}

TEST(TextFileInput, SlotsAndClosing) {
  FakeRun run;
  run.files.files["/WORK/F.TXT"] = {"A\r\nB\r\n"};
  run.files.files["/WORK/G.TXT"] = {"G\r\n"};
  Lines seen;
  int error = errorOf(run, [&] {
    closeFiles({1, 7});  // not open: nothing happens
    openForInput("F.TXT", 1);
    openForInput("G.TXT", 255);
    // The two files are read in turn to show that each slot keeps its own place: after G from 255,
    // number 1 still gives A and later B.
    seen.push_back(readLine(255));
    seen.push_back(readLine(1));
    EXPECT_EQ(run.files.openHandles, 2);
    closeFiles({255, 3});
    EXPECT_EQ(run.files.openHandles, 1);
    seen.push_back(readLine(1));
    // An empty list closes every open file; number 1 is the one left at this point.
    closeFiles({});
    EXPECT_EQ(run.files.openHandles, 0);
    openForInput("G.TXT", 1);
    // Number 1 still holds G.TXT, so this open raises the error that ends the run, with a handle
    // left for the end sequence to close.
    openForInput("F.TXT", 1);
  });
  EXPECT_EQ(error, fileAlreadyOpen);
  EXPECT_EQ(seen, (Lines{"G", "A", "B"}));
  EXPECT_EQ(run.files.openHandles, 0);  // the end sequence closed what was left

  // The plus turns each lambda into a plain function pointer, which gives the list a single
  // element type. Number 1 is not open, and 0 and 256 lie outside the numbers a file can have.
  for (auto op : {+[] { atEndOfFile(1); }, +[] { readLine(1); }, +[] { atEndOfFile(0); },
                  +[] { readLine(256); }}) {
    FakeRun r;
    EXPECT_EQ(errorOf(r, op), badFileNameOrNumber);
  }
}

TEST(TextFileInput, InputDevicesReadStandardInput) {
  // Device names match in either case, and what follows the colon is ignored. Standard input is
  // read by the device rules, so the 1Ah stays in the line.
  for (const char* name : {"KYBD:", "cons:", "PIPE:rest"}) {
    FakeRun run;
    run.files.standardInput = "A\x1a\r\nB";
    Reading r = readAll(run, name);
    EXPECT_EQ(r.error, 0) << name;
    EXPECT_EQ(r.lines, (Lines{"A\x1a", "B"})) << name;
  }
}

}  // namespace
}  // namespace textio
