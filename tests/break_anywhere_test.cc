// A break takes effect before the next statement that could show or change anything: for every
// k, a run with the break noted once its first k calls into the layer have ended writes what the
// normal run had written by then and "*Break*", and the printer holds what it held by then.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/requests.h"
#include "pagora/repaginate.h"
#include "quadrix/job_state.h"
#include "testing/operation_probe.h"
#include "testing/run_harness.h"
#include "textio/program.h"

namespace {

using testing_support::FakeRun;

struct Program {
  std::string moduleName;
  std::string path;  // of the input file
  std::string commandTail;
  std::string bytes;  // of the input file
  std::string keys;   // on standard input
  std::function<void()> body;
};

struct Outcome {
  int status = 0;
  std::string output;
  std::string printed;
};

// What had been written and printed when the statements of the first k layer calls had ended.
struct Written {
  std::size_t output;
  std::size_t printed;
};

// Runs the program with the break noted after breakAfter layer calls (none when negative); with
// marks, records what was out after each call.
Outcome runWith(const Program& program, long breakAfter, std::vector<Written>* marks) {
  FakeRun run;
  run.moduleName = program.moduleName;
  run.files.files[program.path] = {program.bytes};
  run.files.blockSize = 16;  // lines cross reads
  run.commandTail = program.commandTail;
  run.streams.input = program.keys;
  long calls = 0;
  testing_support::afterLayerCall = [&] {
    ++calls;
    if (marks) {
      textio::frame::flushOutput();
      marks->push_back({run.streams.output.size(), run.printer.bytes.size()});
    }
    if (calls == breakAfter) host::noteRequest(host::breakRequest);
  };
  if (marks) marks->push_back({0, 0});
  Outcome outcome;
  outcome.status = run([&] {
    if (breakAfter == 0) host::noteRequest(host::breakRequest);
    program.body();
  });
  testing_support::afterLayerCall = nullptr;
  outcome.output = run.streams.output;
  outcome.printed = run.printer.bytes;
  return outcome;
}

// Gives the normal run; fails once for each k whose broken run differs from it.
Outcome expectBreakAnywhere(const Program& program) {
  std::vector<Written> marks;
  Outcome normal = runWith(program, -1, &marks);
  EXPECT_EQ(normal.status, textio::normalEndStatus);
  int failures = 0;
  for (long k = 0; k < static_cast<long>(marks.size()) && failures < 5; ++k) {
    Outcome broken = runWith(program, k, nullptr);
    std::string output = normal.output.substr(0, marks[k].output);
    output.append("*Break*");
    std::string printed = normal.printed.substr(0, marks[k].printed);
    if (broken.status != textio::breakEndStatus || broken.output != output ||
        broken.printed != printed) {
      ++failures;
      ADD_FAILURE() << "break after layer call " << k << " of " << marks.size() - 1 << ": status "
                    << broken.status << "\nexpected output ending\n"
                    << output.substr(output.size() - std::min<std::size_t>(output.size(), 200))
                    << "\ngot output ending\n"
                    << broken.output.substr(broken.output.size() -
                                            std::min<std::size_t>(broken.output.size(), 200))
                    << "\nprinted " << broken.printed.size() << " bytes, expected "
                    << printed.size();
    }
  }
  return normal;
}

std::string crlfLines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes.append(line).append("\r\n");
  return bytes;
}

TEST(BreakAnywhere, QuadrixJob) {
  // Five short pages parted by form-feed lines, so that two sheets and a lower row are printed,
  // one line to be cut and one with a tab.
  std::string longLine(90, 'x');
  longLine.append(" cut here");
  std::vector<std::string> lines = {"first page", longLine,   "\fsecond", "text",
                                    "\fthird",    "\ffourth", "\ffifth",  "a\ttab"};
  Program quadrixJob{"QUADRIX ", "/WORK/LIST.TXT",    "list.txt", crlfLines(lines),
                     "x",        quadrix::runPrintJob};
  Outcome normal = expectBreakAnywhere(quadrixJob);
  EXPECT_NE(normal.output.find("Truncation of  20  bytes will occur"), std::string::npos);
  EXPECT_NE(normal.printed.find("Printing pages  3 thru  4 of LIST.TXT -"), std::string::npos);
  EXPECT_NE(normal.printed.find("Printing pages  5 thru  6 of LIST.TXT -"), std::string::npos);
  EXPECT_TRUE(normal.printed.ends_with("\x1b@"));
}

TEST(BreakAnywhere, PagoraRun) {
  // A page with a blank margin, one whose margin holds a text (which brings the filler lines),
  // and a short last page.
  std::vector<std::string> lines;
  for (int page = 1; page <= 3; ++page) {
    for (int row = 1; row <= (page == 3 ? 5 : 60); ++row) {
      std::string line = "page ";
      line.append(std::to_string(page)).append(" row ").append(std::to_string(row));
      lines.push_back(line);
    }
    if (page == 1) lines.insert(lines.end(), {"", " ", "", "", " ", ""});
    if (page == 2) lines.insert(lines.end(), {"", "", "- 2 -", "", "", ""});
  }
  Program pagoraRun{"PAGORA  ", "/WORK/DOC.TXT",   "doc.txt", crlfLines(lines),
                    "",         pagora::repaginate};
  Outcome normal = expectBreakAnywhere(pagoraRun);
  EXPECT_NE(normal.output.find("page 2 row 60\r\n- 2 -\r\n \r\n"), std::string::npos);
  EXPECT_TRUE(normal.output.ends_with("page 3 row 5\r\n"));
}

}  // namespace
