#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "host/printer_port.h"

namespace host {

namespace {

constexpr auto stallLimit = std::chrono::seconds(30);

PrinterStatus writeFailure(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return PrinterStatus::noSpace;
    case ENODEV:
    case ENXIO:
    case EPIPE:
      return PrinterStatus::deviceGone;
    default:
      return PrinterStatus::failed;
  }
}

// What a stalled parallel or USB printer says of itself.
PrinterStatus stalledStatus(int fd) {
  int status = 0;
  if (ioctl(fd, LPGETSTATUS, &status) != 0) return PrinterStatus::offline;
  if (status & LP_POUTPA) return PrinterStatus::paperOut;
  if (!(status & LP_PSELECD)) return PrinterStatus::offline;
  if (!(status & LP_PERRORP)) return PrinterStatus::fault;
  return PrinterStatus::offline;
}

class PosixPrinterPort final : public PrinterPort {
 public:
  PrinterStatus open() override {
    const char* named = std::getenv("LPT1");
    if (named != nullptr) return openPath(named);
    for (const char* device : {"/dev/usb/lp0", "/dev/lp0"}) {
      struct stat info;
      if (stat(device, &info) == 0) return openPath(device);
    }
    return PrinterStatus::unavailable;
  }

  PrinterStatus write(std::string_view data) override {
    auto lastProgress = std::chrono::steady_clock::now();
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        lastProgress = std::chrono::steady_clock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return writeFailure(errno);
      if (std::chrono::steady_clock::now() - lastProgress >= stallLimit) {
        return stalledStatus(fd_);
      }
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 1000);
      if (p.revents & (POLLERR | POLLHUP)) return PrinterStatus::deviceGone;
    }
    return PrinterStatus::ok;
  }

  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  PrinterStatus openPath(const char* path) {
    if (*path == '\0') return PrinterStatus::unavailable;
    struct stat info;
    int flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK;
    if (stat(path, &info) == 0 && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) {
      fd_ = ::open(path, flags);  // a FIFO without a reader fails here rather than waiting
    } else {
      fd_ = ::open(path, flags | O_CREAT | O_TRUNC, 0666);
    }
    return fd_ >= 0 ? PrinterStatus::ok : PrinterStatus::unavailable;
  }

  int fd_ = -1;
};

}  // namespace

PrinterPort& posixPrinterPort() {
  static PosixPrinterPort port;
  return port;
}

}  // namespace host
