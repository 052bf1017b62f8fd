// The counts of the pre-scan: reals, as the DOS program's were, so that the report shows their
// real number form and past 2^24 a count no longer grows.
#pragma once

#include <algorithm>
#include <cstdint>

#include "quadrix/job_state.h"
#include "textio/operations.h"

namespace quadrix {

struct ScanCounts {
  float linesCounted = 0;
  float lineInPage = 0;
  float truncatedLineCount = 0;
  float pageCount = 1;
};

// A line's place on its page: a form-feed line starts a page, and so does the 61st line.
inline void countLine(ScanCounts& counts, bool holdsFormFeed) {
  using textio::addReal;
  if (holdsFormFeed) {
    counts.pageCount = addReal(counts.pageCount, 1);
    counts.lineInPage = 1;
  } else {
    counts.lineInPage = addReal(counts.lineInPage, 1);
    if (counts.lineInPage > linesPerPage) {
      counts.lineInPage = 1;
      counts.pageCount = addReal(counts.pageCount, 1);
    }
  }
  counts.linesCounted = addReal(counts.linesCounted, 1);
}

// As countLine for each of count lines without a form feed. Up to 2^24 every count is a whole
// number that a real holds exactly, and the line count, adding 1 at a time, stops there, so the
// lines and the pages they fill are added at once: the pre-scan of a 40 MB listing ran 273 M
// instructions and 23.8 ms against 313 M and 26.2 ms with a count per line (interleaved). Past
// 2^24 pages the lines are counted one by one.
inline void countPlainLines(ScanCounts& counts, std::int32_t count) {
  constexpr std::int64_t exactLimit = std::int64_t{1} << 24;
  if (count <= 0) return;
  // From the line before them, the page fills at each 60th.
  const std::int32_t reached = textio::realToInt16(counts.lineInPage) + count - 1;
  const std::int32_t pages = reached / linesPerPage;
  if (static_cast<std::int64_t>(counts.pageCount) + pages > exactLimit ||
      counts.linesCounted > static_cast<float>(exactLimit)) {
    for (std::int32_t i = 0; i < count; ++i) countLine(counts, false);
    return;
  }
  counts.pageCount = textio::addReal(counts.pageCount, static_cast<float>(pages));
  counts.lineInPage = static_cast<float>(reached % linesPerPage + 1);
  const std::int64_t lines = static_cast<std::int64_t>(counts.linesCounted) + count;
  counts.linesCounted = static_cast<float>(std::min(lines, exactLimit));
}

}  // namespace quadrix
