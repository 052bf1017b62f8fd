#include "textio/terminal_console.h"

#include <algorithm>

#include "host/requests.h"
#include "textio/console.h"

namespace textio {

using namespace std::chrono_literals;

TerminalConsole::~TerminalConsole() {
  stop();
}

void TerminalConsole::start(ConsoleServices& services, host::FileSystem*& files) {
  const bool output = terminal_.screenIsTerminal();
  const bool input = terminal_.keysAreTerminal();
  if (!output && !input) return;
  if (services.clock == nullptr) services.clock = &host::systemClock();
  // The terminal is taken for the whole run only when the program has both its screen and its
  // keys; otherwise they belong to whoever else uses the terminal (a pager, the shell).
  const bool whole = output && input;
  const bool raw = whole && terminal_.enterRawMode();
  std::string typeAhead;
  if (output) startScreen(services, whole, raw, typeAhead);
  if (input) startKeyboard(services, files, whole, typeAhead);
  if (output) terminal_.startReader(whole, 50ms, 50ms, *this);
}

void TerminalConsole::startScreen(ConsoleServices& services, bool whole, bool raw,
                                  std::string& typeAhead) {
  host::TerminalSize size = terminal_.screenSize();
  // The layer's rows and columns are 8-bit: a taller terminal gets the screen in its bottom
  // rows.
  int rows = std::clamp(size.rows, 2, 255);
  int width = std::clamp(size.columns, 1, 255);
  int offset = std::max(size.rows - rows, 0);
  int row = size.rows;
  int column = 1;
  if (raw) {
    terminal_.askCursor(200ms, row, column, typeAhead, *services.clock);
  } else if (!terminal_.keysAreTerminal()) {
    terminal_.askControllingTerminal(200ms, row, column, *services.clock);
  }
  screen_ = std::make_unique<TerminalScreen>(rows, width, std::max(row - offset, 1), column,
                                             terminal_.utf8(), terminal_, offset, *services.clock);
  screen_->onRestore_ = [this] { stop(); };
  screen_->takesKeys_ = whole;
  host::Clock& clock = *services.clock;
  if (whole) {
    // Raw first: after a continue the reader may not have taken the terminal yet, and in its
    // own modes the terminal would echo the answer.
    screen_->askCursor_ = [this](int& r, int& c) {
      return terminal_.enterRawMode() && keyboard_->askCursor(r, c);
    };
  } else {
    screen_->askCursor_ = [this, &clock](int& r, int& c) {
      return terminal_.askControllingTerminal(200ms, r, c, clock);
    };
  }
  services.screen = screen_.get();
}

void TerminalConsole::startKeyboard(ConsoleServices& services, host::FileSystem*& files, bool whole,
                                    const std::string& typeAhead) {
  keyboard_ = std::make_unique<TerminalKeyboard>(terminal_.utf8(), terminal_.controlCharacters(),
                                                 *services.clock, &terminal_, !whole);
  keyboard_->onRestore_ = [this] { stop(); };
  // Keys typed before the start; an ESC at their end had its wait already.
  if (!typeAhead.empty() && keyboard_->received(typeAhead)) keyboard_->sequenceTimedOut();
  services.keyboard = keyboard_.get();
  if (files == nullptr) return;
  files_ = std::make_unique<KeyboardFileSystem>(*files, *keyboard_, terminal_);
  files = files_.get();
  if (whole) return;
  files_->wholeTerminal = false;
  // Standard input open as a device is read raw, as the keys' bytes, by the reader thread.
  files_->onKeysInUse = [this](bool inUse) {
    keyboard_->readerFeeds_ = inUse;
    if (inUse) {
      terminal_.startReader(true, 50ms, 50ms, *this);
    } else {
      stop();
    }
  };
}

void TerminalConsole::stop() noexcept {
  terminal_.stopReader();
  terminal_.restoreModes();
}

bool TerminalConsole::received(std::string_view bytes) {
  return keyboard_ ? keyboard_->received(bytes) : false;
}

void TerminalConsole::sequenceTimedOut() {
  if (keyboard_) keyboard_->sequenceTimedOut();
}

void TerminalConsole::tick() {
  if (screen_) host::noteRequest(host::frameRequest);
}

void TerminalConsole::hungUp() {
  if (keyboard_) keyboard_->hungUp();
}

}  // namespace textio
