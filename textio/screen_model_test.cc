#include "textio/screen_model.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace textio {
namespace {

// The screen as text: one string per row, unknown cells as '#'.
std::vector<std::string> rows(const ScreenModel& m) {
  std::vector<std::string> out;
  for (int r = 1; r <= m.rows(); ++r) {
    std::string line;
    for (Cell c : m.row(r)) line.push_back(c == unknownCell ? '#' : static_cast<char>(c));
    out.push_back(line);
  }
  return out;
}

void put(ScreenModel& m, std::string_view bytes) {
  for (char c : bytes) m.putByte(static_cast<unsigned char>(c));
}

std::string asText(const Row& row) {
  std::string s;
  for (Cell c : row) s.push_back(c == unknownCell ? '#' : static_cast<char>(c));
  return s;
}

TEST(ScreenModel, ByteRules) {
  // A 4-row, 10-column screen: the window is rows 1 to 3, row 4 lies outside it.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> screen;
    int row, column;
  } cases[] = {
      {"a full row and a line end leave no empty row",
       "0123456789\r",
       {"0123456789", "          ", "          ", "          "},
       2,
       1},
      {"a full row leaves the wrap pending",
       "0123456789",
       {"0123456789", "          ", "          ", "          "},
       1,
       11},
      {"width + 1 puts the last character on the next row",
       "0123456789X",
       {"0123456789", "X         ", "          ", "          "},
       2,
       2},
      {"tab goes to the next stop, wrapping to the next row",
       "A\tB\t",
       {"A       B ", "          ", "          ", "          "},
       2,
       9},
      {"tab at a stop still moves",
       "01234567\tZ",
       {"01234567  ", "        Z ", "          ", "          "},
       2,
       10},
      {"LF and CR both start a new line",
       "A\nB\rC",
       {"A         ", "B         ", "C         ", "          "},
       3,
       2},
      {"the window scrolls at its bottom; the last row stays",
       "1\r2\r3\r4",
       {"2         ", "3         ", "4         ", "          "},
       3,
       2},
      {"VT goes to the window's top",
       "A\rB\x0bZ",
       {"Z         ", "B         ", "          ", "          "},
       1,
       2},
      {"FF clears the window",
       "A\rB\x0cZ",
       {"Z         ", "          ", "          ", "          "},
       1,
       2},
      {"right from the last column goes to the next row",
       "012345678\x1cX",
       {"012345678 ", "X         ", "          ", "          "},
       2,
       2},
      {"right stays on the window's last cell",
       "\r\r012345678\x1cX",
       {"          ", "          ", "012345678X", "          "},
       3,
       11},
      {"left from column 1 goes to the row above",
       "A\r\x1dX",
       {"A        X", "          ", "          ", "          "},
       1,
       11},
      {"left stays at the window's first cell",
       "\x1dX",
       {"X         ", "          ", "          ", "          "},
       1,
       2},
      {"up and down stop at the window's edges",
       "\x1e\x1e"
       "A\x1f\x1f\x1f\x1f\x1f"
       "B",
       {"A         ", "          ", " B        ", "          "},
       3,
       3},
      {"control bytes without a rule are display characters",
       std::string("\x01\x08\x1b\x7f\x00", 5),
       {std::string("\x01\x08\x1b\x7f\x00     ", 10), "          ", "          ", "          "},
       1,
       6},
      {"BEL shows nothing", "A\aB", {"AB        ", "          ", "          ", "          "}, 1, 3},
  };
  for (const Case& c : cases) {
    ScreenModel m(4, 10, 1, 1);
    put(m, c.bytes);
    EXPECT_EQ(rows(m), c.screen) << c.name;
    EXPECT_EQ(m.cursorRow(), c.row) << c.name;
    EXPECT_EQ(m.cursorColumn(), c.column) << c.name;
  }
}

TEST(ScreenModel, ScrolledOutRowsAreKeptInOrder) {
  ScreenModel m(4, 10, 1, 1);
  put(m, "one\rtwo\rthree\rfour\rfive");
  ASSERT_EQ(m.scrolledOut().size(), 2u);
  EXPECT_EQ(asText(m.scrolledOut()[0]), "one       ");
  EXPECT_EQ(asText(m.scrolledOut()[1]), "two       ");
  EXPECT_EQ(m.bells(), 0);
  m.putByte(7);
  EXPECT_EQ(m.bells(), 1);
  m.clearChanges();
  EXPECT_TRUE(m.scrolledOut().empty());
  EXPECT_FALSE(m.changed());
}

