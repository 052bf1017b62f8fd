#include "host/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/requests.h"
#include "host/streams.h"

namespace host {

namespace {

// Set once the modes were changed; read by signal handlers.
volatile sig_atomic_t modesChanged = 0;
int modesFd = -1;
termios savedModes{};
bool handlersInstalled = false;

constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGQUIT, SIGTRAP};

struct sigaction previousAction[NSIG];
volatile sig_atomic_t crashed = 0;

// Puts the modes back, then hands the signal to whoever had it before (the default action,
// or a sanitizer's report).
void onCrash(int signal, siginfo_t* info, void*) {
  crashed = 1;  // the terminal thread must not take raw mode again
  restoreTerminalModes();
  sigaction(signal, &previousAction[signal], nullptr);
  // A fault raised by an instruction comes again on return; a sent signal is sent again, and
  // stays blocked until this handler returns.
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

// A stop sent from outside (kill -TSTP) gives the shell its modes back while stopped; the
// terminal thread takes raw mode again once the program is continued in the foreground.
volatile sig_atomic_t suspended = 0;
volatile sig_atomic_t continued = 0;

void onStop(int) {
  int saved = errno;
  suspended = 1;
  restoreTerminalModes();
  raise(SIGSTOP);
  errno = saved;
}

void onContinue(int) {
  suspended = 0;
  continued = 1;
  noteRequest(frameRequest);
}

void installCrashHandlers() {
  if (handlersInstalled) return;
  handlersInstalled = true;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO;
  sa.sa_sigaction = onCrash;
  for (int s : crashSignals) {
    sigaction(s, nullptr, &previousAction[s]);
    if (previousAction[s].sa_handler == SIG_IGN) continue;
    sigaction(s, &sa, nullptr);
  }
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = onStop;
  sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = onContinue;
  sigaction(SIGCONT, &sa, nullptr);
  std::atexit([] { restoreTerminalModes(); });
}

std::chrono::steady_clock::time_point now() {
  return std::chrono::steady_clock::now();
}

int millisUntil(std::chrono::steady_clock::time_point when) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - now()).count();
  return left < 0 ? 0 : static_cast<int>(left) + 1;
}

}  // namespace

bool isTerminal(int fd) noexcept {
  return isatty(fd) == 1;
}

TerminalSize terminalSize(int fd) noexcept {
  TerminalSize size;
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    size.rows = ws.ws_row;
    size.columns = ws.ws_col;
  }
  return size;
}

bool inForeground(int fd) noexcept {
  pid_t owner = tcgetpgrp(fd);
  return owner != -1 && owner == getpgrp();
}

bool utf8Locale() noexcept {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return false;
  const char* codeset = nl_langinfo_l(CODESET, locale);
  bool utf8 = codeset != nullptr &&
              (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  freelocale(locale);
  return utf8;
}

bool enterRawMode(int fd) noexcept {
  if (modesChanged) return true;
  if (suspended || crashed || !inForeground(fd)) return false;
  termios modes{};
  if (tcgetattr(fd, &modes) != 0) return false;
  savedModes = modes;
  modesFd = fd;
  installCrashHandlers();
  modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  modesChanged = 1;
  if (tcsetattr(fd, TCSANOW, &modes) != 0) {
    modesChanged = 0;
    return false;
  }
  return true;
}

void restoreTerminalModes() noexcept {
  if (!modesChanged) return;
  modesChanged = 0;
  int saved = errno;
  tcsetattr(modesFd, TCSANOW, &savedModes);
  errno = saved;
}

bool rawModeActive() noexcept {
  return modesChanged != 0;
}

bool takeContinued() noexcept {
  if (!continued) return false;
  continued = 0;
  return true;
}

unsigned char interruptCharacter() noexcept {
  cc_t c = savedModes.c_cc[VINTR];
  return modesFd >= 0 && c != _POSIX_VDISABLE ? static_cast<unsigned char>(c) : 3;
}

bool queryCursorPosition(int inFd, int outFd, std::chrono::milliseconds wait, int& row, int& column,
                         std::string& typeAhead) {
  writeTerminal(outFd, "\x1b[6n");
  auto deadline = now() + wait;
  std::string got;
  for (;;) {
    // The answer is ESC [ row ; column R; anything before it was typed ahead.
    std::size_t start = got.rfind("\x1b[");
    while (start != std::string::npos) {
      std::size_t end = got.find('R', start);
      if (end != std::string::npos) {
        int r = 0, c = 0;
        char tail = 0;
        std::string answer = got.substr(start + 2, end - start - 2);
        if (std::sscanf(answer.c_str(), "%d;%d%c", &r, &c, &tail) == 2 && r > 0 && c > 0) {
          row = r;
          column = c;
          typeAhead += got.substr(0, start);
          typeAhead += got.substr(end + 1);
          return true;
        }
      }
      if (start == 0) break;
      start = got.rfind("\x1b[", start - 1);
    }
    pollfd p{inFd, POLLIN, 0};
    int ready = poll(&p, 1, millisUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLIN)) break;
    char buffer[256];
    ssize_t n = read(inFd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  typeAhead += got;
  return false;
}

void writeTerminal(int fd, std::string_view bytes) noexcept {
  // A terminal that takes nothing cannot keep an ending run from its end.
  int saved = errno;
  writeWhileAllowed(fd, bytes);
  errno = saved;
}

// ---- the writer ---------------------------------------------------------------------------

namespace {

// The most bytes that wait for the terminal: a program streaming lines to a slow terminal
// stays in bounded memory, and what the user sees lags behind by a few frames at most.
constexpr std::size_t writerQueueLimit = 256 * 1024;

// A descriptor of the terminal on fd that is non-blocking without changing fd's open file,
// which the shell shares.
int openNonBlocking(int fd) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int opened = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (opened < 0) {
    const char* name = ttyname(fd);
    if (name != nullptr) opened = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  // Only the same terminal will do.
  struct stat a {
  }, b{};
  if (opened >= 0 &&
      (fstat(opened, &a) != 0 || fstat(fd, &b) != 0 || a.st_rdev != b.st_rdev || !isatty(opened))) {
    close(opened);
    opened = -1;
  }
  return opened;
}

}  // namespace

void TerminalWriter::start(int fd) {
  stop();
  targetFd_ = fd;
  fd_ = openNonBlocking(fd);
  if (fd_ < 0) return;
  if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  stopping_ = drop_ = gaveUp_ = writing_ = false;
  thread_ = startThreadWithoutSignals([this] { run(); });
}

void TerminalWriter::run() {
  std::string batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      writing_ = false;
      progressed_.notify_all();
      queuedOrStopping_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
      if (stopping_) return;
      batch.clear();
      batch.swap(queued_);
      writing_ = true;
    }
    std::string_view left = batch;
    while (!left.empty()) {
      ssize_t n = ::write(fd_, left.data(), left.size());
      if (n > 0) {
        left.remove_prefix(static_cast<std::size_t>(n));
        std::lock_guard lock(mutex_);
        taken_ += static_cast<std::uint64_t>(n);
        progressed_.notify_all();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) break;  // the terminal is gone: writing cannot fail
      pollfd fds[2] = {{fd_, POLLOUT, 0}, {wakePipe_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents != 0) {
        char bytes[16];
        while (read(wakePipe_[0], bytes, sizeof bytes) > 0) {
        }
        std::lock_guard lock(mutex_);
        if (stopping_ || drop_) break;
      }
    }
  }
}

// Waits until done(), under lock. The terminal may take its time while it takes something;
// once the run is ending, a second without progress gives it up.
template <class Done>
void TerminalWriter::waitUntil(std::unique_lock<std::mutex>& lock, Done done) {
  using namespace std::chrono_literals;
  std::uint64_t seen = taken_;
  auto since = now();
  while (!done()) {
    if (gaveUp_) return;
    progressed_.wait_for(lock, 50ms);
    if (taken_ != seen) {
      seen = taken_;
      since = now();
    } else if (runEnding.load(std::memory_order_acquire) && now() - since >= 1s) {
      gaveUp_ = drop_ = true;
      queued_.clear();
      char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &byte, 1);
      progressed_.wait(lock, [this] { return !writing_; });
      drop_ = false;
      return;
    }
  }
}

