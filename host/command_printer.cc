#include "host/command_printer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "host/clock.h"
#include "host/posix_requests.h"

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
  // What the shell leaves behind comes to us when it ends, so that it can be waited for and
  // no zombie waits for a slow init.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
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
  pid_ = group_ = pid;
  writtenBefore_ = 0;
  // Through syscall: the C library's own declaration lacks C linkage in some versions.
  exitWatch_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  fd_ = ends[1];
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  // Room for a few forms, so that the job seldom waits for the command between them: through
  // '|cat > F', a 40 MB listing's job took 135 ms against 152 ms with the default 64 KB. A
  // system that refuses keeps its default.
  fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
  writer_ = std::make_unique<PipeWriter>(fd_, exitWatch_, pid_);
  if (!writer_->usable()) {
    abandon();
    return PrinterStatus::unavailable;
  }
  return PrinterStatus::ok;
}

// A job through '|cat > F' on a 40 MB listing: 73.3 ms against 94.5 ms with the writes on the
// program's thread (interleaved; 67.2 ms to a spool file).
PrinterStatus CommandPrinter::write(std::string_view& data) {
  if (!writer_) return PrinterStatus::failed;  // its input is closed
  return writer_->put(data) ? PrinterStatus::ok : writerStopped();
}

PrinterStatus CommandPrinter::finish() {
  if (!writer_) return PrinterStatus::ok;
  return writer_->finish() ? PrinterStatus::ok : writerStopped();
}

// Why the writer gave up, or a request where it was waited for.
PrinterStatus CommandPrinter::writerStopped() {
  switch (writer_->state()) {
    case PipeWriter::State::writing:
      return PrinterStatus::interrupted;
    case PipeWriter::State::stoppedReading:
      return stoppedReading();
    case PipeWriter::State::failed:
      break;
  }
  return PrinterStatus::failed;
}

// The job ends where the command stopped taking it: most likely it has ended, and its status
// tells how. What it left behind is stopped.
PrinterStatus CommandPrinter::stoppedReading() {
  closeInput();
  clock_.waitFor(exitWait, [&](Clock::Duration) {
    if (reap(false)) return true;
    clock_.sleepFor(waitStep);
    return false;
  });
  if (pid_ > 0) return PrinterStatus::fault;  // given up at the job's close
  stopGroup();
  return WIFEXITED(status_) && WEXITSTATUS(status_) == notFound ? PrinterStatus::unavailable
                                                                : PrinterStatus::fault;
}

PrinterStatus CommandPrinter::end() {
  if (PrinterStatus written = finish(); written != PrinterStatus::ok) return written;
  closeInput();
  while (pid_ > 0) {
    if (reap(false)) break;
    drainWakeups();
    if (pendingRequests.load(std::memory_order_acquire) != 0) return PrinterStatus::interrupted;
    // Until the shell ends or a request comes: a look every 10 ms kept the job's end waiting
    // for up to 10 ms after the command was done. Without a pidfd the shell is looked for so
    // often.
    pollfd p[2] = {{exitWatch_, POLLIN, 0}, {wakeDescriptor(), POLLIN, 0}};
    if (p[0].fd >= 0) {
      poll(p, p[1].fd >= 0 ? 2 : 1, -1);
    } else if (p[1].fd >= 0) {
      poll(&p[1], 1, static_cast<int>(waitStep.count()));
    } else {
      clock_.sleepFor(waitStep);
    }
  }
  stopGroup();
  return ended(status_);
}

PrinterStatus CommandPrinter::ended(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return PrinterStatus::ok;
  if (WIFEXITED(status) && WEXITSTATUS(status) == notFound) return PrinterStatus::unavailable;
  return PrinterStatus::fault;
}

void CommandPrinter::abandon() noexcept {
  stopGroup();
}

// SIGTERM to the whole group, SIGKILL to what is left of it after the grace time, and
// everything of it waited for.
void CommandPrinter::stopGroup() noexcept {
  if (writer_) writer_->stop();
  bool left = group_ > 0 && !reapGroup(false);
  if (left) kill(-group_, SIGTERM);
  // Closed only after the signal: a command told to stop does not take the end of its input
  // for the end of a whole job and print a part of it.
  closeInput();
  if (left && !waitForGroup(stopWait)) {
    kill(-group_, SIGKILL);
    reapGroup(true);
  }
  group_ = pid_ = -1;
  closeExitWatch();
}

bool CommandPrinter::waitForGroup(std::chrono::steady_clock::duration time) noexcept {
  try {
    return clock_.waitFor(time, [&](Clock::Duration) {
      if (reapGroup(false)) return true;
      clock_.sleepFor(waitStep);
      return false;
    });
  } catch (...) {
    return false;
  }
}

// Collects the shell's status once it has ended; true when it has.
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

// Collects whatever of the group has ended, the shell's status kept; true once nothing of it
// is left. The shell's orphans are ours to wait for, as we are their subreaper.
bool CommandPrinter::reapGroup(bool block) noexcept {
  for (;;) {
    int status = 0;
    pid_t got = waitpid(-group_, &status, block ? 0 : WNOHANG);
    if (got > 0) {
      if (got == pid_) {
        status_ = status;
        pid_ = -1;
      }
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) return false;
    // None of our children is left in it; one that is not ours (the subreaper refused, or its
    // parent left the group) still counts, as a zombie too, until its parent collects it.
    if (pid_ > 0) {
      pid_ = -1;
      status_ = 0;
    }
    return block || kill(-group_, 0) != 0;
  }
}

void CommandPrinter::closeInput() noexcept {
  // The writer's thread is done with the pipe first.
  if (writer_) {
    writer_->stop();
    writtenBefore_ = writer_->written();
    writer_.reset();
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void CommandPrinter::closeExitWatch() noexcept {
  if (exitWatch_ >= 0) ::close(exitWatch_);
  exitWatch_ = -1;
}

}  // namespace host
