// The terminal as the console sees it: the screen on standard output, the keys on standard
// input. The console holds no descriptor: the process's terminal and a fake both stand here.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "host/clock.h"
#include "host/streams.h"

namespace host {

struct TerminalSize {
  int rows = 25;
  int columns = 80;
};

struct ControlCharacters {
  unsigned char interrupt = 3;  // Ctrl+C, also when the user turned it off
  int suspend = 0x1A;           // Ctrl+Z; -1 when turned off
};

// What the terminal's reader thread reports, on its own thread.
class TerminalEvents {
 public:
  virtual ~TerminalEvents() = default;
  // Bytes read from the terminal; returns whether they end inside an unfinished sequence.
  virtual bool received(std::string_view bytes) = 0;
  // No byte followed an unfinished sequence within the sequence wait.
  virtual void sequenceTimedOut() = 0;
  // Every tick interval.
  virtual void tick() = 0;
  // The terminal is gone (hangup or read failure).
  virtual void hungUp() = 0;
};

// Frames on their way to the screen, written behind the program's back.
class ScreenOutput {
 public:
  virtual ~ScreenOutput() = default;
  // Queues bytes in order; while too many wait, waits until the terminal took some.
  virtual void write(std::string_view bytes) = 0;
  // Waits until everything queued is written; an ending run gives up a terminal that takes
  // nothing for a second.
  virtual void drain() = 0;
  // Drops what waits: it was made for a terminal that shows something else now.
  virtual void discard() = 0;
  // Drops what waits and writes no more.
  virtual void stop() noexcept = 0;
};

// The keys, read on the program's own thread while it asks for one.
class KeyInput {
 public:
  virtual ~KeyInput() = default;
  // Waits at most wait for key bytes: ok with got 0 when none came, endOfData when the
  // terminal is gone.
  virtual IoStatus read(char* buffer, std::size_t size, std::size_t& got, Clock::Duration wait) = 0;
};

class ConsoleTerminal {
 public:
  virtual ~ConsoleTerminal() = default;

  virtual bool screenIsTerminal() = 0;
  virtual bool keysAreTerminal() = 0;
  // Whether the locale's character set is UTF-8.
  virtual bool utf8() = 0;
  // 80 x 25 when the terminal does not tell.
  virtual TerminalSize screenSize() = 0;
  virtual ControlCharacters controlCharacters() = 0;

  // Raw keys without echo; the modes found are put back by restoreModes, and on every end.
  // Fails in the background, while stopped and after a crash.
  virtual bool enterRawMode() = 0;
  virtual bool rawModeActive() = 0;
  virtual void restoreModes() noexcept = 0;
  // Whether the process was continued after a stop, or the terminal resized, since the last
  // call.
  virtual bool takeContinued() = 0;
  virtual bool takeResized() = 0;
  // Stops the job, as the suspend character does in the terminal's own modes.
  virtual void suspend() = 0;
  // Whether job control put the process in the background of its terminal.
  virtual bool inBackground() = 0;
  // Stops the job as the terminal stops a background job that reads it, or that takes its
  // modes; it goes on when continued.
  virtual void stopForInput() = 0;
  virtual void stopForModes() = 0;
  // Whether the job was suspended since the screen was last released; until then nothing
  // reaches the screen.
  virtual bool screenHeld() = 0;
  virtual void releaseScreen() = 0;

  // Where the cursor is, asked on the keys' terminal in raw mode: what else was typed meanwhile
  // is appended to typeAhead. False when no answer came in time.
  virtual bool askCursor(std::chrono::milliseconds wait, int& row, int& column,
                         std::string& typeAhead, Clock& clock) = 0;
  // The same, asked of the controlling terminal when the keys are elsewhere.
  virtual bool askControllingTerminal(std::chrono::milliseconds wait, int& row, int& column,
                                      Clock& clock) = 0;
  // Writes to the screen at once (a question to the terminal).
  virtual void writeNow(std::string_view bytes, Clock& clock) = 0;

  virtual std::unique_ptr<ScreenOutput> openScreen(Clock& clock) = 0;
  virtual std::unique_ptr<KeyInput> openKeys() = 0;

  // A thread that reads the keys when asked (in raw mode, in the foreground only) and ticks.
  virtual void startReader(bool readKeys, std::chrono::milliseconds tick,
                           std::chrono::milliseconds sequenceWait, TerminalEvents& events) = 0;
  virtual void stopReader() noexcept = 0;

  // Standard input opened as a device while the keyboard is its reader: a handle unlike any
  // other open file's.
  virtual bool openKeysHandle(int& handle) = 0;
  virtual void closeKeysHandle(int handle) = 0;
};

// The terminal on the process's standard handles.
ConsoleTerminal& posixTerminal();

}  // namespace host
