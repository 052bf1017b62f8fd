#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "host/requests.h"
#include "host/streams.h"

namespace host {

IoStatus writeFailureStatus(int error) noexcept {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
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

class PosixStandardStreams final : public StandardStreams {
 public:
  PosixStandardStreams()
      : inputTerminal_(isatty(0) == 1),
        outputTerminal_(isatty(1) == 1),
        errorTerminal_(isatty(2) == 1) {}

  bool inputIsTerminal() const override { return inputTerminal_; }
  bool outputIsTerminal() const override { return outputTerminal_; }
  bool errorIsTerminal() const override { return errorTerminal_; }

  IoStatus writeOutput(std::string_view data) override {
    if (writeWhileAllowed(1, data)) return IoStatus::ok;
    return errno == EAGAIN ? IoStatus::interrupted : writeFailureStatus(errno);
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
  bool inputTerminal_;
  bool outputTerminal_;
  bool errorTerminal_;
};

}  // namespace

bool writeWhileAllowed(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    std::size_t size = bytes.size();
    if (runEnding.load(std::memory_order_acquire)) {
      // No signal may come to end a write that blocks now: write only what fits, a piece no
      // larger than a pipe takes at once when it has room.
      pollfd p{fd, POLLOUT, 0};
      int ready = poll(&p, 1, 1000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        errno = EAGAIN;
        return false;
      }
      size = std::min<std::size_t>(size, PIPE_BUF);
    }
    // Without SA_RESTART a signal ends a blocked write early; the next turn sees runEnding.
    ssize_t n = write(fd, bytes.data(), size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {  // a descriptor someone made non-blocking
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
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
    // open gives the lowest free number, which is fd: the ones below are open already.
    int opened = open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

StandardStreams& posixStandardStreams() {
  static PosixStandardStreams streams;
  return streams;
}

}  // namespace host
