// The controlling terminal on the standard handles: its size, raw mode and its restoring on
// every end (crash signals and exit included), the cursor position report, writing frames,
// and a thread that reads the keys and ticks the frames.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "host/clock.h"
#include "host/console_terminal.h"

namespace host {

bool isTerminal(int fd) noexcept;
// 80 x 25 when the terminal does not tell.
TerminalSize terminalSize(int fd) noexcept;
// Whether this process's group owns the terminal: a background job leaves its modes alone.
bool inForeground(int fd) noexcept;
// Whether fd is the controlling terminal and another process group owns it: job control
// applies, and this process is in the background.
bool inBackground(int fd) noexcept;
// Whether the locale's character set is UTF-8 (the global locale is not changed).
bool utf8Locale() noexcept;

// Installs, on the main thread and before any helper thread starts, the handlers that put the
// modes back on a crash signal (on whichever thread it arrives), a stop and at exit, and that
// follow continuing and resizing. Idempotent.
void installTerminalHandlers() noexcept;

// Raw input without echo on fd; output processing stays. The modes found are saved and put
// back by restoreTerminalModes, which also runs at exit, on a stop and on a crash signal.
// Fails in the background, while stopped and after a crash.
bool enterRawMode(int fd) noexcept;
// Async-signal-safe; does nothing unless enterRawMode changed the modes.
void restoreTerminalModes() noexcept;
bool rawModeActive() noexcept;
// Whether the process was continued after a stop since the last call: the terminal may show
// anything now.
bool takeContinued() noexcept;
// Whether the terminal was resized since the last call.
bool takeResized() noexcept;
// Stops the job, as the suspend character does in the terminal's own modes.
void suspendProcess() noexcept;
// Stops the job as the terminal stops a background job that reads it (SIGTTIN) or that takes
// its modes (SIGTTOU).
void stopForInput() noexcept;
void stopForModes() noexcept;
// Whether the process was stopped (the suspend key) since the screen was last released: what
// waits for the screen is dropped, and nothing is written until the screen is drawn again in
// the foreground.
bool screenHeld() noexcept;
void releaseScreen() noexcept;

ControlCharacters controlCharacters(int fd) noexcept;

// The terminal on fd opened once more, with flags (O_NONBLOCK on a descriptor of its own
// leaves fd's open file, which the shell shares, as it is); -1 when that fails.
int reopenTerminal(int fd, int flags) noexcept;

// Asks for the cursor position; needs raw mode on inFd. Bytes read that are not the answer
// (keys typed ahead) are appended to typeAhead. False when no answer came in time.
bool queryCursorPosition(int inFd, int outFd, std::chrono::milliseconds wait, int& row, int& column,
                         std::string& typeAhead, Clock& clock = systemClock());

// The same, asked of the controlling terminal when it is the one on outFd (standard input is
// elsewhere); its modes are raw only for the question.
bool queryControllingTerminal(int outFd, std::chrono::milliseconds wait, int& row, int& column,
                              Clock& clock);

// Writes all of bytes; failures are ignored (writing to the screen cannot fail).
void writeTerminal(int fd, std::string_view bytes, Clock& clock = systemClock()) noexcept;

// Writes to a terminal from a thread of its own, through a non-blocking descriptor of its own,
// so that the program goes on while the terminal takes a frame in.
class TerminalWriter {
 public:
  TerminalWriter() = default;
  TerminalWriter(const TerminalWriter&) = delete;
  TerminalWriter& operator=(const TerminalWriter&) = delete;
  ~TerminalWriter() { stop(); }

  // Opens the terminal on fd once more and starts the thread. Without a descriptor of its own
  // (or after stop) write writes to fd at once, as writeTerminal does.
  void start(int fd, Clock& clock = systemClock());
  // Queues bytes in order; while too many wait, waits until the terminal took some.
  void write(std::string_view bytes);
  // Waits until everything queued is written. Once the run is ending (runEnding), a terminal
  // that takes nothing for a second is given up: what waits is dropped, and no later wait is
  // made for it.
  void drain();
  // Drops what waits, and the rest of what is being written: it was made for a terminal that
  // shows something else now.
  void discard();
  // Drops what waits and joins the thread.
  void stop() noexcept;

 private:
  void run();
  template <class Done>
  void waitUntil(std::unique_lock<std::mutex>& lock, Done done);

  Clock* clock_ = &systemClock();
  int targetFd_ = -1;
  int fd_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable queuedOrStopping_;
  std::condition_variable progressed_;
  std::string queued_;
  bool writing_ = false;  // the thread holds bytes it has not written yet
  bool drop_ = false;
  bool gaveUp_ = false;
  bool stopping_ = false;
  std::uint64_t taken_ = 0;  // bytes the terminal took
  std::thread thread_;
};

// Reads inputFd (none when -1) and ticks. When the process is in the background it waits,
// touching nothing, until it is brought to the foreground and then enters raw mode.
class TerminalThread {
 public:
  TerminalThread() = default;
  TerminalThread(const TerminalThread&) = delete;
  TerminalThread& operator=(const TerminalThread&) = delete;
  ~TerminalThread() { stop(); }

  void start(int inputFd, bool rawModeWanted, std::chrono::milliseconds tick,
             std::chrono::milliseconds sequenceWait, TerminalEvents& events,
             Clock& clock = systemClock());
  // Idempotent; joins the thread.
  void stop() noexcept;

 private:
  void run();

  int inputFd_ = -1;
  int ownInput_ = -1;
  int rawModeFd_ = -1;
  bool rawModeWanted_ = false;
  std::chrono::milliseconds tick_{50};
  std::chrono::milliseconds sequenceWait_{50};
  TerminalEvents* events_ = nullptr;
  Clock* clock_ = &systemClock();
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace host
