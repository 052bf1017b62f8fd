#include <cmath>
#include <cstdint>

#include "quadrix/job_state.h"
#include "quadrix/tab_stops.h"
#include "textio/operations.h"

namespace quadrix {

using namespace textio;

namespace {

void writeLine(std::string_view text) {
  printText(text);
  endLine();
}

// beyond: the columns past 79, which tabs make more than the bytes past it.
void reportTruncation(std::string_view lineText, std::int32_t beyond) {
  endLine();
  printText("Truncation of ");
  // Only tabs take a line past 32767 columns; the count is then written in the same form
  // rather than stopping the scan with "Overflow".
  if (beyond <= INT16_MAX) {
    printInteger(static_cast<std::int16_t>(beyond));
  } else {
    printReal(static_cast<float>(beyond));
  }
  writeLine(" bytes will occur");
  writeLine(lineText);
  endLine();
}

// The end of the report, and the prompt's lines but where a scan alone never waits for a key.
void writeVerdict(float truncatedLineCount) {
  const bool prompts = !jobOptions.scanOnly;
  if (truncatedLineCount != 0) {
    writeLine("Truncation will occur during print process");
    printText("Total of");
    printReal(truncatedLineCount);
    writeLine("line(s) found in error");
    if (prompts) {
      writeLine("Press any key to continue with print");
      writeLine("Press CTL-BREAK or ESC to abort...");
    }
  } else {
    writeLine("No truncation problems found");
    if (prompts) {
      writeLine("Press any key to continue with print...");
      writeLine("Press ESC to abort ...");
    }
  }
}

// ESC ends the run; any other key lets the job go on.
void waitForKey() {
  noteKeyWait("waiting for a key: any key prints, ESC stops");
  Text key;
  while (key.empty()) {
    key = pollKey();
  }
  if (compareText(key, charText(27)) == 0) endProgram();
}

}  // namespace

void preScan() {
  writeLine("Testing for print file truncation...");
  // Reals, as the DOS program's were: the report shows their real number form, and past 2^24 a
  // count no longer grows.
  float linesCounted = 0;
  float lineInPage = 0;
  float truncatedLineCount = 0;
  float pageCount = 1;
  openForInput(job.fileName, 1);
  // The line as read, valid until the file is tested or read again; lineStore holds it when
  // the file input cannot show it where it lies in its buffer.
  Text lineStore;
  for (;;) {
    if (endOfFile(1)) break;
    std::string_view lineText = readLineView(1, lineStore);
    LineMeasure measure = measureLine(lineText);
    if (measure.holdsFormFeed) {
      pageCount = addReal(pageCount, 1);
      lineInPage = 1;
    } else {
      lineInPage = addReal(lineInPage, 1);
      if (lineInPage > linesPerPage) {
        lineInPage = 1;
        pageCount = addReal(pageCount, 1);
      }
    }
    linesCounted = addReal(linesCounted, 1);
    cursorToColumnOne();
    printText("Reading record ");
    printReal(linesCounted);
    if (measure.columns > pageWidth) {
      reportTruncation(lineText, measure.columns - pageWidth);
      truncatedLineCount = addReal(truncatedLineCount, 1);
    }
  }
  closeFiles({1});
  endLine();
  writeLine("Completed reading file for test of truncation");
  printReal(pageCount);
  printText("pages will be printed, ");
  printReal(linesCounted);
  writeLine(" lines counted");

  float wholeSheets = std::floor(divideReal(pageCount, 4));
  float extraSheet = std::fmod(pageCount, 4.0f) != 0 ? 1.0f : 0.0f;
  std::int16_t sheetCount = realToInt16(addReal(wholeSheets, extraSheet));
  printInteger(sheetCount);
  writeLine(" pieces of paper will be used...");
  endLine();

  writeVerdict(truncatedLineCount);
  if (jobOptions.scanOnly) endProgram();
  if (!jobOptions.printWithoutKey) waitForKey();
}

}  // namespace quadrix
