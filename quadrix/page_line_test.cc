#include "quadrix/page_line.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/guarded_page.h"

namespace quadrix {
namespace {

bool holdsACode(const PageLine& line) {
  return line.text().find_first_of("\x10\f\t") != std::string_view::npos;
}

// A line of every length is stored with blanks after it, from every place before the end of a
// page followed by an unreadable one (a read past the line's page would fault) and with bytes
// after it that are neither blanks nor text (they must not be taken in).
TEST(PageLine, StoresEveryLengthWithBlanksAfterIt) {
  testing_support::GuardedPage page('\x10');
  PageLine line;
  for (std::size_t gap : {std::size_t{0}, std::size_t{1}, std::size_t{50}, std::size_t{200}}) {
    for (std::size_t size = 0; size <= pageWidth; ++size) {
      std::string text;
      for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('!' + i % 90);
      char* at = page.place(text, gap);
      line.assign(std::string_view(at, size));
      EXPECT_EQ(line.text(), text) << size << " " << gap;
      EXPECT_EQ(std::string(line.slot(), PageLine::slotSize),
                text + std::string(PageLine::slotSize - size, ' '))
          << size << " " << gap;
      EXPECT_FALSE(holdsACode(line)) << size << " " << gap;
    }
  }
}

TEST(PageLine, BlanksAByteAnywhereInTheText) {
  PageLine line;
  for (std::size_t size = 1; size <= pageWidth; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      for (char code : {'\f', '\x10', '\t'}) {
        std::string text(size, 'a');
        text[at] = code;
        line.assign(text);
        EXPECT_TRUE(holdsACode(line)) << size << " " << at;
        line.blankAt(at);
        text[at] = ' ';
        EXPECT_EQ(line.text(), text);
        EXPECT_FALSE(holdsACode(line)) << size << " " << at;
      }
    }
  }
  line.clear();
  EXPECT_EQ(line.text(), "");
  EXPECT_EQ(std::string(line.slot(), PageLine::slotSize), std::string(PageLine::slotSize, ' '));
}

}  // namespace
}  // namespace quadrix
