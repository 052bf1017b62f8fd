// The keyboard on the process's terminal: the keys read by a helper thread that also takes
// the break, pause and printer-echo keys before pollKey could see them.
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
#include "textio/key_decoder.h"
#include "textio/screen.h"

namespace textio {

class TerminalKeyboard final : public Keyboard {
 public:
  // The reader thread feeds the keys for the whole run, unless readsOwnKeys: then the
  // terminal is read only while pollKey is asked, in raw mode until a key came, or by the
  // reader thread while standard input is open as a device.
  TerminalKeyboard(bool utf8, host::ControlCharacters characters,
                   host::Clock& clock = host::systemClock(),
                   host::ConsoleTerminal* terminal = nullptr, bool readsOwnKeys = false);
  ~TerminalKeyboard() override;

  std::string takeKey() override;
  void discardTypeAhead() override;
  bool waitForKey() override;
  void restore() override;
  void awaitForeground() override;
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
  // A key is needed: in the background the job stops, as any reader of the terminal does,
  // until it is brought to the foreground.

  KeyDecoder decoder_;
  host::ControlCharacters characters_;
  host::Clock& clock_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Key> queue_;
  unsigned long keyEvents_ = 0;  // every key, the intercepted ones too
  unsigned long breakKeys_ = 0;
  bool gone_ = false;
  host::ConsoleTerminal* terminal_;
  std::unique_ptr<host::KeyInput> ownKeys_;  // read on the program's thread
  bool readerFeeds_ = false;                 // the reader thread reads the keys meanwhile
  std::chrono::steady_clock::time_point sequenceDeadline_{};
  std::function<void()> onRestore_;
  friend class TerminalConsole;
};

}  // namespace textio
