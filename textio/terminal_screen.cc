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
      scrollBatch_(static_cast<std::size_t>(std::max(4 * rows, 1024))),
      away_(terminal.inBackground()) {}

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
  bool whole = terminal_.takeContinued();
  if ((whole || away_) && !mayDraw(whole)) {
    // The frame is made all the same, so that the model's changes do not pile up, and dropped.
    renderer_.render(model_, frame_);
    frame_.clear();
    return;
  }
  if (terminal_.takeResized()) whole = true;
  if (whole) {
    followTerminalSize();
  } else if (!model_.changed()) {
    return;
  }
  renderer_.render(model_, frame_);
  output_->write(frame_);
  frame_.clear();
}

bool TerminalScreen::mayDraw(bool& whole) {
  if (terminal_.inBackground()) {
    away_ = true;
    // Never suspended (started in the background): it draws as any background program does.
    whole = false;
    if (!terminal_.screenHeld()) return true;
    // Suspended and continued in the background: the shell's lines stay. With the keys too it
    // stops again at once, as a full-screen program that takes the terminal's modes does.
    if (takesKeys_) terminal_.stopForModes();
    return false;
  }
  // The foreground's again, continued or brought there running: what waits was made for a
  // screen that shows something else now.
  whole = true;
  away_ = false;
  output_->discard();
  terminal_.releaseScreen();
  return true;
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
