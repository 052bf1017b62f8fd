// The state of a four-up print job, shared by the job driver, the pre-scan, page assembly and
// sheet printing for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "quadrix/page_line.h"
#include "textio/operations.h"

namespace quadrix {

inline constexpr int linesPerPage = 60;

// One logical page: slots 1 to 60 are its lines; slot 0 is never used.
struct PageBuffer {
  std::array<PageLine, linesPerPage + 1> lines;
};

// What the command line asked of the job; the start-up sets it before the run.
struct JobOptions {
  // The prompt is answered as by a key other than ESC (--yes), or the run ends after the
  // report, as after ESC (--dry-run, which wins).
  bool printWithoutKey = false;
  bool scanOnly = false;
};

extern JobOptions jobOptions;

// The job's state for a run; a run starts with a fresh one.
struct JobState {
  std::int16_t pageNumber = 0;  // first logical page of the row about to be printed
  std::int16_t lowerRowPresent = 0;
  textio::Text fileName;
  float firstPageStartLine = 0;
  std::array<PageBuffer, 4> pageBuffers;  // upper left, upper right, lower left, lower right
  // A form-feed line that ended page 4, waiting to open page 1 of the next sheet.
  bool hasCarriedLine = false;
  PageLine carriedLine;
  // The last line page assembly read; it holds the line only when the file input could not
  // show it where it lies in its buffer.
  textio::Text lineStore;
};

extern JobState job;

inline constexpr std::string_view printerSetupSequence =
    "\x1b"
    "C\x21\x0f\x1bM\x1bS0\x1b"
    "A\x06\r\n";
inline constexpr std::string_view printerResetSequence = "\x1b@";

void runPrintJob();
void preScan();
void readSheet();
void printSheet();

}  // namespace quadrix
