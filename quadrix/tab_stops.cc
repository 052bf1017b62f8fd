#include "quadrix/tab_stops.h"

#include <algorithm>
#include <cstring>

namespace quadrix {

namespace {

std::size_t nextStop(std::size_t column) { return (column / tabWidth + 1) * tabWidth; }

}  // namespace

std::int32_t columnsFrom(std::string_view line, std::size_t tab) {
  std::size_t column = tab;
  for (std::size_t i = tab; i < line.size(); ++i) {
    column = line[i] == '\t' ? nextStop(column) : column + 1;
  }
  return static_cast<std::int32_t>(column);
}

std::string_view pageColumnsFrom(std::string_view line, std::size_t tab, PageColumns& out) {
  constexpr std::size_t width = pageWidth;
  std::memcpy(out.data(), line.data(), tab);
  std::size_t column = tab;
  for (std::size_t i = tab; i < line.size() && column < width; ++i) {
    if (line[i] == '\t') {
      std::size_t stop = std::min(nextStop(column), width);
      std::memset(out.data() + column, ' ', stop - column);
      column = stop;
    } else {
      out[column++] = line[i];
    }
  }
  return {out.data(), column};
}

}  // namespace quadrix