void TerminalWriter::write(std::string_view bytes) {
  if (!thread_.joinable()) {
    if (targetFd_ >= 0) writeTerminal(targetFd_, bytes);
    return;
  }
  std::unique_lock lock(mutex_);
  queued_.append(bytes);
  queuedOrStopping_.notify_one();
  waitUntil(lock, [this] { return queued_.size() <= writerQueueLimit; });
  if (gaveUp_ && queued_.size() > writerQueueLimit) queued_.clear();
}

void TerminalWriter::drain() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  waitUntil(lock, [this] { return queued_.empty() && !writing_; });
}

void TerminalWriter::stop() noexcept {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queued_.clear();
    }
    queuedOrStopping_.notify_all();
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &byte, 1);
    thread_.join();
  }
  for (int* fd : {&fd_, &wakePipe_[0], &wakePipe_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// ---- the reader and the ticks -------------------------------------------------------------

void TerminalThread::start(int inputFd, bool rawModeWanted, std::chrono::milliseconds tick,
                           std::chrono::milliseconds sequenceWait, TerminalEvents& events) {
  stop();
  inputFd_ = inputFd;
  rawModeWanted_ = rawModeWanted;
  tick_ = tick;
  sequenceWait_ = sequenceWait;
  events_ = &events;
  if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  thread_ = startThreadWithoutSignals([this] { run(); });
}

void TerminalThread::stop() noexcept {
  if (thread_.joinable()) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(stopPipe_[1], &byte, 1);
    thread_.join();
  }
  for (int& fd : stopPipe_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void TerminalThread::run() {
  using clock = std::chrono::steady_clock;
  bool reading = false;
  // Reads only in raw mode and in the foreground: a background read would stop the process.
  auto startReading = [&] {
    if (inputFd_ >= 0 && !reading) reading = !rawModeWanted_ || enterRawMode(inputFd_);
  };
  startReading();
  bool sequencePending = false;
  clock::time_point sequenceDeadline{};
  clock::time_point nextTick = clock::now() + tick_;
  for (;;) {
    int timeout = millisUntil(nextTick);
    if (sequencePending) timeout = std::min(timeout, millisUntil(sequenceDeadline));
    pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {reading ? inputFd_ : -1, POLLIN, 0}};
    int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0 && (fds[0].revents & POLLIN)) return;
    if (reading && rawModeWanted_ && !rawModeActive()) reading = false;  // stopped meanwhile
    if (reading && ready > 0 && fds[1].revents != 0) {
      char buffer[512];
      ssize_t n = read(inputFd_, buffer, sizeof buffer);
      if (n > 0) {
        sequencePending = events_->received({buffer, static_cast<std::size_t>(n)});
        sequenceDeadline = clock::now() + sequenceWait_;
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        reading = false;
        inputFd_ = -1;
        events_->hungUp();
      }
    }
    clock::time_point t = clock::now();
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
