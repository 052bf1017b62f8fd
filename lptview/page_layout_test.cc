#include "lptview/page_layout.h"

#include <gtest/gtest.h>

namespace lptview {
namespace {

constexpr double margin = 5 / 25.4 * 72;
constexpr double headroom = 2;

TEST(PageLayout, ShrinksTheWholeSheetToTheTighterSideAndNeverEnlargesIt) {
  struct Case {
    const char* paper;
    bool actualSize;
    double scale;
  };
  const Case cases[] = {
      {"letter", false, (792 - 2 * margin) / (792 + headroom)},  // the length is tighter
      {"a4", false, (210 / 25.4 * 72 - 2 * margin) / 576},       // the line is tighter
      {"legal", false, 1.0},                                     // room to spare
      {"a4", true, 1.0},
  };
  for (const Case& c : cases) {
    LayoutRequest request;
    request.page = *paperNamed(c.paper);
    request.headroomPoints = headroom;
    request.actualSize = c.actualSize;
    PageLayout layout = layOut(request);
    SCOPED_TRACE(c.paper);
    EXPECT_NEAR(layout.scale, c.scale, 1e-9);
    // The printed line, a quarter inch into the sheet, is centred on the page.
    double lineMiddle = layout.leftPoints + (18 + 288) * layout.scale;
    EXPECT_NEAR(lineMiddle, request.page.widthInches * 72 / 2, 1e-9);
    EXPECT_NEAR(layout.topPoints, margin + headroom * layout.scale, 1e-9);
  }
}

TEST(PageLayout, KnowsThreePapersByName) {
  EXPECT_DOUBLE_EQ(paperNamed("A4")->lengthInches, 297 / 25.4);
  EXPECT_DOUBLE_EQ(paperNamed("Letter")->lengthInches, 11);
  EXPECT_DOUBLE_EQ(paperNamed("legal")->lengthInches, 14);
  EXPECT_FALSE(paperNamed("a5"));
  EXPECT_FALSE(paperNamed(""));
}

}  // namespace
}  // namespace lptview
