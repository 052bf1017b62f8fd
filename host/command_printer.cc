#include "host/command_printer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "host/clock.h"
#include "host/requests.h"

extern char** environ;

namespace host {

namespace {

// How long a command that closed its input gets to say how it ended, and how long a stopped
// one gets before it is killed.
constexpr auto exitWait = std::chrono::seconds(1);
constexpr auto stopWait = std::chrono::seconds(2);
constexpr auto waitStep = std::chrono::milliseconds(10);

// The shell's own status for a command it could not find or run.
constexpr int notFound = 127;

}  // namespace

PrinterStatus CommandPrinter::start(const std::string& command) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return PrinterStatus::unavailable;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
  // Its output would land in the middle of the screen or of redirected output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The command starts as any program would: no signal ignored or blocked that is here.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  char sh[] = "/bin/sh";
  char dashC[] = "-c";
  std::string line = command;
  char* argv[] = {sh, dashC, line.data(), nullptr};
  pid_t pid = -1;
  int error = posix_spawn(&pid, sh, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[0]);
  if (error != 0) {
    ::close(ends[1]);
    return PrinterStatus::unavailable;
  }
  pid_ = pid;
  fd_ = ends[1];
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  return PrinterStatus::ok;
}

PrinterStatus CommandPrinter::write(std::string_view& data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) {
      // It stopped reading: most likely it has ended, and its status tells how.
      closeInput();
      clock_.waitFor(exitWait, [&](Clock::Duration) {
        if (reap(false)) return true;
        clock_.sleepFor(waitStep);
        return false;
      });
      if (pid_ < 0 && WIFEXITED(status_) && WEXITSTATUS(status_) == notFound) {
        return PrinterStatus::unavailable;
      }
      return PrinterStatus::fault;
    }
    if (n < 0 && errno != EAGAIN) return PrinterStatus::failed;
    // A command may take its time over each page: wait as long as it takes, but not past a
    // request.
    drainWakeups();
    if (pendingRequests.load(std::memory_order_acquire) != 0) return PrinterStatus::interrupted;
    pollfd p[2] = {{fd_, POLLOUT, 0}, {wakeDescriptor(), POLLIN, 0}};
    poll(p, p[1].fd >= 0 ? 2 : 1, -1);
  }
  return PrinterStatus::ok;
}

PrinterStatus CommandPrinter::end() {
  closeInput();
  while (pid_ > 0) {
    if (reap(false)) break;
    drainWakeups();
    if (pendingRequests.load(std::memory_order_acquire) != 0) return PrinterStatus::interrupted;
    pollfd p{wakeDescriptor(), POLLIN, 0};
    if (p.fd >= 0) {
      poll(&p, 1, static_cast<int>(waitStep.count()));
    } else {
      clock_.sleepFor(waitStep);
    }
  }
  return ended(status_);
}

PrinterStatus CommandPrinter::ended(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return PrinterStatus::ok;
  if (WIFEXITED(status) && WEXITSTATUS(status) == notFound) return PrinterStatus::unavailable;
  return PrinterStatus::fault;
}

void CommandPrinter::abandon() noexcept {
  if (pid_ > 0) kill(-pid_, SIGTERM);
  closeInput();
  if (pid_ <= 0) return;
  bool gone = false;
  try {
    gone = clock_.waitFor(stopWait, [&](Clock::Duration) {
      if (reap(false)) return true;
      clock_.sleepFor(waitStep);
      return false;
    });
  } catch (...) {
  }
  if (!gone && pid_ > 0) {
    kill(-pid_, SIGKILL);
    reap(true);
  }
}

// Collects the command's status once it has ended; true when it has.
bool CommandPrinter::reap(bool block) noexcept {
  if (pid_ <= 0) return true;
  for (;;) {
    pid_t got = waitpid(pid_, &status_, block ? 0 : WNOHANG);
    if (got == pid_) {
      pid_ = -1;
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Reaped elsewhere, or never ours: nothing more to wait for.
      pid_ = -1;
      status_ = 0;
      return true;
    }
    return false;
  }
}

void CommandPrinter::closeInput() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace host
