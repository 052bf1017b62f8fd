#include "quadrix/tab_stops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <variant>

namespace quadrix {
namespace {

// The first 79 columns, and how many of the line's bytes they hold.
std::pair<std::string, std::size_t> expanded(std::string_view line) {
  std::size_t tab = firstTabFrom(line, 0);
  if (tab == std::string_view::npos || tab >= pageWidth) {
    return {std::string(line.substr(0, pageWidth)), std::min(line.size(), std::size_t{pageWidth})};
  }
  PageColumns columns;
  columns.fill(' ');
  std::size_t used = 0;
  std::size_t size = pageColumnsFrom(line, tab, columns, used);
  std::string text(columns.data(), size);
  // The slot is blank after the text.
  EXPECT_EQ(std::string(columns.data() + size, columns.size() - size),
            std::string(columns.size() - size, ' '));
  return {text, used};
}

// Pieces joined; n blanks stand as an integer.
std::string line(std::initializer_list<std::variant<std::string_view, int>> pieces) {
  std::string out;
  for (const auto& piece : pieces) {
    if (const int* n = std::get_if<int>(&piece)) {
      out.append(static_cast<std::size_t>(*n), ' ');
    } else {
      out.append(std::get<std::string_view>(piece));
    }
  }
  return out;
}

TEST(TabStops, TabsReachTheNextEighthColumn) {
  struct Case {
    std::string line;
    std::string page;  // the first 79 columns
    std::int32_t columns;
    std::size_t used;  // bytes of the line within them
    bool formFeed = false;
  };
  const std::string x72(72, 'x');
  const std::string y79(79, 'y');
  const std::string b100(100, 'b');
  // For a, a tab and 100 b's, the tab leads from column 1 to 8 and 71 b's fill the page to 79: 1 +
  // 1 + 71 = 73 bytes used, while the whole line measures 8 + 100 = 108.
  const Case cases[] = {
      {"\t", line({8}), 8, 1},
      {"a\tb", line({"a", 7, "b"}), 9, 3},
      {"1234567\tb", "1234567 b", 9, 9},
      {"12345678\tb", line({"12345678", 8, "b"}), 17, 10},
      {"\t\tx", line({16, "x"}), 17, 3},
      {"\f\tx", line({"\f", 7, "x"}), 9, 3, true},  // a form feed takes a column
      {line({x72, "\t"}), line({x72, 7}), 80, 73},  // crosses column 79
      {line({x72, "\tz\f"}), line({x72, 7}), 82, 73, true},
      {line({y79, "\tz"}), y79, 81, 79},  // past column 79
      {line({"a\t", b100}), line({"a", 7, std::string_view(b100).substr(0, 71)}), 108, 73},
      {line({"a\t", b100.substr(0, 70), "\t\f"}), line({"a", 7, b100.substr(0, 70), 1}), 81, 73,
       true},
      {std::string(9, '\t'), line({72}), 72, 9},
      {std::string(10, '\t'), line({79}), 80, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expanded(c.line), std::make_pair(c.page, c.used)) << c.line;
    LineMeasure measure = measureLine(c.line);
    EXPECT_EQ(measure.columns, c.columns) << c.line;
    EXPECT_EQ(measure.holdsFormFeed, c.formFeed) << c.line;
  }
}

TEST(TabStops, LinesWithoutTabsAreMeasuredByTheirLength) {
  for (std::string_view text : {"", "a", "\f", "no tab here, \f but a form feed"}) {
    std::string line(text);
    LineMeasure measure = measureLine(line);
    EXPECT_EQ(measure.columns, static_cast<std::int32_t>(line.size())) << line;
    EXPECT_EQ(measure.holdsFormFeed, line.find('\f') != std::string::npos) << line;
  }
  EXPECT_EQ(measureLine(std::string(32767, 'a')).columns, 32767);
}

TEST(TabStops, ALineOfTabsTakesEightColumnsEach) {
  std::string tabs(32767, '\t');
  EXPECT_EQ(measureLine(tabs).columns, 8 * 32767);
  // Nine tabs reach column 72; the tenth is cut from 80 to 79 and ends the loop, so ten bytes are
  // used.
  EXPECT_EQ(expanded(tabs), std::make_pair(std::string(pageWidth, ' '), std::size_t{10}));
}

// Where the reader's map puts a line's control bytes.
textio::LineControls controlsOf(std::string_view line) {
  textio::LineControls controls;
  controls.known = true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) < 0x20)
      controls.bits[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  return controls;
}

// The measure from the map against the scan of the line: tabs, form feeds and other control
// bytes at every place of lines up to 128 bytes, in both words of the map.
TEST(TabStops, TheMeasureFromTheMapIsTheScansOne) {
  for (std::size_t size = 0; size <= 128; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      for (std::string_view codes : {"\t", "\f", "\x01", "\t\t", "\f\t", "\t\x10\t"}) {
        std::string line(size, 'a');
        for (std::size_t k = 0; k < codes.size() && at + 7 * k < size; ++k) {
          line[at + 7 * k] = codes[k];
        }
        LineMeasure scanned = measureLine(line);
        LineMeasure mapped = measureLine(line, controlsOf(line));
        ASSERT_EQ(mapped.columns, scanned.columns) << size << " " << at;
        ASSERT_EQ(mapped.holdsFormFeed, scanned.holdsFormFeed) << size << " " << at;
      }
    }
  }
}

}  // namespace
}  // namespace quadrix
