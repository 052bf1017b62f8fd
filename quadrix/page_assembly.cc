#include <bit>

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

// Replaces the first occurrence of code in line by a blank.
void blankFirst(PageLine& line, char code) {
  std::int16_t at = findText(line.text(), std::string_view(&code, 1));
  if (at != 0) line.blankAt(static_cast<std::size_t>(at - 1));
}

// What a line holds of the bytes that page assembly acts on: its first tab within the 79
// bytes that can be stored, whether those hold a form feed or code 16, and whether the whole
// line holds a form feed.
struct LineCodes {
  std::size_t firstTab = std::string_view::npos;
  bool formFeedStored = false;
  bool codeSixteenStored = false;
  bool formFeed = false;
};

LineCodes codesOf(std::string_view line, const LineControls& controls) {
  LineCodes codes;
  if (!controls.known) {
    std::string_view cut = line.substr(0, pageWidth);
    codes.firstTab = firstTabFrom(cut, 0);
    codes.formFeedStored = scan::findAny(cut.data(), cut.size(), scan::anyOf('\f')) != cut.size();
    codes.codeSixteenStored =
        scan::findAny(cut.data(), cut.size(), scan::anyOf('\x10')) != cut.size();
    codes.formFeed = codes.formFeedStored ||
                     scan::findAny(line.data(), line.size(), scan::anyOf('\f')) != line.size();
    return codes;
  }
  // The reader's map knows where the line's control bytes are: most lines hold none.
  for (std::size_t word = 0; word < 2; ++word) {
    for (std::uint64_t bits = controls.bits[word]; bits != 0; bits &= bits - 1) {
      const std::size_t i = 64 * word + static_cast<std::size_t>(std::countr_zero(bits));
      const bool stored = i < pageWidth;
      switch (line[i]) {
        case '\t':
          if (stored && codes.firstTab == std::string_view::npos) codes.firstTab = i;
          break;
        case '\f':
          codes.formFeed = true;
          codes.formFeedStored |= stored;
          break;
        case '\x10':
          codes.codeSixteenStored |= stored;
          break;
        default:
          break;
      }
    }
  }
  return codes;
}

// storeLine for a line with a control byte, or whose control bytes are not known.
[[gnu::noinline]] bool storeLineWithCodes(PageLine& slot, std::string_view line,
                                          const LineControls& controls) {
  LineCodes codes = codesOf(line, controls);
  if (codes.firstTab == std::string_view::npos) {
    slot.assign(line.substr(0, pageWidth));
  } else {
    std::size_t used = 0;
    slot.assignWritten(
        [&](PageColumns& out) { return pageColumnsFrom(line, codes.firstTab, out, used); });
  }
  // With tabs the stored part may hold fewer bytes: the codes are looked for in the slot.
  if (codes.formFeedStored) blankFirst(slot, '\f');
  if (codes.codeSixteenStored) blankFirst(slot, '\x10');
  return codes.formFeed;
}

// Stores the line's first 79 columns in slot, its tabs as blanks, its first form feed and its
// first code 16 there made blanks; gives whether the line holds a form feed anywhere, which
// ends the page. Most lines hold no control byte and are only moved, with no call: the job on a
// 40 MB listing ran 964 M instructions against 990 M with every line looked at for its codes.
bool storeLine(PageLine& slot, std::string_view line, const LineControls& controls) {
  if (controls.known && (controls.bits[0] | controls.bits[1]) == 0) [[likely]] {
    slot.assign(line.substr(0, pageWidth));
    return false;
  }
  return storeLineWithCodes(slot, line, controls);
}

// Stores a line read for line position i of page; gives whether it ended the page, having moved
// to line 1 of the next page, or after page 4 to the next sheet's.
bool placeLine(int page, std::int16_t i, const LineWithControls& read) {
  if (page == 2) job.lowerRowPresent = 1;
  PageLine& line = lineOf(page, i);
  if (!storeLine(line, read.text, read.controls)) return false;
  if (page == 3) {
    job.carriedLine = line;
    job.hasCarriedLine = true;
  } else {
    lineOf(page + 1, 1) = line;
  }
  return true;
}

// Empties the lines of page from position i on: those that its filling did not reach. Every line
// before them was filled, or moved in, on this sheet, so the page is cleared with no line
// written twice.
void clearFrom(int page, std::int16_t i) {
  for (; i <= linesPerPage; ++i) lineOf(page, i).clear();
}

// Fills page (0-based) from line position start; gives the start line of the next page: 2
// when this page ended at a form-feed line, which then opens the next page. After page 4 that
// line waits as the carried line for the next sheet.
float fillPage(int page, float start) {
  // The line position counts whole numbers from 1 or 2 to 60, so it is kept as an integer.
  std::int16_t i = realToInt16(start);
  while (i <= linesPerPage) {
    {
      // The lines that lie whole in the buffer, taken as a run.
      BufferedLines lines = bufferedLines(1);
      LineWithControls read;
      for (; i <= linesPerPage && lines.next(read); ++i) {
        if (placeLine(page, i, read)) {
          clearFrom(page, i);
          return 2;
        }
      }
    }
    if (i > linesPerPage) break;
    // The line after them, read by the line rules; valid until the file is tested or read again.
    if (endOfFile(1)) {
      clearFrom(page, i);
      return 1;
    }
    if (placeLine(page, i, readLineWithControls(1, job.lineStore))) {
      clearFrom(page, i);
      return 2;
    }
    ++i;
  }
  return 1;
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
  // Lines 1 to 60 of each page are emptied as its filling ends, where it did not reach.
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
