#include "textio/terminal_console.h"

#include <algorithm>

#include "host/requests.h"
#include "textio/console.h"

namespace textio {

using namespace std::chrono_literals;

// ---- screen -------------------------------------------------------------------------------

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

// ---- keyboard -----------------------------------------------------------------------------

TerminalKeyboard::TerminalKeyboard(bool utf8, host::ControlCharacters characters,
                                   host::Clock& clock, host::ConsoleTerminal* terminal,
                                   bool readsOwnKeys)
    : decoder_(utf8), characters_(characters), clock_(clock), terminal_(terminal) {
  if (terminal != nullptr && readsOwnKeys) ownKeys_ = terminal->openKeys();
}

TerminalKeyboard::~TerminalKeyboard() = default;

// The keyboard hook: the break, pause and echo keys never reach pollKey, and while paused
// any key only ends the pause. The suspend key stops the job, as it does in the terminal's
// own modes.
void TerminalKeyboard::hook(const Key& key) {
  ++keyEvents_;
  bool paused = host::pausedHint.load(std::memory_order_relaxed);
  if (key.size() == 1) {
    unsigned char byte = static_cast<unsigned char>(key[0]);
    if (byte == characters_.interrupt) {
      host::noteRequest(paused ? host::resumeRequest : host::breakRequest);
      return;
    }
    if (byte == characters_.suspend) {
      if (terminal_ != nullptr) terminal_->suspend();
      return;
    }
    if (byte == 0x13) {  // Ctrl+S
      if (!paused) host::noteRequest(host::pauseRequest);
      return;
    }
    if (byte == 0x10) {  // Ctrl+P
      host::noteRequest(host::echoRequest);
      return;
    }
  }
  if (paused) {
    host::noteRequest(host::resumeRequest);
    return;
  }
  constexpr std::size_t typeAheadLimit = 4096;
  if (queue_.size() < typeAheadLimit) queue_.push_back(key);
}

bool TerminalKeyboard::received(std::string_view bytes) {
  std::vector<Key> keys;
  std::lock_guard lock(mutex_);
  for (char c : bytes) decoder_.feed(static_cast<unsigned char>(c), keys);
  for (const Key& key : keys) hook(key);
  arrived_.notify_all();  // keys, or a cursor report
  return decoder_.pending();
}

bool TerminalKeyboard::askCursor(int& row, int& column) {
  std::unique_lock lock(mutex_);
  int stale = 0;
  decoder_.takeCursorReport(stale, stale);
  lock.unlock();
  if (terminal_ != nullptr) terminal_->writeNow("\x1b[6n", clock_);
  lock.lock();
  return clock_.waitFor(200ms, [&](host::Clock::Duration limit) {
    if (decoder_.takeCursorReport(row, column)) return true;
    arrived_.wait_for(lock, limit);
    return decoder_.takeCursorReport(row, column);
  });
}

void TerminalKeyboard::sequenceTimedOut() {
  std::vector<Key> keys;
  std::lock_guard lock(mutex_);
  decoder_.timeout(keys);
  for (const Key& key : keys) hook(key);
  if (!keys.empty()) arrived_.notify_all();
}

void TerminalKeyboard::hungUp() {
  {
    std::lock_guard lock(mutex_);
    gone_ = true;
  }
  arrived_.notify_all();
  host::noteRequest(host::terminateRequest);
}

std::string TerminalKeyboard::takeKey() {
  if (ownKeys_) return takeKeyWhileAsked();
  std::unique_lock lock(mutex_);
  if (queue_.empty()) {
    // A polling loop must not spin: wait a little for a key, or for a break to be noted.
    unsigned long before = keyEvents_;
    auto arrived = [&] { return !queue_.empty() || keyEvents_ != before; };
    clock_.waitFor(
        5ms, [&](host::Clock::Duration limit) { return arrived_.wait_for(lock, limit, arrived); });
    if (queue_.empty()) return {};
  }
  Key key = std::move(queue_.front());
  queue_.pop_front();
  return key;
}

// Standard output is not the terminal: its keys are read here, on the program's own thread,
// only while it polls for one; the terminal is raw from the first poll to the key.
std::string TerminalKeyboard::takeKeyWhileAsked() {
  if (gone_) return {};
  auto now = clock_.now();
  if (queue_.empty()) {
    // In the background, or stopped meanwhile: the modes are taken once in the foreground.
    if (!terminal_->rawModeActive() && !terminal_->enterRawMode()) {
      host::waitForRequestFor(clock_, 5ms);
      return {};
    }
    int wait = 5;
    if (decoder_.pending()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(sequenceDeadline_ - now);
      wait = std::clamp(static_cast<int>(left.count()) + 1, 0, wait);
    }
    char buffer[256];
    std::size_t got = 0;
    if (ownKeys_->read(buffer, sizeof buffer, got, std::chrono::milliseconds(wait)) !=
        host::IoStatus::ok) {
      hungUp();
    } else if (got > 0) {
      if (received({buffer, got})) sequenceDeadline_ = clock_.now() + 50ms;
    } else if (decoder_.pending() && clock_.now() >= sequenceDeadline_) {
      sequenceTimedOut();
    }
  }
  if (queue_.empty()) return {};
  Key key = std::move(queue_.front());
  queue_.pop_front();
  terminal_->restoreModes();
  return key;
}

void TerminalKeyboard::discardTypeAhead() {
  std::lock_guard lock(mutex_);
  queue_.clear();
}

bool TerminalKeyboard::waitForKey() {
  std::unique_lock lock(mutex_);
  unsigned long before = keyEvents_;
  while (keyEvents_ == before && !gone_) {
    if (host::pendingRequests.load(std::memory_order_acquire) & host::terminateRequest) {
      return false;
    }
    arrived_.wait_for(lock, 50ms);
  }
  queue_.clear();
  return !gone_;
}

host::IoStatus TerminalKeyboard::readKeyBytes(char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!queue_.empty() && got < size) {
      Key& key = queue_.front();
      std::size_t n = std::min(key.size(), size - got);
      std::copy_n(key.data(), n, buffer + got);
      got += n;
      if (n == key.size()) {
        queue_.pop_front();
      } else {
        key.erase(0, n);
      }
    }
    if (got > 0) return host::IoStatus::ok;
    if (gone_) return host::IoStatus::endOfData;
    if (host::pendingRequests.load(std::memory_order_acquire) != 0) {
      return host::IoStatus::interrupted;
    }
    arrived_.wait_for(lock, 20ms);
  }
}