TEST(ScreenModel, StartOnTheLastRow) {
  // The shell left the cursor on the last row; what lies before it is the user's.
  ScreenModel m(4, 10, 4, 1);
  EXPECT_EQ(rows(m),
            (std::vector<std::string>{"##########", "##########", "##########", "          "}));
  put(m, "A");
  EXPECT_EQ(rows(m),
            (std::vector<std::string>{"##########", "##########", "A         ", "          "}));
  EXPECT_EQ(m.cursorRow(), 3);
  // A line end on the last row scrolls once, not twice.
  ScreenModel n(4, 10, 4, 1);
  put(n, "\rB");
  EXPECT_EQ(rows(n),
            (std::vector<std::string>{"##########", "##########", "B         ", "          "}));
  // A status rewrite from the last row.
  ScreenModel s(4, 10, 4, 1);
  s.cursorToColumnOne();
  put(s, "S 1");
  s.cursorToColumnOne();
  put(s, "S 22");
  EXPECT_EQ(rows(s)[2], "S 22      ");
  EXPECT_EQ(s.cursorRow(), 3);
}

TEST(ScreenModel, ResizeKeepsTheLinesWhereTheTerminalShowsThem) {
  struct Case {
    const char* name;
    int rows, width;
    std::string bytes;
    bool drawn;  // a frame showed the bytes before the resize
    int newRows, newWidth, shownCursorRow, terminalCursorRow;
    std::vector<std::string> gone, screen;
    int row;
  } cases[] = {
      // The terminal pushed its top rows into its scrollback and kept the cursor's.
      {"shrink", 6, 4, "a\rb\rc\rd\r", true, 4, 4, 5, 3, {}, {"c   ", "d   ", "    ", "    "}, 3},
      // The terminal brought three lines of its own back above the ones drawn.
      {"grow",
       4,
       4,
       "x\ry\r",
       true,
       8,
       4,
       3,
       6,
       {},
       {"####", "####", "####", "x   ", "y   ", "    ", "    ", "    "},
       6},
      // Lines that left the window before any frame still go to the scrollback, cut to the
      // new width.
      {"undrawn lines",
       4,
       6,
       "11111\r22\r3\r4\r5\r",
       false,
       4,
       3,
       1,
       1,
       {"111", "22 ", "3  "},
       {"4  ", "5  ", "   ", "   "},
       3},
      // Too few rows for the lines the terminal kept: the cursor's line stays in the window
      // with the nearest above it, the one above those scrolls out.
      {"cursor kept", 6, 2, "a\rb\rc\rd\re", true, 3, 2, 5, 3, {"c "}, {"d ", "e ", "  "}, 2},
  };
  for (const Case& c : cases) {
    ScreenModel m(c.rows, c.width, 1, 1);
    put(m, c.bytes);
    if (c.drawn) m.clearChanges();
    m.resize(c.newRows, c.newWidth, c.shownCursorRow, c.terminalCursorRow);
    std::vector<std::string> gone;
    for (const Row& row : m.scrolledOut()) gone.push_back(asText(row));
    EXPECT_EQ(gone, c.gone) << c.name;
    EXPECT_EQ(rows(m), c.screen) << c.name;
    EXPECT_EQ(m.cursorRow(), c.row) << c.name;
    EXPECT_EQ(m.width(), c.newWidth) << c.name;
  }
}

TEST(ScreenModel, CursorToColumnOneOverwritesInPlace) {
  ScreenModel m(4, 10, 1, 1);
  put(m, "Reading 12");
  m.cursorToColumnOne();
  put(m, "Read 3");
  EXPECT_EQ(rows(m)[0], "Read 3g 12");
  EXPECT_EQ(m.cursorColumn(), 7);
}

TEST(ScreenModel, DirectBytes) {
  ScreenModel m(4, 10, 1, 1);
  for (char c : std::string_view("AB\nC\rD\a")) m.putDirect(static_cast<unsigned char>(c));
  EXPECT_EQ(rows(m)[0], "AB        ");
  EXPECT_EQ(rows(m)[1], "D C       ");  // LF keeps the column, CR goes back to column 1
  EXPECT_EQ(m.bells(), 1);
}

TEST(ScreenModel, TextBlockMatchesBytes) {
  const std::string texts[] = {
      "abcdefghijklmnopqrstuvwxyz0123456789",
      // Control bytes inside and at the ends of runs longer and shorter than 16 bytes.
      "\tabc\r\ndefghijklmnopqrstu\x0c"
      "vwxyz\x1b\x7f\xff\x1f",
      "0123456789abcdef\x01"
      "0123456789abcdefghij\x0b\x1c\x1d\x1e\x1f!\a",
      // Texts shorter than 16 bytes, as the status line writes them.
      "Reading record ",
      " 1234567 ",
      "ab\rcd\ae",
      "xyz\x1f",
      "\x1b",
  };
  for (const std::string& text : texts) {
    for (int width : {10, 40}) {
      ScreenModel a(4, width, 4, 3), b(4, width, 4, 3);
      a.putText(text);
      put(b, text);
      EXPECT_EQ(rows(a), rows(b)) << width << " " << text;
      // Over a row already written, the cells past the text keep what they held.
      for (ScreenModel* model : {&a, &b}) {
        model->cursorToColumnOne();
        put(*model, std::string(static_cast<std::size_t>(width - 1), '#'));
        model->cursorToColumnOne();
      }
      a.putText(text);
      put(b, text);
      EXPECT_EQ(rows(a), rows(b)) << width << " " << text;
      EXPECT_EQ(a.cursorRow(), b.cursorRow());
      EXPECT_EQ(a.cursorColumn(), b.cursorColumn());
      EXPECT_EQ(a.scrolledOut().size(), b.scrolledOut().size());
      EXPECT_EQ(a.bells(), b.bells());
    }
  }
}

