#include <algorithm>
#include <array>
#include <cstring>

#include "quadrix/job_state.h"
#include "quadrix/short_copy.h"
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
  // Left page filled to 79 columns, "| ", right page. Stored lines are at most 79 bytes; the
  // fill is one store of fixed size, which may reach into the right page's place before that
  // is written.
  static constexpr auto fill = [] {
    std::array<char, pageWidth + 1> blanks{};
    blanks.fill(' ');
    return blanks;
  }();
  char line[2 * pageWidth + 2];
  for (int i = 1; i <= linesPerPage; ++i) {
    checkEvents();
    printText("Line ");
    checkEvents();
    printReal(static_cast<float>(i));
    checkEvents();
    cursorToColumnOne();
    checkEvents();
    const Text& left = leftPage.lines[i];
    const Text& right = rightPage.lines[i];
    std::size_t leftSize = std::min(left.size(), std::size_t{pageWidth});
    std::size_t rightSize = std::min(right.size(), std::size_t{pageWidth});
    copyLine(line, left.data(), leftSize);
    std::memcpy(line + leftSize, fill.data(), fill.size());
    line[pageWidth] = '|';
    line[pageWidth + 1] = ' ';
    copyLine(line + pageWidth + 2, right.data(), rightSize);
    printerLine(std::string_view(line, pageWidth + 2 + rightSize));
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
