#include "quadrix/tab_stops.h"

#include <algorithm>
#include <bit>

namespace quadrix {

namespace {

std::size_t nextStop(std::size_t column) {
  return (column / tabWidth + 1) * tabWidth;
}

// Where the next tab at or after from lies in line, or its end. Listing lines hold a few runs
// of text between tabs, so they are gone through a run at a time.
std::size_t tabOrEnd(std::string_view line, std::size_t from) {
  return std::min(firstTabFrom(line, from), line.size());
}

}  // namespace

// From each form feed or tab on to the next.
LineMeasure measureFrom(std::string_view line, std::size_t at) {
  LineMeasure measure;
  std::size_t column = at;
  while (at != line.size()) {
    if (line[at] == '\t') {
      column = nextStop(column);
    } else {
      measure.holdsFormFeed = true;
      ++column;
    }
    ++at;
    std::size_t next =
        at + textio::scan::findAny(line.data() + at, line.size() - at, formFeedOrTab);
    column += next - at;
    at = next;
  }
  measure.columns = static_cast<std::int32_t>(column);
  return measure;
}

// From each control byte to the next: every other byte takes one column.
LineMeasure measureControls(std::string_view line, const textio::LineControls& controls) {
  LineMeasure measure;
  std::size_t column = 0;
  std::size_t at = 0;  // the byte after the last control byte
  for (std::size_t word = 0; word < 2; ++word) {
    for (std::uint64_t bits = controls.bits[word]; bits != 0; bits &= bits - 1) {
      const std::size_t i = 64 * word + static_cast<std::size_t>(std::countr_zero(bits));
      column += i - at;
      at = i + 1;
      if (line[i] == '\t') {
        column = nextStop(column);
      } else {
        if (line[i] == '\f') measure.holdsFormFeed = true;
        ++column;
      }
    }
  }
  measure.columns = static_cast<std::int32_t>(column + line.size() - at);
  return measure;
}

// Only the text is written: the blanks a tab stands for are there already.
std::size_t pageColumnsFrom(std::string_view line, std::size_t tab, PageColumns& out,
                            std::size_t& used) {
  constexpr std::size_t width = pageWidth;
  textio::scan::copyBytes(line.data(), tab, out.data());
  std::size_t column = tab;
  std::size_t at = tab;  // at a tab
  while (at < line.size()) {
    column = std::min(nextStop(column), width);
    ++at;
    std::size_t run = std::min(tabOrEnd(line, at) - at, width - column);
    textio::scan::copyBytes(line.data() + at, run, out.data() + column);
    column += run;
    at += run;
    if (column == width) break;
  }
  used = at;
  return column;
}

}  // namespace quadrix