TEST(Glyphs, CodePage437) {
  EXPECT_EQ(cp437Glyph(0x01), "☺");
  EXPECT_EQ(cp437Glyph(0x1B), "←");
  EXPECT_EQ(cp437Glyph('A'), "A");
  EXPECT_EQ(cp437Glyph(0x7F), "⌂");
  EXPECT_EQ(cp437Glyph(0x82), "é");
  EXPECT_EQ(cp437Glyph(0xC9), "╔");
  EXPECT_EQ(cp437Glyph(0xFE), "■");
  EXPECT_EQ(cp437Glyph(0xFF), " ");
  for (int b = 0; b < 256; ++b) {
    std::string_view g = cp437Glyph(static_cast<unsigned char>(b));
    EXPECT_FALSE(g.empty()) << b;
    for (char c : g) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << b;  // never a control
  }
  EXPECT_EQ(cp437Byte(U'é'), 0x82);
  EXPECT_EQ(cp437Byte(U'☺'), 0x01);
  EXPECT_EQ(cp437Byte(U'€'), -1);
}

// A small terminal: absolute moves, erase to the end of the line, CR, the index that scrolls
// the whole screen into a scrollback, UTF-8 text. Enough to replay what the renderer sends.
struct Terminal {
  int rows, width;
  std::vector<std::vector<std::string>> cells;
  std::vector<std::vector<std::string>> scrollback;
  int row = 0, column = 0;
  int bells = 0;

  Terminal(int r, int w) : rows(r), width(w), cells(r, std::vector<std::string>(w, "#")) {}

  void feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b && bytes[i + 1] == 'D') {
        if (row == rows - 1) {
          scrollback.push_back(cells[0]);
          cells.erase(cells.begin());
          cells.emplace_back(width, " ");
        } else {
          ++row;
        }
        i += 2;
      } else if (b == 0x1b) {
        ASSERT_EQ(bytes[i + 1], '[');
        std::size_t j = i + 2;
        while (!std::isalpha(static_cast<unsigned char>(bytes[j]))) ++j;
        std::string params = bytes.substr(i + 2, j - i - 2);
        if (bytes[j] == 'H') {
          int r = 1, c = 1;
          ASSERT_EQ(std::sscanf(params.c_str(), "%d;%d", &r, &c), 2);
          row = r - 1;
          column = c - 1;
        } else if (bytes[j] == 'K') {
          for (int c = column; c < width; ++c) cells[row][c] = " ";
        } else {
          ADD_FAILURE() << "unexpected sequence " << params << bytes[j];
        }
        i = j + 1;
      } else if (b == '\r') {
        column = 0;
        ++i;
      } else if (b == '\a') {
        ++bells;
        ++i;
      } else {
        ASSERT_GE(b, 0x20) << "a control byte reached the terminal";
        std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        ASSERT_LT(column, width);
        cells[row][column++] = bytes.substr(i, n);
        i += n;
      }
    }
  }
};

std::string glyphOf(Cell c) {
  return c == unknownCell ? "#" : std::string(cp437Glyph(static_cast<unsigned char>(c)));
}

