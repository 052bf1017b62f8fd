// Where a printer sheet lands on a page of ordinary paper.
//
// The printer's paper is continuous fanfold; the page is whatever the user's own printer takes.
// Every sheet is placed the same way: scaled down as a whole (never the pitch alone) until the
// printed line and the sheet's length fit inside the page's printable border, centred across
// and with the top of form just inside the top border.
#pragma once

#include <optional>
#include <string>

#include "lptview/page_model.h"

namespace lptview {

inline constexpr PaperSize legalPaper{8.5, 14.0};

// "letter", "a4" or "legal", in any case; nothing for other names.
std::optional<PaperSize> paperNamed(const std::string& name);

struct PageLayout {
  double scale = 1;       // sheet points to page points
  double leftPoints = 0;  // where the sheet's left edge lands on the page
  double topPoints = 0;   // where its top edge, the top of the first form, lands
};

struct LayoutRequest {
  PaperSize sheet = letterPaper;  // the printer's paper
  double lineInches = 8;          // the printed line, centred on the sheet
  PaperSize page = letterPaper;
  double marginPoints = 5 / 25.4 * 72;
  // How far a character's box reaches above the top of its cell: a line at the top of form
  // must stay inside the border too.
  double headroomPoints = 0;
  bool actualSize = false;
};

PageLayout layOut(const LayoutRequest& request);

}  // namespace lptview
