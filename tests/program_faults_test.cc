// Both programs on the fake run with faults put around the file system, the standard streams
// and the printer: what reaches standard output, standard error and the printer, and the
// status, for each fault.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/printer_port.h"
#include "pagora/repaginate.h"
#include "quadrix/job_state.h"
#include "testing/fault_wrappers.h"
#include "testing/run_harness.h"

namespace {

using host::IoStatus;
using host::PrinterStatus;
using testing_support::FakeRun;
using testing_support::IoFaults;
using testing_support::PrinterFaults;

// Serves both as the result of a run and as the expectation in a table, so a clean run's Outcome
// can stand as it is for every fault that the program must absorb unnoticed.
struct Outcome {
  int status = 0;
  std::string output, error, printer;
};

// One set for each place where a wrapper sits. A default member lets everything pass, so Faults{}
// describes the clean run.
struct Faults {
  IoFaults output, input, reads;
  PrinterFaults printer;
};

struct Program {
  void (*body)();
  const char* moduleName;
  // Used twice by run: as the command tail and, behind /WORK/, as the path of the fake file, so
  // the two always agree.
  const char* fileName;
  std::string fileBytes;
  std::string keys;  // redirected standard input
};

// The report line with its site address, which moves with the code, as SSSS:OOOO.
std::string withPlainAddress(const std::string& text) {
  // Compiled once and kept, since it is applied to both texts of every run. It takes exactly four
  // upper-case hex digits on each side of the colon; anything else stays and shows up as a
  // difference.
  static const std::regex address(" at address [0-9A-F]{4}:[0-9A-F]{4}");
  return std::regex_replace(text, address, " at address SSSS:OOOO");
}

Outcome run(const Program& program, const Faults& faults) {
  FakeRun run;
  run.moduleName = program.moduleName;
  run.commandTail = program.fileName;
  run.files.files.emplace(std::string("/WORK/") + program.fileName,
                          testing_support::FakeFileSystem::File{program.fileBytes});
  run.streams.input = program.keys;
  // The wrappers count bytes and interruptions as they go, so they are built anew for each run.
  // They refer to the fakes inside run, which must outlive them.
  testing_support::FaultyStreams streams(run.streams, faults.output, faults.input);
  testing_support::FaultyFileSystem files(run.files, faults.reads);
  testing_support::FaultyPrinter printer(run.printer, faults.printer);
  run.streamsInUse = &streams;
  run.filesInUse = &files;
  run.printerInUse = &printer;
  Outcome outcome;
  // Inside this function run is the FakeRun object, which hides the function's own name, so this
  // starts the frame and does not recurse.
  outcome.status = run(program.body);
  // Read from the fakes behind the wrappers: this is what got through the faults, not what the
  // program tried to write.
  outcome.output = withPlainAddress(run.streams.output);
  outcome.error = withPlainAddress(run.streams.error);
  outcome.printer = run.printer.bytes;
  return outcome;
}

// What a clean run wrote up to and including marker.
std::string upTo(const std::string& bytes, const std::string& marker) {
  // Cuts after the first occurrence. A missing marker is recorded as a failure, but the whole text
  // is returned so that the caller can go on.
  std::size_t at = bytes.find(marker);
  EXPECT_NE(at, std::string::npos) << marker;
  return at == std::string::npos ? bytes : bytes.substr(0, at + marker.size());
}

// The module name keeps its padding to eight characters, so "PAGORA  " leaves three blanks before
// "at address". Line ends are left to the callers, because they differ between the two outputs.
std::string report(const std::string& message, const char* moduleName) {
  return message + " in line No line number in module " + moduleName + " at address SSSS:OOOO";
}

struct Case {
  const char* name;
  Faults faults;
  Outcome expected;
};

// The call that crosses the limit is cut, not refused whole: with a limit of 100 and 96 bytes
// passed, a write of 10 still gets 4 through. A limit of 0 lets nothing pass.
IoFaults failingAfter(std::size_t bytes, IoStatus status) {
  IoFaults faults;
  faults.failAfter = bytes;
  faults.failWith = status;
  return faults;
}

PrinterFaults printerFailingAfter(std::size_t bytes, PrinterStatus status) {
  PrinterFaults faults;
  faults.failAfter = bytes;
  faults.failWith = status;
  return faults;
}

// The caller must name F, as the size alone does not tell stream faults from printer faults.
template <class F>
F inPieces(std::size_t size) {
  F faults;
  faults.pieceSize = size;
  return faults;
}

template <class F>
F interrupted(int times) {
  F faults;
  faults.interruptions = times;
  return faults;
}

// F comes first so that it can be named while Status is deduced from the argument.
template <class F, class Status>
F failingAtFinish(Status status) {
  F faults;
  faults.finishWith = status;
  return faults;
}

// The order is output, input, file reads, printer; {} leaves a place without faults, so on({}, {},
// x) touches the file reads alone.
Faults on(IoFaults output = {}, IoFaults input = {}, IoFaults reads = {},
          PrinterFaults printer = {}) {
  return Faults{output, input, reads, printer};
}

// Each case has its own run, and the checks do not stop at a mismatch, so one pass reports every
// differing field of every case under its name.
void checkTable(const Program& program, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome got = run(program, c.faults);
    EXPECT_EQ(got.status, c.expected.status);
    EXPECT_EQ(got.output, c.expected.output);
    EXPECT_EQ(got.error, c.expected.error);
    EXPECT_EQ(got.printer, c.expected.printer);
  }
}

