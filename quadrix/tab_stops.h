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
#include "textio/operations.h"

namespace quadrix {

inline constexpr int tabWidth = 8;

// Where the first tab of text at or after from is (0-based), or npos. A tab right at from, as
// in a run of tabs that indents a line, is taken without a scan.
inline std::size_t firstTabFrom(std::string_view text, std::size_t from) {
  if (from < text.size() && text[from] == '\t') return from;
  std::size_t at = from + textio::scan::findAny(text.data() + from, text.size() - from,
                                                textio::scan::anyOf('\t'));
  return at == text.size() ? std::string_view::npos : at;
}

// What the pre-scan needs of a line: whether it holds a form feed, which starts a page, and
// the columns it takes with its tabs as blanks; a line of 32767 bytes can take up to eight
// times as many.
struct LineMeasure {
  bool holdsFormFeed = false;
  std::int32_t columns = 0;
};

inline constexpr textio::scan::ByteSet formFeedOrTab = textio::scan::anyOf('\f', '\t');

// The measure of a line whose first form feed or tab is at index at.
LineMeasure measureFrom(std::string_view line, std::size_t at);

// Most lines hold neither a form feed nor a tab and are looked at in one scan.
inline LineMeasure measureLine(std::string_view line) {
  std::size_t at = textio::scan::findAny(line.data(), line.size(), formFeedOrTab);
  if (at == line.size()) return {false, static_cast<std::int32_t>(line.size())};
  return measureFrom(line, at);
}

// The same from where the line's control bytes lie, as the reader mapped them: only its tabs
// and form feeds are looked at, and a line with no control byte not at all.
LineMeasure measureControls(std::string_view line, const textio::LineControls& controls);

inline LineMeasure measureLine(std::string_view line, const textio::LineControls& controls) {
  if (!controls.known) return measureLine(line);
  if ((controls.bits[0] | controls.bits[1]) == 0) {
    return {false, static_cast<std::int32_t>(line.size())};
  }
  return measureControls(line, controls);
}

// A page line's slot.
using PageColumns = std::array<char, PageLine::slotSize>;

// Writes the first pageWidth columns of a line, its tabs as blanks, into out, which holds
// blanks, given the line's first tab, which lies within them; gives their size, and sets used to
// the number of the line's bytes they hold.
std::size_t pageColumnsFrom(std::string_view line, std::size_t tab, PageColumns& out,
                            std::size_t& used);

}  // namespace quadrix
