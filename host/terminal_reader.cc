// Reading the terminal: the cursor position report, and the thread that reads keys and ticks.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "host/posix_requests.h"
#include "host/terminal.h"

namespace host {

bool queryCursorPosition(int inFd, int outFd, std::chrono::milliseconds wait, int& row, int& column,
                         std::string& typeAhead, Clock& clock) {
  writeTerminal(outFd, "\x1b[6n", clock);
  auto deadline = clock.now() + wait;
  std::string got;
  for (;;) {
    // The answer is ESC [ row ; column R; anything before it was typed ahead.
    std::size_t start = got.rfind("\x1b[");
    // Goes backwards from the last ESC [, since keys such as the arrows begin the same way. With
    // "ab", ESC [A, ESC [12;34R and "c" read, the last start is at 5 and its R at 12, which leaves
    // "12;34" to parse.
    while (start != std::string::npos) {
      std::size_t end = got.find('R', start);
      if (end != std::string::npos) {
        int r = 0, c = 0;
        char tail = 0;
        std::string answer = got.substr(start + 2, end - start - 2);
        // A result of 2 means that nothing follows the second number: "12;34x" would fill tail too
        // and give 3.
        if (std::sscanf(answer.c_str(), "%d;%d%c", &r, &c, &tail) == 2 && r > 0 && c > 0) {
          row = r;
          column = c;
          typeAhead += got.substr(0, start);
          typeAhead += got.substr(end + 1);
          return true;
        }
      }
      // At 0, start - 1 would wrap round to npos and the search would begin again from the end,
      // without end.
      if (start == 0) break;
      start = got.rfind("\x1b[", start - 1);
    }
    pollfd p{inFd, POLLIN, 0};
    bool ready = clock.waitUntil(
        deadline, [&](Clock::Duration limit) { return poll(&p, 1, pollMillis(limit)) > 0; });
    if (!ready || !(p.revents & POLLIN)) break;
    char buffer[256];
    ssize_t n = read(inFd, buffer, sizeof buffer);
    // Another reader may have taken the byte, or a signal came: the wait goes on towards the same
    // deadline.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    // The answer may come in pieces, so all that was read so far is searched again.
    got.append(buffer, static_cast<std::size_t>(n));
  }
  typeAhead += got;
  return false;
}

bool queryControllingTerminal(int outFd, std::chrono::milliseconds wait, int& row, int& column,
                              Clock& clock) {
  // Only when outFd is this session's own terminal, which /dev/tty names.
  if (tcgetsid(outFd) != getsid(0)) return false;
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (tty < 0) return false;
  bool answered = false;
  if (enterRawMode(tty)) {
    std::string typeAhead;  // keys for no one: standard input is elsewhere
    answered = queryCursorPosition(tty, tty, wait, row, column, typeAhead, clock);
    // Must come before close: the modes are put back through this descriptor.
    restoreTerminalModes();
  }
  close(tty);
  return answered;
}

void TerminalThread::start(int inputFd, bool rawModeWanted, std::chrono::milliseconds tick,
                           std::chrono::milliseconds sequenceWait, TerminalEvents& events,
                           Clock& clock) {
  stop();
  clock_ = &clock;
  // A descriptor of its own that does not block: another reader of the terminal (a pager, the
  // shell) may take the byte that poll announced.
  ownInput_ = inputFd >= 0 ? reopenTerminal(inputFd, O_RDONLY | O_NONBLOCK) : -1;
  inputFd_ = ownInput_ >= 0 ? ownInput_ : inputFd;
  rawModeFd_ = inputFd;
  rawModeWanted_ = rawModeWanted;
  tick_ = tick;
  sequenceWait_ = sequenceWait;
  events_ = &events;
  if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  thread_ = startHelperThread([this] { run(); });
}

// The thread is joined before its descriptors are closed, as it polls them until then. Not to be
// called from an event callback, which runs on the very thread to be joined.
void TerminalThread::stop() noexcept {
  if (thread_.joinable()) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(stopPipe_[1], &byte, 1);
    thread_.join();
  }
  for (int* fd : {&stopPipe_[0], &stopPipe_[1], &ownInput_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void TerminalThread::run() {
  bool reading = false;
  // Reads only in raw mode and in the foreground: a background read would stop the process.
  auto startReading = [&] {
    if (inputFd_ >= 0 && !reading) reading = !rawModeWanted_ || enterRawMode(rawModeFd_);
  };
  startReading();
  bool sequencePending = false;
  Clock::TimePoint sequenceDeadline{};
  Clock::TimePoint nextTick = clock_->now() + tick_;
  for (;;) {
    Clock::TimePoint until = sequencePending ? std::min(nextTick, sequenceDeadline) : nextTick;
    pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {reading ? inputFd_ : -1, POLLIN, 0}};
    int ready = 0;
    clock_->waitUntil(until, [&](Clock::Duration limit) {
      ready = poll(fds, 2, pollMillis(limit));
      return ready != 0;
    });
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0 && (fds[0].revents & POLLIN)) return;
    if (reading && rawModeWanted_ && !rawModeActive()) reading = false;  // stopped meanwhile
    if (reading && ready > 0 && fds[1].revents != 0) {
      char buffer[512];
      ssize_t n = read(inputFd_, buffer, sizeof buffer);
      if (n > 0) {
        sequencePending = events_->received({buffer, static_cast<std::size_t>(n)});
        sequenceDeadline = clock_->now() + sequenceWait_;
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        reading = false;
        inputFd_ = -1;
        events_->hungUp();
      }
    }
    Clock::TimePoint t = clock_->now();
    if (sequencePending && t >= sequenceDeadline) {
      events_->sequenceTimedOut();
      sequencePending = false;
    }
    if (t >= nextTick) {
      nextTick = t + tick_;
      startReading();
      events_->tick();
    }
  }
}

}  // namespace host