void TerminalKeyboard::restore() {
  if (onRestore_) onRestore_();
}

// ---- standard input as a device ----------------------------------------------------------

host::OpenStatus KeyboardFileSystem::openStandardInput(host::OpenedFile& file) {
  int fd = -1;
  if (!terminal_.openKeysHandle(fd)) return host::OpenStatus::notFound;
  keyHandles_.push_back(fd);
  file.handle = fd;
  file.isDevice = true;
  file.mayWait = true;
  return host::OpenStatus::ok;
}

host::IoStatus KeyboardFileSystem::read(int handle, char* buffer, std::size_t size,
                                        std::size_t& got) {
  if (std::find(keyHandles_.begin(), keyHandles_.end(), handle) == keyHandles_.end()) {
    return files_.read(handle, buffer, size, got);
  }
  return keyboard_.readKeyBytes(buffer, size, got);
}

void KeyboardFileSystem::close(int handle) {
  auto found = std::find(keyHandles_.begin(), keyHandles_.end(), handle);
  if (found == keyHandles_.end()) {
    files_.close(handle);
    return;
  }
  keyHandles_.erase(found);
  terminal_.closeKeysHandle(handle);
}

// ---- the pair and its thread --------------------------------------------------------------

TerminalConsole::~TerminalConsole() {
  stop();
}

void TerminalConsole::start(ConsoleServices& services, host::FileSystem*& files) {
  const bool output = terminal_.screenIsTerminal();
  const bool input = terminal_.keysAreTerminal();
  if (!output && !input) return;
  if (services.clock == nullptr) services.clock = &host::systemClock();
  const bool utf8 = terminal_.utf8();
  // The terminal is taken for the whole run only when the program has both its screen and its
  // keys; otherwise they belong to whoever else uses the terminal (a pager, the shell).
  const bool whole = output && input;
  const bool raw = whole && terminal_.enterRawMode();
  std::string typeAhead;
  if (output) {
    host::TerminalSize size = terminal_.screenSize();
    // The layer's rows and columns are 8-bit: a taller terminal gets the screen in its
    // bottom rows.
    int rows = std::clamp(size.rows, 2, 255);
    int width = std::clamp(size.columns, 1, 255);
    int offset = std::max(size.rows - rows, 0);
    int row = size.rows;
    int column = 1;
    if (raw) {
      terminal_.askCursor(200ms, row, column, typeAhead, *services.clock);
    } else if (!input) {
      terminal_.askControllingTerminal(200ms, row, column, *services.clock);
    }
    screen_ = std::make_unique<TerminalScreen>(rows, width, std::max(row - offset, 1), column, utf8,
                                               terminal_, offset, *services.clock);
    screen_->onRestore_ = [this] { stop(); };
    host::Clock& clock = *services.clock;
    if (whole) {
      // Raw first: after a continue the reader may not have taken the terminal yet, and in
      // its own modes the terminal would echo the answer.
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
  if (input) {
    keyboard_ = std::make_unique<TerminalKeyboard>(utf8, terminal_.controlCharacters(),
                                                   *services.clock, &terminal_, !whole);
    keyboard_->onRestore_ = [this] { stop(); };
    // Keys typed before the start; an ESC at their end had its wait already.
    if (!typeAhead.empty() && keyboard_->received(typeAhead)) keyboard_->sequenceTimedOut();
    services.keyboard = keyboard_.get();
    if (files && whole) {
      files_ = std::make_unique<KeyboardFileSystem>(*files, *keyboard_, terminal_);
      files = files_.get();
    }
  }
  if (output) terminal_.startReader(whole, 50ms, 50ms, *this);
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