// Random console output, drawn in frames at random moments, ends with the terminal showing
// the model and its scrollback holding every line that left the window, in order.
TEST(FrameRenderer, TerminalEndsUpShowingTheModel) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    const int height = 3 + round % 5, width = 5 + round % 13;
    // Every other round the terminal is taller than the model, which takes its bottom rows.
    const int offset = round % 2 == 0 ? 0 : 2;
    ScreenModel model(height, width, 1 + round % height, 1);
    FrameRenderer renderer(model, true, offset);
    Terminal term(height + offset, width);
    // Below the start the terminal is blank, as the shell leaves it.
    for (int r = 1; r <= height; ++r) {
      for (int c = 1; c <= width; ++c) {
        term.cells[r + offset - 1][c - 1] = glyphOf(model.cell(r, c));
      }
    }
    std::vector<std::vector<std::string>> expectedScrollback(
        offset, std::vector<std::string>(width, "#"));  // the rows above the model go first
    std::string frame;
    for (int step = 0; step < 400; ++step) {
      int pick = static_cast<int>(random() % 100);
      if (pick < 70) {
        model.putByte(static_cast<unsigned char>('a' + random() % 26));
      } else if (pick < 80) {
        model.putByte('\r');
      } else if (pick < 83) {
        model.cursorToColumnOne();
      } else if (pick < 95) {
        static const unsigned char special[] = {9, 11, 12, 28, 29, 30, 31, 7, 0, 1, 27, 200};
        model.putByte(special[random() % sizeof special]);
      } else {
        for (const Row& gone : model.scrolledOut()) {
          std::vector<std::string> line;
          for (Cell c : gone) line.push_back(glyphOf(c));
          expectedScrollback.push_back(line);
        }
        frame.clear();
        renderer.render(model, frame);
        term.feed(frame);
      }
    }
    for (const Row& gone : model.scrolledOut()) {
      std::vector<std::string> line;
      for (Cell c : gone) line.push_back(glyphOf(c));
      expectedScrollback.push_back(line);
    }
    frame.clear();
    renderer.render(model, frame);
    term.feed(frame);
    for (int r = 1; r <= height; ++r) {
      for (int c = 1; c <= width; ++c) {
        ASSERT_EQ(term.cells[r + offset - 1][c - 1], glyphOf(model.cell(r, c)))
            << "round " << round << " row " << r << " column " << c;
      }
    }
    // The rows above a shorter model are the last of the tape that left it.
    std::vector<std::vector<std::string>> left = term.scrollback;
    left.insert(left.end(), term.cells.begin(), term.cells.begin() + offset);
    ASSERT_EQ(left.size(), expectedScrollback.size()) << "round " << round;
    for (std::size_t i = 0; i < expectedScrollback.size(); ++i) {
      ASSERT_EQ(left[i], expectedScrollback[i]) << "round " << round << " line " << i;
    }
    EXPECT_EQ(term.row + 1, model.cursorRow() + offset);
    EXPECT_EQ(term.column + 1, std::min(model.cursorColumn(), width));
  }
}

TEST(FrameRenderer, StatusRewritesCostOneRowPerFrame) {
  ScreenModel model(25, 80, 25, 1);
  FrameRenderer renderer(model, true);
  std::string frame;
  renderer.render(model, frame);
  for (int i = 0; i < 100000; ++i) {
    model.cursorToColumnOne();
    model.putText("Reading record " + std::to_string(i));
  }
  frame.clear();
  renderer.render(model, frame);
  EXPECT_LT(frame.size(), 80u);
  EXPECT_NE(frame.find("Reading record 99999"), std::string::npos);
  // Nothing changed: nothing to send.
  frame.clear();
  renderer.render(model, frame);
  EXPECT_EQ(frame, "");
}

TEST(FrameRenderer, InvalidateDrawsEveryWrittenCellAgain) {
  ScreenModel model(3, 10, 2, 1);
  FrameRenderer renderer(model, true);
  model.putText("kept");
  std::string frame;
  renderer.render(model, frame);
  frame.clear();
  renderer.invalidate();
  renderer.render(model, frame);
  EXPECT_NE(frame.find("kept"), std::string::npos) << frame;
  EXPECT_EQ(frame.find("\x1b[1;"), std::string::npos) << "row 1 is the user's, never drawn";
}

TEST(FrameRenderer, GlyphsInsideLongRuns) {
  // Runs of printable ASCII longer than 16 cells broken by glyphs, DEL among them.
  const std::string text =
      "0123456789abcdefghi~\x7f"
      "0123456789ABCDEFG\x82"
      "0123456789abcdefg\x01"
      "0123456789abcdefg";
  for (bool utf8 : {true, false}) {
    ScreenModel model(3, 80, 2, 2);
    FrameRenderer renderer(model, utf8);
    model.putText(text);
    std::string frame;
    renderer.render(model, frame);
    const std::string want =
        utf8 ? "0123456789abcdefghi~⌂0123456789ABCDEFGé0123456789abcdefg☺0123456789abcdefg"
             : "0123456789abcdefghi~?0123456789ABCDEFG?0123456789abcdefg?0123456789abcdefg";
    EXPECT_NE(frame.find(want), std::string::npos) << frame;
  }
}

TEST(FrameRenderer, NoGlyphsWithoutUtf8) {
  ScreenModel model(3, 10, 1, 1);
  FrameRenderer renderer(model, false);
  model.putText("A");
  for (int b : {1, 27, 200, 0}) model.putByte(static_cast<unsigned char>(b));
  std::string frame;
  renderer.render(model, frame);
  EXPECT_NE(frame.find("A??? "), std::string::npos) << frame;
}

}  // namespace
}  // namespace textio
