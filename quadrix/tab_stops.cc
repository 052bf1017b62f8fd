#include "quadrix/tab_stops.h"

#include <algorithm>
#include <cstring>

namespace quadrix {

namespace {

std::size_t nextStop(std::size_t column) {
  return (column / tabWidth + 1) * tabWidth;
}

// Where the next tab at or after from lies in line, or its end. Listing lines hold a few runs
// of text between tabs, so they are gone through a run at a time.
std::size_t tabOrEnd(std::string_view line, std::size_t from) {
  const void* tab = std::memchr(line.data() + from, '\t', line.size() - from);
  return tab == nullptr ? line.size()
                        : static_cast<std::size_t>(static_cast<const char*>(tab) - line.data());
}

}  // namespace

std::int32_t columnsFrom(std::string_view line, std::size_t tab) {
  std::size_t column = tab;
  while (tab < line.size()) {
    column = nextStop(column);
    std::size_t next = tabOrEnd(line, tab + 1);
    column += next - (tab + 1);
    tab = next;
  }
  return static_cast<std::int32_t>(column);
}

std::string_view pageColumnsFrom(std::string_view line, std::size_t tab, PageColumns& out) {
  constexpr std::size_t width = pageWidth;
  std::memcpy(out.data(), line.data(), tab);
  std::size_t column = tab;
  while (tab < line.size() && column < width) {
    std::size_t stop = std::min(nextStop(column), width);
    std::memset(out.data() + column, ' ', stop - column);
    column = stop;
    std::size_t next = tabOrEnd(line, tab + 1);
    std::size_t run = std::min(next - (tab + 1), width - column);
    std::memcpy(out.data() + column, line.data() + tab + 1, run);
    column += run;
    tab = next;
  }
  return {out.data(), column};
}

}  // namespace quadrix