TEST(ProgramFaults, Quadrix) {
  const Program quadrixRun{quadrix::runPrintJob, "QUADRIX ", "LIST.TXT", "one\r\ntwo\r\nthree\r\n",
                           "x"};
  // The expectations below are cut from this run, so a failure here stops the test before the
  // table can compare against a bad model.
  const Outcome clean = run(quadrixRun, Faults{});
  ASSERT_EQ(clean.status, 0);
  ASSERT_EQ(clean.error, "");
  const std::string& out = clean.output;
  const std::string& printed = clean.printer;
  // All that is on the screen when the program waits for its key; cases that end at that point
  // expect no more than this.
  const std::string prompt = upTo(out, "Press ESC to abort ...\r\n");
  // The report as it appears on standard output, on a line of its own with CR LF ends, for faults
  // that leave that output usable.
  auto fatal = [](const std::string& message) {
    return "\r\n" + report(message, "QUADRIX ") + "\r\n";
  };
  // The report as it appears on standard error, with a bare newline, for faults of standard output
  // itself.
  auto told = [](const std::string& message) { return report(message, "QUADRIX ") + "\n"; };
  // Reported faults end with status 1; a vanished reader gives 141 and an exhausted input 0, both
  // without a report. In the file read case the 8 bytes are "one", its CR LF and the letters of
  // "two", so only record 1 is announced before the error.
  checkTable(
      quadrixRun,
      {
          {"output in pieces of 7", on(inPieces<IoFaults>(7)), clean},
          {"output full after 100 bytes",
           on(failingAfter(100, IoStatus::noSpace)),
           {1, out.substr(0, 100), told("Disk full"), ""}},
          {"output's reader gone after 100 bytes",
           on(failingAfter(100, IoStatus::brokenPipe)),
           {141, out.substr(0, 100), "", ""}},
          {"output fails when finished before the key",
           on(failingAtFinish<IoFaults>(IoStatus::failed)),
           {1, prompt, told("Device I/O error"), ""}},
          {"key read interrupted twice", on({}, interrupted<IoFaults>(2)), clean},
          {"no key: the input fails",
           on({}, failingAfter(0, IoStatus::failed)),
           {1, prompt + fatal("Device I/O error"), "", ""}},
          {"no key: the input is exhausted",
           on({}, failingAfter(0, IoStatus::endOfData)),
           {0, prompt, "", ""}},
          {"file read in pieces of 1", on({}, {}, inPieces<IoFaults>(1)), clean},
          {"file read interrupted 3 times", on({}, {}, interrupted<IoFaults>(3)), clean},
          {"file read fails after 8 bytes",
           on({}, {}, failingAfter(8, IoStatus::failed)),
           {1, upTo(out, "Reading record  1 ") + fatal("Path/File access error"), "", ""}},
          {"printer in pieces of 10", on({}, {}, {}, inPieces<PrinterFaults>(10)), clean},
          {"printer interrupted 3 times", on({}, {}, {}, interrupted<PrinterFaults>(3)), clean},
          // A printer written at once gets its bytes by forms: the set-up's fail at the end
          // of the first row, before the next is announced.
          {"printer fault in the set-up",
           on({}, {}, {}, printerFailingAfter(5, PrinterStatus::fault)),
           {1, upTo(out, "Line  60 ") + fatal("Device fault"), "", printed.substr(0, 5)}},
          {"paper out in the reset",
           on({}, {}, {}, printerFailingAfter(printed.size() - 1, PrinterStatus::paperOut)),
           {1, out.substr(0, out.size() - 1) + fatal("Out of paper"), "",  // no bell
            printed.substr(0, printed.size() - 1)}},
          {"printer full when finished",
           on({}, {}, {}, failingAtFinish<PrinterFaults>(PrinterStatus::noSpace)),
           {1, out + fatal("Disk full"), "", printed}},
      });
}

