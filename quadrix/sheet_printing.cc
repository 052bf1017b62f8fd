#include <cstring>

#include "quadrix/job_state.h"
#include "textio/console.h"
#include "textio/printer_channel.h"

namespace quadrix {

using namespace textio;

namespace {

constexpr int headingWidth = 160;

void printerLine(std::string_view text) {
  checkEvents();
  selectPrinter();
  checkEvents();
  printText(text);
  checkEvents();
  endLine();
}

void formFeed() {
  checkEvents();
  selectPrinter();
  checkEvents();
  printText(charText(12));
  checkEvents();
  endPrinterOutput();
}

void consoleRowLine(std::int16_t left) {
  checkEvents();
  printText("Printing pages ");
  checkEvents();
  printInteger(left);
  checkEvents();
  printText(" thru ");
  checkEvents();
  printInteger(add16(left, 1));
  checkEvents();
  endLine();
}

// The heading names the row's pages and the file, filled with dashes to 160 columns. A
// longer one is cut to 160: the DOS program stopped the job there with an error.
void heading(std::int16_t left) {
  checkEvents();
  Text headingText = concatText("Printing pages ", intToText(left));
  headingText = concatText(headingText, " thru ");
  headingText = concatText(headingText, intToText(add16(left, 1)));
  headingText = concatText(headingText, " of ");
  headingText = concatText(headingText, job.fileName);
  headingText = concatText(headingText, " ");
  checkEvents();
  int length = textLength(headingText);
  if (length > headingWidth) {
    printerLine(leftText(headingText, headingWidth));
  } else {
    printerLine(concatText(headingText, repeatText(headingWidth - length, "-")));
  }
}

// The console line and the heading of the row whose left page is left.
void startRow(std::int16_t left) {
  consoleRowLine(left);
  heading(left);
}

// The empty line and the 60 text lines of two pages side by side.
void rowText(const PageBuffer& leftPage, const PageBuffer& rightPage) {
  printerLine("");
  // Left page filled to 79 columns, "| ", right page: each page's slot is moved whole, its
  // blanks too, and the right one's are left off the line.
  char line[pageWidth + 2 + PageLine::slotSize];
  for (int i = 1; i <= linesPerPage; ++i) {
    checkEvents();
    printText("Line ");
    checkEvents();
    printReal(static_cast<float>(i));
    checkEvents();
    cursorToColumnOne();
    checkEvents();
    const PageLine& right = rightPage.lines[static_cast<std::size_t>(i)];
    std::memcpy(line, leftPage.lines[static_cast<std::size_t>(i)].slot(), PageLine::slotSize);
    line[pageWidth] = '|';
    line[pageWidth + 1] = ' ';
    std::memcpy(line + pageWidth + 2, right.slot(), PageLine::slotSize);
    printerLine(std::string_view(line, pageWidth + 2 + right.size()));
  }
}

}  // namespace

// Two form feeds a sheet, whether or not the lower row is printed: one after the upper row's
// form, one after the lower row's or in its place, so the next sheet starts on new paper.
void printSheet() {
  checkEvents();
  startRow(job.pageNumber);
  checkEvents();
  job.pageNumber = add16(job.pageNumber, 2);
  rowText(job.pageBuffers[0], job.pageBuffers[1]);
  formFeed();
  checkEvents();
  if (job.lowerRowPresent != 0) {
    startRow(job.pageNumber);
    rowText(job.pageBuffers[2], job.pageBuffers[3]);
  }
  checkEvents();
  job.pageNumber = add16(job.pageNumber, 2);
  formFeed();
}

}  // namespace quadrix
