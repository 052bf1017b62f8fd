/*
 * Implements the console terminal on descriptors 0 for keys and 1 for the screen, largely by
 * forwarding to the host's terminal functions. An opened screen writes through a TerminalWriter of
 * its own, while writeNow goes to the descriptor directly. Keys arrive either through a KeyInput
 * that the caller polls or through the reader started with a TerminalEvents. One instance serves
 * the process, so its single reader is shared by every caller.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "host/console_terminal.h"
#include "host/terminal.h"

namespace host {

namespace {

constexpr int keysFd = 0;
constexpr int screenFd = 1;

class PosixScreenOutput final : public ScreenOutput {
 public:
  explicit PosixScreenOutput(Clock& clock) { writer_.start(screenFd, clock); }
  void write(std::string_view bytes) override { writer_.write(bytes); }
  void drain() override { writer_.drain(); }
  void discard() override { writer_.discard(); }
  void stop() noexcept override { writer_.stop(); }

 private:
  TerminalWriter writer_;
};

// A descriptor of its own, not blocking, so that the shell's open file is left as it is.
class PosixKeyInput final : public KeyInput {
 public:
  PosixKeyInput() : own_(reopenTerminal(keysFd, O_RDONLY | O_NONBLOCK)) {}
  ~PosixKeyInput() override {
    if (own_ >= 0) ::close(own_);
  }

  // Returns ok with got at 0 when nothing came within the wait, so callers must look at got and
  // not only at the status. An interrupted or failed poll counts as nothing yet. After a hangup
  // poll reports the descriptor ready, and the read then gives 0 or an error, which becomes
  // endOfData.
  IoStatus read(char* buffer, std::size_t size, std::size_t& got, Clock::Duration wait) override {
    got = 0;
    // If the terminal could not be reopened, descriptor 0 serves; it may be blocking, so the poll
    // has to come before the read.
    const int fd = own_ >= 0 ? own_ : keysFd;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, pollMillis(wait)) <= 0) return IoStatus::ok;
    ssize_t n = ::read(fd, buffer, size);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return IoStatus::ok;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return IoStatus::ok;
    return IoStatus::endOfData;
  }

 private:
  // Negative when the reopen failed; descriptor 0 is never stored here, so the destructor cannot
  // close it.
  int own_;
};

class PosixConsoleTerminal final : public ConsoleTerminal {
 public:
  bool screenIsTerminal() override { return isTerminal(screenFd); }
  bool keysAreTerminal() override { return isTerminal(keysFd); }
  bool utf8() override { return utf8Locale(); }
  TerminalSize screenSize() override { return terminalSize(screenFd); }
  // The host:: is needed here and below: inside the class the bare name finds the member, which
  // hides the function.
  ControlCharacters controlCharacters() override { return host::controlCharacters(keysFd); }

  bool enterRawMode() override { return host::enterRawMode(keysFd); }
  bool rawModeActive() override { return host::rawModeActive(); }
  void restoreModes() noexcept override { restoreTerminalModes(); }
  bool takeContinued() override { return host::takeContinued(); }
  bool takeResized() override { return host::takeResized(); }
  void suspend() override { suspendProcess(); }
  bool inBackground() override {
    // With keys redirected from a file or pipe, the screen's descriptor is the one left to ask
    // about.
    return host::inBackground(isTerminal(keysFd) ? keysFd : screenFd);
  }
  void stopForInput() override { host::stopForInput(); }
  void stopForModes() override { host::stopForModes(); }
  bool screenHeld() override { return host::screenHeld(); }
  void releaseScreen() override { host::releaseScreen(); }

  bool askCursor(std::chrono::milliseconds wait, int& row, int& column, std::string& typeAhead,
                 Clock& clock) override {
    return queryCursorPosition(keysFd, screenFd, wait, row, column, typeAhead, clock);
  }
  bool askControllingTerminal(std::chrono::milliseconds wait, int& row, int& column,
                              Clock& clock) override {
    return queryControllingTerminal(screenFd, wait, row, column, clock);
  }
  void writeNow(std::string_view bytes, Clock& clock) override {
    writeTerminal(screenFd, bytes, clock);
  }

  std::unique_ptr<ScreenOutput> openScreen(Clock& clock) override {
    return std::make_unique<PosixScreenOutput>(clock);
  }
  std::unique_ptr<KeyInput> openKeys() override { return std::make_unique<PosixKeyInput>(); }

  void startReader(bool readKeys, std::chrono::milliseconds tick,
                   std::chrono::milliseconds sequenceWait, TerminalEvents& events) override {
    // Without readKeys the reader still starts, but is given no descriptor, so input on 0 is left
    // to others.
    reader_.start(readKeys ? keysFd : -1, readKeys, tick, sequenceWait, events);
  }
  void stopReader() noexcept override { reader_.stop(); }

  bool openKeysHandle(int& handle) override {
    // Takes the lowest free number from 3 up, so a closed standard handle is never filled by
    // accident, and a program started by exec does not inherit it. The caller gives it back
    // through closeKeysHandle.
    handle = fcntl(keysFd, F_DUPFD_CLOEXEC, 3);
    return handle >= 0;
  }
  void closeKeysHandle(int handle) override { ::close(handle); }

 private:
  TerminalThread reader_;
};

}  // namespace

ConsoleTerminal& posixTerminal() {
  static PosixConsoleTerminal terminal;
  return terminal;
}

}  // namespace host
