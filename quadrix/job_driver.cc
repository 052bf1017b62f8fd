#include <string_view>

#include "quadrix/job_state.h"
#include "textio/console.h"
#include "textio/printer_channel.h"
#include "textio/text_file_input.h"

namespace quadrix {

using namespace textio;

JobState job;

namespace {

constexpr std::string_view banner = "QUADRIX Version 1.2 - by the QUADRIX and PAGORA team";

// A control sequence goes out whole with no line end after it.
void sendSequence(std::string_view sequence) {
  checkEvents();
  selectPrinter();
  checkEvents();
  printText(sequence);
  checkEvents();
  endPrinterOutput();
}

void setUpPrinter() {
  sendSequence(printerSetupSequence);
}

}  // namespace

void runPrintJob() {
  checkEvents();
  job.pageNumber = 1;
  checkEvents();
  setPrinterWidth(200);
  checkEvents();
  job.fileName = commandTail();
  checkEvents();
  printText(banner);
  checkEvents();
  endLine();
  checkEvents();
  preScan();
  checkEvents();
  setUpPrinter();
  checkEvents();
  openForInput(job.fileName, 1);
  for (;;) {
    checkEvents();
    // A form-feed line carried from page 4 at the very end still gets its sheet.
    if (atEndOfFile(1) != 0 && !job.hasCarriedLine) break;
    checkEvents();
    readSheet();
    checkEvents();
    printSheet();
  }
  checkEvents();
  closeFiles({1});
  sendSequence(printerResetSequence);
  checkEvents();
  soundBell();
  checkEvents();
  endProgram();
}

}  // namespace quadrix
