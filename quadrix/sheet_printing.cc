#include <cstring>

#include "quadrix/job_state.h"
#include "textio/operations.h"

namespace quadrix {

using namespace textio;

namespace {

constexpr int headingWidth = 160;

void printerLine(std::string_view text) {
  printPrinterLine(text);
}

void formFeed() {
  selectPrinter();
  printText(charText(12));
  endPrinterOutput();
}

void consoleRowLine(std::int16_t left) {
  printText("Printing pages ");
  printInteger(left);
  printText(" thru ");
  printInteger(add16(left, 1));
  endLine();
}

// The heading names the row's pages and the file, filled with dashes to 160 columns. A
// longer one is cut to 160: the DOS program stopped the job there with an error.
void heading(std::int16_t left) {
  Text headingText = concatText("Printing pages ", intToText(left));
  headingText = concatText(headingText, " thru ");
  headingText = concatText(headingText, intToText(add16(left, 1)));
  headingText = concatText(headingText, " of ");
  headingText = concatText(headingText, job.fileName);
  headingText = concatText(headingText, " ");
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

// The empty line and the 60 text lines of two pages side by side, each announced on the
// console by its number.
void rowText(const PageBuffer& leftPage, const PageBuffer& rightPage) {
  printerLine("");
  // Left page filled to 79 columns, "| ", right page: each page's slot is moved whole, its
  // blanks too, and the right one's are left off the line.
  constexpr std::size_t lineSize = pageWidth + 2 + PageLine::slotSize;
  char bytes[linesPerPage][lineSize];
  std::string_view lines[linesPerPage];
  for (std::size_t i = 1; i <= linesPerPage; ++i) {
    char* line = bytes[i - 1];
    const PageLine& right = rightPage.lines[i];
    std::memcpy(line, leftPage.lines[i].slot(), PageLine::slotSize);
    line[pageWidth] = '|';
    line[pageWidth + 1] = ' ';
    std::memcpy(line + pageWidth + 2, right.slot(), PageLine::slotSize);
    lines[i - 1] = std::string_view(line, pageWidth + 2 + right.size());
  }
  printLinesWithStatus("Line ", 1, lines);
}

}  // namespace

// Two form feeds a sheet, whether or not the lower row is printed: one after the upper row's
// form, one after the lower row's or in its place, so the next sheet starts on new paper.
void printSheet() {
  startRow(job.pageNumber);
  job.pageNumber = add16(job.pageNumber, 2);
  rowText(job.pageBuffers[0], job.pageBuffers[1]);
  formFeed();
  if (job.lowerRowPresent != 0) {
    startRow(job.pageNumber);
    rowText(job.pageBuffers[2], job.pageBuffers[3]);
  }
  job.pageNumber = add16(job.pageNumber, 2);
  formFeed();
}

}  // namespace quadrix
