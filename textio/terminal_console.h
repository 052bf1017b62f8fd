// The console's screen and keyboard on the process's terminal: the screen model drawn in
// frames, and the keys read by a helper thread that also takes the break, pause and
// printer-echo keys before pollKey could see them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "host/clock.h"
#include "host/console_terminal.h"
#include "host/files.h"
#include "textio/key_decoder.h"
#include "textio/screen.h"
#include "textio/screen_model.h"

namespace textio {

struct ConsoleServices;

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
  std::function<void()> onRestore_;
  friend class TerminalConsole;
};

class TerminalKeyboard final : public Keyboard {
 public:
  // The reader thread feeds the keys for the whole run, unless readsOwnKeys: then the
  // terminal is read only while pollKey is asked, in raw mode until a key came.
  TerminalKeyboard(bool utf8, host::ControlCharacters characters,
                   host::Clock& clock = host::systemClock(),
                   host::ConsoleTerminal* terminal = nullptr, bool readsOwnKeys = false);
  ~TerminalKeyboard() override;

  std::string takeKey() override;
  void discardTypeAhead() override;
  bool waitForKey() override;
  void restore() override;
  // Key bytes for a device read of standard input (a key without a character gives 0 and its
  // scan code); waits for one, interrupted when a request is noted, at its end when the
  // terminal is gone.
  host::IoStatus readKeyBytes(char* buffer, std::size_t size, std::size_t& got);

  // Asks the terminal where its cursor is; the reader thread brings the answer.
  bool askCursor(int& row, int& column);

  // On the reader thread: bytes from the terminal, through the decoder and the key hook.
  bool received(std::string_view bytes);
  void sequenceTimedOut();
  void hungUp();

 private:
  void hook(const Key& key);
  std::string takeKeyWhileAsked();

  KeyDecoder decoder_;
  host::ControlCharacters characters_;
  host::Clock& clock_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Key> queue_;
  unsigned long keyEvents_ = 0;  // every key, the intercepted ones too
  bool gone_ = false;
  host::ConsoleTerminal* terminal_;
  std::unique_ptr<host::KeyInput> ownKeys_;  // read on the program's thread
  std::chrono::steady_clock::time_point sequenceDeadline_{};
  std::function<void()> onRestore_;
  friend class TerminalConsole;
};

// While the keyboard reads the terminal, it is the terminal's only reader: standard input
// opened as a device (KYBD:, CONS:, PIPE:) delivers the bytes of the keys.
class KeyboardFileSystem final : public host::FileSystem {
 public:
  KeyboardFileSystem(host::FileSystem& files, TerminalKeyboard& keyboard,
                     host::ConsoleTerminal& terminal)
      : files_(files), keyboard_(keyboard), terminal_(terminal) {}

  host::OpenStatus openForReading(const std::vector<std::string>& components,
                                  host::OpenedFile& file) override {
    return files_.openForReading(components, file);
  }
  bool currentDirectory(std::vector<std::string>& components) override {
    return files_.currentDirectory(components);
  }
  host::OpenStatus openStandardInput(host::OpenedFile& file) override;
  host::IoStatus read(int handle, char* buffer, std::size_t size, std::size_t& got) override;
  void close(int handle) override;

 private:
  host::FileSystem& files_;
  TerminalKeyboard& keyboard_;
  host::ConsoleTerminal& terminal_;
  std::vector<int> keyHandles_;
};

// Owns the screen, the keyboard and the terminal thread for one run.
class TerminalConsole final : private host::TerminalEvents {
 public:
  explicit TerminalConsole(host::ConsoleTerminal& terminal) : terminal_(terminal) {}
  ~TerminalConsole() override;

  // Creates the screen when standard output is a terminal and the keyboard when standard
  // input is one, and fills them into services; device reads of standard input then go to
  // the keyboard.
  void start(ConsoleServices& services, host::FileSystem*& files);
  void stop() noexcept;

 private:
  bool received(std::string_view bytes) override;
  void sequenceTimedOut() override;
  void tick() override;
  void hungUp() override;

  std::unique_ptr<TerminalScreen> screen_;
  std::unique_ptr<TerminalKeyboard> keyboard_;
  std::unique_ptr<KeyboardFileSystem> files_;
  host::ConsoleTerminal& terminal_;
};

}  // namespace textio
