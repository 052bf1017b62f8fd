// The terminal's modes: raw mode, and its restoring on every end (stop, crash signals, exit).
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/posix_requests.h"
#include "host/terminal.h"

namespace host {

namespace {

// The main thread, the key reader and the handlers all see these: atomics, lock-free, so
// that a handler may touch them. savedModes and modesFd are written before modesChanged is
// set (release) and read after it is seen (acquire).
std::atomic<bool> modesChanged{false};
std::atomic<int> modesFd{-1};
termios savedModes{};
std::atomic<bool> handlersInstalled{false};
std::atomic<bool> crashed{false};
std::atomic<bool> suspended{false};
std::atomic<bool> continued{false};
std::atomic<bool> resized{false};
std::atomic<bool> held{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

struct sigaction previousAction[NSIG];

// Puts the modes back, then hands the signal to whoever had it before (the default action,
// or a sanitizer's report). Runs on whichever thread faulted.
void onCrash(int signal, siginfo_t* info, void*) {
  crashed.store(true);  // the key reader must not take raw mode again
  restoreTerminalModes();
  sigaction(signal, &previousAction[signal], nullptr);
  // A fault raised by an instruction comes again on return; a sent signal is sent again, and
  // stays blocked until this handler returns.
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

void onStop(int);

void handleStops() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = onStop;
  sigaction(SIGTSTP, &sa, nullptr);
}

// A stop gives the shell its modes back while stopped; the modes are taken again once the
// program is continued in the foreground. The stop itself is the default action's, so that
// the shell reports the job as stopped by the suspend key.
void onStop(int) {
  int saved = errno;
  suspended.store(true);
  held.store(true);  // the shell writes its lines while stopped
  restoreTerminalModes();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);  // delivered, and stops, once this handler returns
  errno = saved;
}

void onContinue(int) {
  int saved = errno;
  handleStops();
  suspended.store(false);
  continued.store(true);
  noteRequest(frameRequest);
  errno = saved;
}

void onResize(int) {
  resized.store(true);
  noteRequest(frameRequest);
}

}  // namespace

void installTerminalHandlers() noexcept {
  if (handlersInstalled.exchange(true)) return;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO;
  sa.sa_sigaction = onCrash;
  for (int s : crashSignals) {
    sigaction(s, nullptr, &previousAction[s]);
    if (previousAction[s].sa_handler == SIG_IGN) continue;
    sigaction(s, &sa, nullptr);
  }
  handleStops();
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = onContinue;
  sigaction(SIGCONT, &sa, nullptr);
  sa.sa_handler = onResize;
  sigaction(SIGWINCH, &sa, nullptr);
  std::atexit([] { restoreTerminalModes(); });
}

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

bool inBackground(int fd) noexcept {
  pid_t owner = tcgetpgrp(fd);
  return owner != -1 && owner != getpgrp();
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

int reopenTerminal(int fd, int flags) noexcept {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  flags |= O_NOCTTY | O_CLOEXEC;
  int opened = open(path, flags);
  if (opened < 0) {
    const char* name = ttyname(fd);
    if (name != nullptr) opened = open(name, flags);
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

bool enterRawMode(int fd) noexcept {
  // The key reader and the main thread may both come here: only one saves the modes found.
  static std::mutex entering;
  std::lock_guard lock(entering);
  if (modesChanged.load(std::memory_order_acquire)) return true;
  if (suspended.load() || crashed.load() || !inForeground(fd)) return false;
  termios modes{};
  if (tcgetattr(fd, &modes) != 0) return false;
  savedModes = modes;
  modesFd.store(fd, std::memory_order_relaxed);
  modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  modesChanged.store(true, std::memory_order_release);
  if (tcsetattr(fd, TCSANOW, &modes) != 0) {
    modesChanged.store(false);
    return false;
  }
  return true;
}

void restoreTerminalModes() noexcept {
  if (!modesChanged.exchange(false, std::memory_order_acq_rel)) return;
  int saved = errno;
  tcsetattr(modesFd.load(std::memory_order_relaxed), TCSANOW, &savedModes);
  errno = saved;
}

bool rawModeActive() noexcept {
  return modesChanged.load(std::memory_order_acquire);
}

bool takeContinued() noexcept {
  return continued.exchange(false);
}

bool takeResized() noexcept {
  return resized.exchange(false);
}

void suspendProcess() noexcept {
  // As the terminal's suspend character would: the whole job stops.
  kill(0, SIGTSTP);
}

void stopForInput() noexcept {
  kill(0, SIGTTIN);
}

void stopForModes() noexcept {
  kill(0, SIGTTOU);
}

bool screenHeld() noexcept {
  return held.load(std::memory_order_acquire);
}

void releaseScreen() noexcept {
  held.store(false, std::memory_order_release);
}

ControlCharacters controlCharacters(int fd) noexcept {
  ControlCharacters found;
  termios modes{};
  if (tcgetattr(fd, &modes) != 0) return found;
  if (modes.c_cc[VINTR] != _POSIX_VDISABLE) found.interrupt = modes.c_cc[VINTR];
  found.suspend = modes.c_cc[VSUSP] != _POSIX_VDISABLE ? modes.c_cc[VSUSP] : -1;
  return found;
}

}  // namespace host