TEST(ProgramFaults, Pagora) {
  // A page of 60 lines with a margin line that holds text, and a second page begun.
  std::string pages;
  for (int i = 1; i <= 60; ++i) pages += "body " + std::to_string(i) + "\r\n";
  pages += "\r\n \r\nfoot\r\n\r\n\r\n\r\nnext\r\n";
  const Program pagoraRun{pagora::repaginate, "PAGORA  ", "PAGES.TXT", pages, ""};
  const Outcome clean = run(pagoraRun, Faults{});
  ASSERT_EQ(clean.status, 0);
  ASSERT_EQ(clean.error, "");
  const std::string& out = clean.output;
  // The end of the clean output is spelled out by hand, so the model run is itself checked before
  // the table relies on it.
  std::string tail = "foot\r\n";
  for (int i = 0; i < 54; ++i) tail += " \r\n";  // a margin with text brings its filler
  tail += "next\r\n";
  ASSERT_TRUE(out.ends_with(tail));
  auto fatal = [](const std::string& message) {
    return "\r\n" + report(message, "PAGORA  ") + "\r\n";
  };
  auto told = [](const std::string& message) { return report(message, "PAGORA  ") + "\n"; };
  // The read that fails after 20 bytes delivers two lines of 8 bytes and 4 bytes of the third; the
  // expected output holds the two whole lines and nothing of the broken one. A failure at the
  // finish comes when all output is already out, yet still changes the status.
  checkTable(pagoraRun,
             {
                 {"output in pieces of 3", on(inPieces<IoFaults>(3)), clean},
                 {"output full after 50 bytes",
                  on(failingAfter(50, IoStatus::noSpace)),
                  {1, out.substr(0, 50), told("Disk full"), ""}},
                 {"output's device gone after 50 bytes",
                  on(failingAfter(50, IoStatus::deviceGone)),
                  {1, out.substr(0, 50), told("Device I/O error"), ""}},
                 {"output's reader gone after 50 bytes",
                  on(failingAfter(50, IoStatus::brokenPipe)),
                  {141, out.substr(0, 50), "", ""}},
                 {"output fails when finished",
                  on(failingAtFinish<IoFaults>(IoStatus::failed)),
                  {1, out, told("Device I/O error"), ""}},
                 {"file read in pieces of 1", on({}, {}, inPieces<IoFaults>(1)), clean},
                 {"file read interrupted 5 times", on({}, {}, interrupted<IoFaults>(5)), clean},
                 {"file read fails after 20 bytes",
                  on({}, {}, failingAfter(20, IoStatus::failed)),
                  {1, "body 1\r\nbody 2\r\n" + fatal("Path/File access error"), "", ""}},
             });
}

