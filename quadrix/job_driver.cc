#include <string_view>

#include "quadrix/job_state.h"
#include "textio/operations.h"

namespace quadrix {

using namespace textio;

JobOptions jobOptions;
JobState job;

namespace {

constexpr std::string_view banner = "QUADRIX Version 1.2 - by the QUADRIX and PAGORA team";

// A control sequence goes out whole with no line end after it.
void sendSequence(std::string_view sequence) {
  selectPrinter();
  printText(sequence);
  endPrinterOutput();
}

void setUpPrinter() {
  sendSequence(printerSetupSequence);
}

}  // namespace

void runPrintJob() {
  job = JobState{};
  job.pageNumber = 1;
  setPrinterWidth(200);
  job.fileName = commandTail();
  printText(banner);
  endLine();
  preScan();
  setUpPrinter();
  openForInput(job.fileName, 1);
  for (;;) {
    // A form-feed line carried from page 4 at the very end still gets its sheet.
    if (endOfFile(1) && !job.hasCarriedLine) break;
    readSheet();
    printSheet();
  }
  closeFiles({1});
  sendSequence(printerResetSequence);
  soundBell();
  endProgram();
}

}  // namespace quadrix
