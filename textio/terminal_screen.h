// The screen model drawn on the process's terminal in frames.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/clock.h"
#include "host/console_terminal.h"
#include "textio/screen.h"
#include "textio/screen_model.h"

namespace textio {

class TerminalScreen final : public Screen {
 public:
  TerminalScreen(int rows, int width, int startRow, int startColumn, bool utf8,
                 host::ConsoleTerminal& terminal, int rowOffset = 0,
                 host::Clock& clock = host::systemClock());

  void putByte(unsigned char byte) override;
  void putText(std::string_view text) override;
  void putDirect(std::string_view bytes) override;
  int cursorColumn() const override { return model_.cursorColumn(); }
  int width() const override { return model_.width(); }
  void cursorToColumnOne() override { model_.cursorToColumnOne(); }
  void refresh() override;
  void restore() override;

  const ScreenModel& model() const { return model_; }

 private:
  void keepScrollbackBounded() {
    if (model_.scrolledOut().size() >= scrollBatch_) drawFrame();
  }

  // Renders what changed and queues it for the terminal, without waiting for it.
  // Out of line: the item paths that may call it stay small.
  [[gnu::noinline]] void drawFrame();
  // After a continue (whole), or while in the background: whether the frame may be drawn,
  // and whether it is drawn whole.
  bool mayDraw(bool& whole);
  // Takes the terminal's size after a resize or a stop: the next frame draws it whole.
  void followTerminalSize();

  ScreenModel model_;
  bool utf8_;
  host::ConsoleTerminal& terminal_;
  // Asks the terminal where its cursor is (1-based row and column).
  std::function<bool(int&, int&)> askCursor_;
  FrameRenderer renderer_;
  std::string frame_;
  std::unique_ptr<host::ScreenOutput> output_;
  std::size_t scrollBatch_;
  bool away_;               // in the background: each frame looks whether it is back
  bool takesKeys_ = false;  // the run has the terminal's keys too
  std::function<void()> onRestore_;
  friend class TerminalConsole;
};

}  // namespace textio
