#include <cmath>
#include <cstdint>

#include "quadrix/job_state.h"
#include "quadrix/scan_counts.h"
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

constexpr std::string_view recordStatus = "Reading record ";

void reportIfTooLong(ScanCounts& counts, std::string_view lineText, const LineMeasure& measure) {
  if (measure.columns > pageWidth) {
    reportTruncation(lineText, measure.columns - pageWidth);
    counts.truncatedLineCount = addReal(counts.truncatedLineCount, 1);
  }
}

// The lines that lie whole in the buffer, as a run: their statuses are written together, up to
// each line that is reported and at the run's end, and the lines between those that hold a form
// feed or are reported are counted together.
void scanBufferedLines(ScanCounts& counts) {
  BufferedLines lines = bufferedLines(1);
  LineWithControls line;
  std::int32_t statuses = 0;
  float firstStatus = 0;
  std::int32_t uncounted = 0;  // lines taken since the counts were brought up to date
  while (lines.next(line)) {
    LineMeasure measure = measureLine(line.text, line.controls);
    // The counts are up to date where a run starts.
    if (statuses++ == 0) firstStatus = addReal(counts.linesCounted, 1);
    if (!measure.holdsFormFeed && measure.columns <= pageWidth) [[likely]] {
      ++uncounted;
      continue;
    }
    countPlainLines(counts, uncounted);
    uncounted = 0;
    countLine(counts, measure.holdsFormFeed);
    if (measure.columns > pageWidth) {
      printStatusRun(recordStatus, firstStatus, statuses);
      statuses = 0;
      reportIfTooLong(counts, line.text, measure);
    }
  }
  countPlainLines(counts, uncounted);
  if (statuses != 0) printStatusRun(recordStatus, firstStatus, statuses);
}

}  // namespace

void preScan() {
  writeLine("Testing for print file truncation...");
  ScanCounts counts;
  openForInput(job.fileName, 1);
  // The line as read, valid until the file is tested or read again; lineStore holds it when
  // the file input cannot show it where it lies in its buffer.
  Text lineStore;
  for (;;) {
    scanBufferedLines(counts);
    if (endOfFile(1)) break;
    // A line that the buffer does not hold whole, or that the line rules read otherwise.
    auto [lineText, controls] = readLineWithControls(1, lineStore);
    LineMeasure measure = measureLine(lineText, controls);
    countLine(counts, measure.holdsFormFeed);
    cursorToColumnOne();
    printText(recordStatus);
    printReal(counts.linesCounted);
    reportIfTooLong(counts, lineText, measure);
  }
  closeFiles({1});
  endLine();
  writeLine("Completed reading file for test of truncation");
  printReal(counts.pageCount);
  printText("pages will be printed, ");
  printReal(counts.linesCounted);
  writeLine(" lines counted");

  float wholeSheets = std::floor(divideReal(counts.pageCount, 4));
  float extraSheet = std::fmod(counts.pageCount, 4.0f) != 0 ? 1.0f : 0.0f;
  std::int16_t sheetCount = realToInt16(addReal(wholeSheets, extraSheet));
  printInteger(sheetCount);
  writeLine(" pieces of paper will be used...");
  endLine();

  writeVerdict(counts.truncatedLineCount);
  if (jobOptions.scanOnly) endProgram();
  if (!jobOptions.printWithoutKey) waitForKey();
}

}  // namespace quadrix
