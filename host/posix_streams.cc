#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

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
    while (!data.empty()) {
      ssize_t n = write(1, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return writeFailureStatus(errno);
      }
      if (n == 0) return IoStatus::failed;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return IoStatus::ok;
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
