#include "quadrix/job_state.h"
#include "quadrix/tab_stops.h"
#include "textio/byte_scan.h"
#include "textio/operations.h"

namespace quadrix {

using namespace textio;

namespace {

void status(std::string_view text) {
  printText(text);
  cursorToColumnOne();
}

PageLine& lineOf(int page, std::int16_t position) {
  return job.pageBuffers[static_cast<std::size_t>(page)].lines[position];
}

// Replaces the first occurrence of code in line by a blank; gives whether there was one.
bool blankFirst(PageLine& line, char code) {
  std::int16_t at = findText(line.text(), std::string_view(&code, 1));
  if (at != 0) line.blankAt(static_cast<std::size_t>(at - 1));
  return at != 0;
}

// Fills page (0-based) from line position start; gives the start line of the next page: 2
// when this page ended at a form-feed line, which then opens the next page. After page 4 that
// line waits as the carried line for the next sheet.
float fillPage(int page, float start) {
  float nextStart = 1;
  // The line position counts whole numbers from 1 or 2 to 60, so it is kept as an integer.
  for (std::int16_t i = realToInt16(start); i <= linesPerPage; ++i) {
    nextStart = 1;
    if (endOfFile(1)) break;
    // The line as read; valid until the file is tested or read again.
    std::string_view lineText = readLineView(1, job.lineStore);
    if (page == 2) job.lowerRowPresent = 1;
    PageLine& line = lineOf(page, i);
    // The first 79 bytes, as leftText gives them; a tab past them lies past column 79. Most
    // lines hold none of the bytes looked for; the cut one is looked at while it is stored.
    std::string_view cut = lineText.substr(0, pageWidth);
    bool endsPage = false;
    std::size_t mark = line.assignAndFindFirst(cut, '\f', '\x10', '\t');
    if (mark != cut.size() || lineText.size() > pageWidth) {
      // The first tab of the cut line is mostly its first form feed, code 16 or tab.
      std::size_t tab = mark == cut.size() ? std::string_view::npos : firstTabFrom(cut, mark);
      if (tab != std::string_view::npos) {
        // The line's first 79 columns, its tabs as blanks, are stored and cleaned instead. Its
        // codes are looked for in the bytes as read, not in the slot just written, whose bytes
        // would be read back slowly. A form feed anywhere in the line ends the page: past the
        // bytes stored it is looked for.
        std::size_t used = 0;
        line.assignWritten(
            [&](PageColumns& slot) { return pageColumnsFrom(lineText, tab, slot, used); });
        if (scan::findAny(lineText.data(), used, scan::anyOf('\f', '\x10')) != used) {
          endsPage = blankFirst(line, '\f');
          blankFirst(line, '\x10');
        }
        if (!endsPage && used < lineText.size()) {
          endsPage = findText(lineText.substr(used), "\f") != 0;
        }
      } else {
        // The first form feed of the whole line is the first of the cut one when it lies
        // within it.
        std::int16_t formFeedAt = findText(lineText, "\f");
        if (formFeedAt != 0 && formFeedAt <= pageWidth) {
          line.blankAt(static_cast<std::size_t>(formFeedAt - 1));
        }
        blankFirst(line, '\x10');
        endsPage = formFeedAt != 0;
      }
    }
    if (endsPage) {
      nextStart = 2;
      if (page == 3) {
        job.carriedLine = line;
        job.hasCarriedLine = true;
      } else {
        lineOf(page + 1, 1) = line;
      }
      line.clear();
      break;
    }
  }
  return nextStart;
}

}  // namespace

void readSheet() {
  status("Reading data for print");
  if (job.firstPageStartLine == 0) job.firstPageStartLine = 1;
  printText("Clearing pages ");
  printInteger(job.pageNumber);
  printText(" to ");
  printInteger(add16(job.pageNumber, 4));
  cursorToColumnOne();
  for (int i = 1; i <= linesPerPage; ++i) {
    for (PageBuffer& page : job.pageBuffers) page.lines[i].clear();
  }
  if (job.hasCarriedLine) {
    lineOf(0, 1) = job.carriedLine;
    job.hasCarriedLine = false;
  }
  status(blanks(53));

  status("Reading logical page 1");
  float startOfPage2 = fillPage(0, job.firstPageStartLine);
  status("Reading logical page 2");
  float startOfPage3 = fillPage(1, startOfPage2);
  status("Reading logical page 3");
  // A line moved in from page 2 is printed too, even when the file ends there.
  job.lowerRowPresent = startOfPage3 == 2 ? 1 : 0;
  float startOfPage4 = fillPage(2, startOfPage3);
  status("Reading Logical page 4");
  job.firstPageStartLine = fillPage(3, startOfPage4);
}

}  // namespace quadrix
