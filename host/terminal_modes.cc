// The terminal's modes: raw mode, and its restoring on every end (stop, crash signals, exit).
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/requests.h"
#include "host/terminal.h"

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

}  // namespace host
