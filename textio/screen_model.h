// The text screen as the console rules see it, kept apart from any terminal: a grid of display
// characters, the scrolling window above the last row, and the cursor with its pending wrap.
// FrameRenderer turns changes of the model into ANSI sequences for a real terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace textio {

// A byte code 0-255, or unknownCell where the terminal still shows what was there before the
// run (the user's earlier lines): nothing is drawn over it until the program writes there.
using Cell = std::uint16_t;
inline constexpr Cell unknownCell = 0x100;
inline constexpr Cell blankCell = ' ';
using Row = std::vector<Cell>;

class ScreenModel {
 public:
  // rows >= 2 and width >= 1; the cursor starts at (startRow, startColumn), 1-based. Cells
  // before the start position are unknown, the rest blank.
  ScreenModel(int rows, int width, int startRow, int startColumn);

  // One byte through the console rules.
  void putByte(unsigned char byte);
  // The same as putByte for each byte.
  void putText(std::string_view text);
  // One byte of a direct write (the reports): CR and LF move the cursor plainly, BEL sounds.
  void putDirect(unsigned char byte);
  void cursorToColumnOne();
  // The terminal took another size, and shows the cursor row of the last frame
  // (shownCursorRow) on terminalCursorRow. The lines keep their place against it; the
  // cursor's line stays in the window with the lines nearest above it, and those that no
  // longer fit wait in scrolledOut. Rows the terminal shows from before are unknown.
  void resize(int rows, int width, int shownCursorRow, int terminalCursorRow);

  int rows() const { return rows_; }
  int width() const { return width_; }
  int windowTop() const { return 1; }
  int windowBottom() const { return rows_ - 1; }
  int cursorRow() const { return row_; }
  // width + 1 while a wrap is pending.
  int cursorColumn() const { return column_; }
  const Row& row(int row) const { return grid_[slot_[static_cast<std::size_t>(row - 1)]]; }
  Cell cell(int row, int column) const {
    return this->row(row)[static_cast<std::size_t>(column - 1)];
  }

  // Rows that left the top of the window since the last clearChanges, oldest first.
  const std::vector<Row>& scrolledOut() const { return scrolledOut_; }
  int bells() const { return bells_; }
  bool rowChanged(int row) const { return changed_[static_cast<std::size_t>(row - 1)] != 0; }
  // Whether anything changed since the last clearChanges (cursor moves included).
  bool changed() const { return anyChange_; }
  void clearChanges();

 private:
  void leaveLastRow();
  void newLine();
  void lineFeed();
  void scrollWindow();
  void show(unsigned char byte);
  Row& rowAt(int row) { return grid_[slot_[static_cast<std::size_t>(row - 1)]]; }
  void touch(int row) {
    changed_[static_cast<std::size_t>(row - 1)] = 1;
    anyChange_ = true;
  }

  int rows_;
  int width_;
  int row_;
  int column_;
  std::vector<Row> grid_;
  // The row of grid_ that shows each screen row: a scroll moves these, not the rows.
  std::vector<std::size_t> slot_;
  std::vector<char> changed_;
  std::vector<Row> scrolledOut_;
  std::vector<Row> spare_;
  int bells_ = 0;
  bool anyChange_ = false;
};

// The terminal side: what the terminal shows, and the bytes that bring it up to the model.
// Lines that leave the window are pushed through the terminal's full-screen scroll, so they
// land in its scrollback in order.
class FrameRenderer {
 public:
  // utf8: draw code page 437 glyphs in UTF-8, else printable ASCII and `?`. rowOffset: the
  // terminal rows above the screen (a terminal taller than the model), so that the model's
  // last row is the terminal's and its line feeds scroll the whole terminal.
  FrameRenderer(const ScreenModel& model, bool utf8, int rowOffset = 0);

  // Appends the frame to out and clears the model's changes.
  void render(ScreenModel& model, std::string& out);
  // The terminal shows something else now (the program was stopped and continued): the next
  // frame draws every cell the program wrote.
  void invalidate();

  // What the terminal is believed to show.
  const Row& shown(int row) const { return shown_[static_cast<std::size_t>(row - 1)]; }
  // The model's cursor row when the last frame was made: where the terminal shows its cursor.
  int shownCursorRow() const { return shownCursorRow_; }
  int rowOffset() const { return rowOffset_; }

 private:
  void drawRow(int row, const Row& want, Row& have, std::string& out);
  void scrollThrough(const ScreenModel& model, std::string& out);
  void moveTo(int row, int column, std::string& out);
  // Unknown cells, only ever met where the program wrote nothing, come out as blanks.
  void glyphs(const Cell* cells, int count, std::string& out) const;

  int rows_;
  int width_;
  bool utf8_;
  int rowOffset_;
  std::vector<Row> shown_;
  bool redrawAll_ = false;
  int termRow_ = 0;  // where the terminal cursor is; 0 when not known
  int shownCursorRow_;
  int termColumn_ = 0;
};

// The code page 437 glyph of a byte as UTF-8 (0 and 255 as blanks).
std::string_view cp437Glyph(unsigned char byte);
// The byte whose glyph is the code point, or -1.
int cp437Byte(char32_t codePoint);

}  // namespace textio
