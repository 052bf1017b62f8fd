// Tabs in a listing line stand for blanks up to the next stop of the logical page (columns 1,
// 9, 17, ...). Sent as HT they would follow the printer's own stops: the line would print wider
// than the pre-scan measured it and push the separator and the right page out of their columns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quadrix/page_line.h"
#include "textio/byte_scan.h"

namespace quadrix {

inline constexpr int tabWidth = 8;

// Where the first tab of text is (0-based), or npos.
inline std::size_t firstTab(std::string_view text) {
  std::size_t at = textio::scan::findAny(text.data(), text.size(), textio::scan::anyOf('\t'));
  return at == text.size() ? std::string_view::npos : at;
}

// The columns a line takes with its tabs as blanks, given its first tab; a line of 32767
// bytes can take up to eight times as many columns.
std::int32_t columnsFrom(std::string_view line, std::size_t tab);

// Room for the first pageWidth columns of a line: a page line's slot.
using PageColumns = std::array<char, PageLine::slotSize>;

// How many columns of a line lie past column 79 once its tabs are blanks, given its first tab
// (npos when it holds none); 0 when none do.
inline std::int32_t columnsPastPage(std::string_view line, std::size_t tab) {
  auto columns = static_cast<std::int32_t>(line.size());
  // So few bytes stay within the page even if all are tabs.
  if (tab != std::string_view::npos && line.size() > pageWidth / tabWidth) {
    columns = columnsFrom(line, tab);
  }
  return columns > pageWidth ? columns - pageWidth : 0;
}

// The first pageWidth columns of a line, its tabs as blanks, given its first tab, which lies
// within them; the text lies in out, and used is set to the number of the line's bytes it holds.
std::string_view pageColumnsFrom(std::string_view line, std::size_t tab, PageColumns& out,
                                 std::size_t& used);

}  // namespace quadrix
