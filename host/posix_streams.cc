#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <memory>

#include "host/background_writer.h"
#include "host/clock.h"
#include "host/descriptor_writes.h"
#include "host/posix_requests.h"
#include "host/streams.h"

namespace host {

IoStatus writeFailureStatus(int error) noexcept {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // past a file size limit
      return IoStatus::noSpace;
    case EPIPE:
      return IoStatus::brokenPipe;
    case ENODEV:
    case ENXIO:
      return IoStatus::deviceGone;
    default:
      return IoStatus::failed;
  }
}

namespace {

// A closed handle 2 holds /dev/null read-only (occupyStandardHandles): not open for a report.
bool separateErrorFile() {
  int mode = fcntl(2, F_GETFL);
  if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY) return false;
  struct stat output, error;
  if (fstat(2, &error) != 0) return false;
  return fstat(1, &output) != 0 || output.st_dev != error.st_dev || output.st_ino != error.st_ino;
}

class PosixStandardStreams final : public StandardStreams {
 public:
  PosixStandardStreams()
      : inputTerminal_(isatty(0) == 1),
        outputTerminal_(isatty(1) == 1),
        errorTerminal_(isatty(2) == 1),
        errorSeparate_(separateErrorFile()) {
    struct stat info;
    if (fstat(1, &info) == 0 && S_ISREG(info.st_mode)) {
      background_ = std::make_unique<BackgroundWriter>(1);
    }
  }

  bool inputIsTerminal() const override { return inputTerminal_; }
  bool outputIsTerminal() const override { return outputTerminal_; }
  bool errorIsTerminal() const override { return errorTerminal_; }
  bool errorIsSeparate() const override { return errorSeparate_; }

  IoStatus writeOutput(std::string_view data) override {
    if (background_) return statusOf(background_->write(data));
    if (writeWhileAllowed(1, data)) return IoStatus::ok;
    return errno == EAGAIN ? IoStatus::interrupted : writeFailureStatus(errno);
  }

  IoStatus finishOutput() override {
    return background_ ? statusOf(background_->drain()) : IoStatus::ok;
  }

  void writeError(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = write(2, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  IoStatus readInput(char* buffer, std::size_t size, std::size_t& got) override {
    got = 0;
    pollfd fds[2] = {{0, POLLIN, 0}, {wakeDescriptor(), POLLIN, 0}};
    int count = fds[1].fd >= 0 ? 2 : 1;
    for (;;) {
      if (pendingRequests.load(std::memory_order_acquire) != 0) return IoStatus::interrupted;
      int ready = poll(fds, count, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return IoStatus::failed;
      }
      if (count == 2 && (fds[1].revents & POLLIN)) drainWakeups();
      if (fds[0].revents == 0) continue;
      ssize_t n = read(0, buffer, size);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return IoStatus::failed;
      }
      if (n == 0) return IoStatus::endOfData;
      got = static_cast<std::size_t>(n);
      return IoStatus::ok;
    }
  }

 private:
  static IoStatus statusOf(int error) {
    return error == 0 ? IoStatus::ok : writeFailureStatus(error);
  }

  bool inputTerminal_;
  bool outputTerminal_;
  bool errorTerminal_;
  bool errorSeparate_;
  // A regular file cannot keep a write waiting for long: it is written behind.
  std::unique_ptr<BackgroundWriter> background_;
};

void onWriteAlarm(int) {}

// A one-second alarm, or none: it makes a blocked write return what it wrote.
void armWriteAlarm(bool on) {
  static bool handled = false;
  if (on && !handled) {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onWriteAlarm;  // no SA_RESTART
    sigaction(SIGALRM, &sa, nullptr);
    handled = true;
  }
  itimerval timer{};
  timer.it_value.tv_sec = on ? 1 : 0;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

// The descriptors given up on while the run ends: each gets its own wait. Descriptors past the
// table share its last entry.
std::atomic<bool> gaveUpOn[64];

std::atomic<bool>& gaveUp(int fd) {
  return gaveUpOn[std::clamp(fd, 0, static_cast<int>(std::size(gaveUpOn)) - 1)];
}

}  // namespace

bool writeWhileAllowed(int fd, std::string_view bytes, Clock& clock) noexcept {
  while (!bytes.empty()) {
    bool ending = runEnding.load(std::memory_order_acquire);
    if (ending) {
      // No break may come now to end a write that blocks: wait a while for room, then give
      // up; a descriptor already given up on gets no second wait.
      pollfd p{fd, POLLOUT, 0};
      bool ready =
          clock.waitFor(gaveUp(fd).load() ? Clock::Duration::zero() : std::chrono::seconds(1),
                        [&](Clock::Duration limit) { return poll(&p, 1, pollMillis(limit)) > 0; });
      if (!ready) {
        gaveUp(fd).store(true);
        errno = EAGAIN;
        return false;
      }
      // Room for a byte need not be room for all: an alarm ends the write if it blocks.
      armWriteAlarm(true);
    }
    // Without SA_RESTART a signal ends a blocked write early; the next turn sees runEnding.
    ssize_t n = write(fd, bytes.data(), bytes.size());
    int error = errno;
    if (ending) armWriteAlarm(false);
    if (n < 0) {
      if (error == EINTR) continue;
      if (error == EAGAIN) {  // a descriptor someone made non-blocking
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      errno = error;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void occupyStandardHandles() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free number, which is fd: the ones below are open already. The
    // other direction makes every use fail (EBADF), as it would have on the closed handle.
    int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

StandardStreams& posixStandardStreams() {
  static PosixStandardStreams streams;
  return streams;
}

}  // namespace host
