#include "quadrix/scan_counts.h"

#include <gtest/gtest.h>

namespace quadrix {
namespace {

// Lines counted together against one by one: from every place on a page, across page ends, on
// both sides of 2^24 lines, where the line count stops growing, and of 2^24 pages.
TEST(ScanCounts, LinesCountedTogetherAsOneByOne) {
  const float starts[] = {0, 1, 59, 1000, 16777216.0f - 130, 16777216.0f - 1, 16777216.0f};
  const std::int32_t counts[] = {0, 1, 59, 60, 61, 119, 120, 121, 1000};
  for (float start : starts) {
    for (float pages : {7.0f, 16777216.0f - 3}) {
      for (float lineInPage = 0; lineInPage <= linesPerPage; ++lineInPage) {
        for (std::int32_t count : counts) {
          ScanCounts one{start, lineInPage, 3, pages}, together = one;
          for (std::int32_t i = 0; i < count; ++i) countLine(one, false);
          countPlainLines(together, count);
          ASSERT_EQ(together.linesCounted, one.linesCounted) << start << " " << count;
          ASSERT_EQ(together.lineInPage, one.lineInPage) << start << " " << count;
          ASSERT_EQ(together.pageCount, one.pageCount) << start << " " << pages << " " << count;
          ASSERT_EQ(together.truncatedLineCount, one.truncatedLineCount);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quadrix
