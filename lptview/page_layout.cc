/*
 * Turns a paper name into a size, and works out in points of 1/72 inch the scale and offsets that
 * put a printer sheet on a page.
 */
#include "lptview/page_layout.h"

#include <algorithm>
#include <cctype>

namespace lptview {

std::optional<PaperSize> paperNamed(const std::string& name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "letter") return letterPaper;
  if (lower == "a4") return a4Paper;
  if (lower == "legal") return legalPaper;
  return std::nullopt;
}

PageLayout layOut(const LayoutRequest& r) {
  double lineWidth = r.lineInches * 72;
  double height = r.sheet.lengthInches * 72 + r.headroomPoints;
  double roomAcross = r.page.widthInches * 72 - 2 * r.marginPoints;
  double roomDown = r.page.lengthInches * 72 - 2 * r.marginPoints;
  PageLayout layout;
  if (!r.actualSize && roomAcross > 0 && roomDown > 0) {
    layout.scale = std::min({1.0, roomAcross / lineWidth, roomDown / height});
  }
  // The sheet's edge may fall off the page: a letter sheet at actual size on A4 gives 9.6 - 18 =
  // -8.4 points.
  double lineLeft = (r.sheet.widthInches * 72 - lineWidth) / 2;
  layout.leftPoints =
      (r.page.widthInches * 72 - lineWidth * layout.scale) / 2 - lineLeft * layout.scale;
  layout.topPoints = std::max(0.0, r.marginPoints) + r.headroomPoints * layout.scale;
  return layout;
}

}  // namespace lptview