// The same wrappers around the real file system and a real spool file.
TEST(ProgramFaults, QuadrixOnThePosixServices) {
  const std::string listing = "one\r\ntwo\r\nthree\r\n";
  // The model run uses the fakes; the runs on real files below must give the same screen text and
  // printer bytes.
  const Program fake{quadrix::runPrintJob, "QUADRIX ", "LIST.TXT", listing, "x"};
  const Outcome clean = run(fake, Faults{});
  // mkdtemp writes the final name over the X's, so this has to be a writable array, and dir may be
  // built only after the call.
  char dirName[] = "/tmp/qp-faults-XXXXXX";
  ASSERT_NE(mkdtemp(dirName), nullptr);
  const std::filesystem::path dir = dirName;
  // The file is stored in lower case while the command tail asks for LIST.TXT, so the run depends
  // on the name being matched across case.
  std::ofstream(dir / "list.txt", std::ios::binary) << listing;
  const std::filesystem::path spool = dir / "out.prn";
  setenv("LPT1", spool.c_str(), 1);
  // Opens the file anew at each call, so it gives what is there after the latest run; a file that
  // cannot be opened gives an empty text.
  auto spooled = [&] {
    std::ifstream in(spool, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Has no faults for the standard streams, since these runs leave them on the plain fakes.
  struct Row {
    const char* name;
    IoFaults reads;
    PrinterFaults printer;
    int status;
    std::string printed;
  };
  // Combines two faults that the tables above try singly.
  IoFaults shortAndInterrupted = inPieces<IoFaults>(1);
  shortAndInterrupted.interruptions = 2;
  const std::string fault = "\r\n" + report("Device fault", "QUADRIX ") + "\r\n";
  const Row rows[] = {
      {"reads of 1 byte, interrupted twice; the spool in pieces of 10", shortAndInterrupted,
       inPieces<PrinterFaults>(10), 0, clean.printer},
      {"a spool that fails after 100 bytes",
       {},
       printerFailingAfter(100, PrinterStatus::fault),
       1,
       clean.printer.substr(0, 100)},
  };
  // The current directory belongs to the whole process. It is changed because the command tail
  // carries no path, and kept here so that later tests get it back.
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeRun run;
    run.moduleName = "QUADRIX ";
    run.commandTail = "LIST.TXT";
    run.streams.input = "x";
    testing_support::FaultyFileSystem files(host::posixFileSystem(), row.reads);
    // The port is given the run's fake clock, and the wrapper refers to the port; declared in this
    // order, they are destroyed from the outside in.
    auto port = host::newPosixPrinterPort(run.clock);
    testing_support::FaultyPrinter printer(*port, row.printer);
    run.filesInUse = &files;
    run.printerInUse = &printer;
    EXPECT_EQ(run(quadrix::runPrintJob), row.status);
    std::string shown = withPlainAddress(run.streams.output);
    if (row.status == 0) {
      EXPECT_EQ(shown, clean.output);
    } else {
      // A spool is written in blocks: the report comes within the row whose bytes failed.
      EXPECT_TRUE(shown.starts_with(upTo(clean.output, "Press ESC to abort ...\r\n")));
      EXPECT_TRUE(shown.ends_with(fault)) << shown;
    }
    // The second row finds the first row's spool still in place, so an exact match of 100 bytes
    // also requires that the file is begun afresh and not added to.
    EXPECT_EQ(spooled(), row.printed);
  }
  // The directory is left before it is removed. The loop uses only checks that continue after a
  // failure; one that returned early would skip these steps and leave LPT1 and the directory
  // changed for later tests.
  std::filesystem::current_path(home);
  unsetenv("LPT1");
  std::filesystem::remove_all(dir);
}

}  // namespace
