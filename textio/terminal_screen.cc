#include "textio/terminal_screen.h"

#include <algorithm>

namespace textio {

TerminalScreen::TerminalScreen(int rows, int width, int startRow, int startColumn, bool utf8,
                               host::ConsoleTerminal& terminal, int rowOffset, host::Clock& clock)
    : model_(rows, width, startRow, startColumn),
      utf8_(utf8),
      terminal_(terminal),
      renderer_(model_, utf8, rowOffset),
      output_(terminal.openScreen(clock)),
      // Lines scrolled out wait for the next frame; this many force one, so memory stays
      // bounded when a program streams lines to the screen.
      scrollBatch_(static_cast<std::size_t>(std::max(4 * rows, 1024))) {}

void TerminalScreen::putByte(unsigned char byte) {
  model_.putByte(byte);
  keepScrollbackBounded();
}

void TerminalScreen::putText(std::string_view text) {
  model_.putText(text);
  keepScrollbackBounded();
}

void TerminalScreen::putDirect(std::string_view bytes) {
  for (char c : bytes) model_.putDirect(static_cast<unsigned char>(c));
  keepScrollbackBounded();
}

void TerminalScreen::drawFrame() {
  const bool continued = terminal_.takeContinued();
  const bool resized = terminal_.takeResized();
  // What waits was made for the screen before the stop; the shell has written since.
  if (continued) output_->discard();
  if (continued || resized) {
    followTerminalSize();
  } else if (!model_.changed()) {
    return;
  }
  renderer_.render(model_, frame_);
  output_->write(frame_);
  frame_.clear();
}

void TerminalScreen::followTerminalSize() {
  host::TerminalSize size = terminal_.screenSize();
  int rows = std::clamp(size.rows, 2, 255);
  int width = std::clamp(size.columns, 1, 255);
  int offset = std::max(size.rows - rows, 0);
  // A resize while the program was stopped sent its signal to the shell: a continue looks too.
  if (rows != model_.rows() || width != model_.width() || offset != renderer_.rowOffset()) {
    // The frames made for the old size are out before the terminal is asked where they left
    // its cursor.
    output_->drain();
    int shown = renderer_.shownCursorRow();
    int row = 0, column = 0;
    int terminalRow = askCursor_ && askCursor_(row, column) ? row - offset : std::min(shown, rows);
    model_.resize(rows, width, shown, terminalRow);
    renderer_ = FrameRenderer(model_, utf8_, offset);
    scrollBatch_ = static_cast<std::size_t>(std::max(4 * rows, 1024));
  }
  renderer_.invalidate();
}

void TerminalScreen::refresh() {
  drawFrame();
  output_->drain();
}

namespace {

bool blankRow(const Row& row) {
  return std::all_of(row.begin(), row.end(), [](Cell c) { return c == blankCell; });
}

}  // namespace

void TerminalScreen::restore() {
  refresh();
  // The shell's prompt starts on a line of its own; the model itself is left as it is.
  if (model_.cursorColumn() != 1 || !blankRow(model_.row(model_.cursorRow()))) {
    output_->write("\r\n");
    output_->drain();
  }
  output_->stop();
  if (onRestore_) onRestore_();
}

}  // namespace textio
