#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "host/background_writer.h"
#include "host/clock.h"
#include "host/command_printer.h"
#include "host/files.h"
#include "host/posix_requests.h"
#include "host/printer_port.h"

namespace host {

namespace {

constexpr auto stallLimit = std::chrono::seconds(30);

PrinterStatus errnoFailure(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // past a file size limit
      return PrinterStatus::noSpace;
    case ENODEV:
    case ENXIO:
    case EPIPE:
      return PrinterStatus::deviceGone;
    default:
      return PrinterStatus::failed;
  }
}

// The status lines of a parallel or USB printer; ok when they show nothing wrong.
PrinterStatus reportedStatus(int status) {
  if (status & LP_POUTPA) return PrinterStatus::paperOut;
  if (!(status & LP_PSELECD)) return PrinterStatus::offline;
  if (!(status & LP_PERRORP)) return PrinterStatus::fault;
  return PrinterStatus::ok;
}

// A stalled device: what it says of itself; one that says nothing has timed out.
PrinterStatus stalledStatus(int fd) {
  int status = 0;
  if (ioctl(fd, LPGETSTATUS, &status) != 0) return PrinterStatus::offline;
  PrinterStatus reported = reportedStatus(status);
  return reported == PrinterStatus::ok ? PrinterStatus::offline : reported;
}

// The lp and usblp drivers fail a write with ENOSPC when the paper is out and EIO when the
// printer is off-line or in error; their status lines tell which it was.
PrinterStatus writeFailure(int fd, bool isDevice, int error) {
  if (isDevice && (error == ENOSPC || error == EIO)) {
    int status = 0;
    if (ioctl(fd, LPGETSTATUS, &status) == 0) {
      PrinterStatus reported = reportedStatus(status);
      if (reported != PrinterStatus::ok) return reported;
    }
  }
  return errnoFailure(error);
}

class PosixPrinterPort final : public PrinterPort {
 public:
  explicit PosixPrinterPort(Clock& clock) : clock_(clock) {}

  void choose(std::string destination) { chosen_ = std::move(destination); }

  PrinterStatus open() override {
    why_.clear();
    if (chosen_) {
      named_ = "--printer=" + *chosen_;
      return openNamed(*chosen_);
    }
    const char* lpt1 = std::getenv("LPT1");
    if (lpt1 != nullptr && *lpt1 != '\0') {
      named_ = std::string("LPT1=") + lpt1;
      return openNamed(lpt1);
    }
    named_.clear();
    std::string tried;
    for (const char* device : {"/dev/usb/lp0", "/dev/lp0"}) {
      struct stat info;
      if (stat(device, &info) != 0) continue;
      if (openPath(device) == PrinterStatus::ok) {
        why_.clear();
        return PrinterStatus::ok;
      }
      if (tried.empty()) tried = std::string(device) + ": " + why_;
    }
    why_ = "neither --printer nor LPT1 is set, and " +
           (tried.empty() ? std::string("there is no /dev/usb/lp0 or /dev/lp0") : tried);
    return PrinterStatus::unavailable;
  }

  PrinterStatus write(std::string_view& data) override {
    if (command_) return commandStatus(command_->write(data));
    if (background_) {
      int error = background_->write(data);
      data = {};
      return error == 0 ? PrinterStatus::ok : errnoFailure(error);
    }
    bool lookedReady = false;
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        stalled_ = false;
        lookedReady = false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return writeFailure(fd_, isDevice_, errno);
      // The time without progress counts across calls that gave way to a request.
      auto now = clock_.now();
      if (!stalled_) {
        stalled_ = true;
        stalledSince_ = now;
      }
      if (now - stalledSince_ >= stallLimit) {
        stalled_ = false;
        return stalledStatus(fd_);
      }
      // The lp driver has no poll of its own and always looks ready: do not spin on it.
      if (lookedReady) clock_.sleepFor(std::chrono::milliseconds(10));
      drainWakeups();
      if (pendingRequests.load(std::memory_order_acquire) != 0) return PrinterStatus::interrupted;
      pollfd p[2] = {{fd_, POLLOUT, 0}, {wakeDescriptor(), POLLIN, 0}};
      lookedReady = false;
      clock_.waitUntil(stalledSince_ + stallLimit, [&](Clock::Duration limit) {
        int ready = poll(p, p[1].fd >= 0 ? 2 : 1, pollMillis(limit));
        lookedReady = ready > 0 && (p[0].revents & POLLOUT);
        return ready > 0;
      });
      if (p[0].revents & (POLLERR | POLLHUP)) return PrinterStatus::deviceGone;
    }
    stalled_ = false;
    return PrinterStatus::ok;
  }

  PrinterStatus finish() override {
    if (command_) return commandStatus(command_->finish());
    int error = background_ ? background_->drain() : 0;
    return error == 0 ? PrinterStatus::ok : errnoFailure(error);
  }

  PrinterStatus endJob() override {
    if (!command_) return finish();
    return commandStatus(command_->end());
  }

  void close() override {
    // A command still running here was not waited for by endJob: its job is given up.
    command_.reset();
    if (background_) background_->finish();
    background_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool isSpoolFile() const override { return spool_; }
  bool writesBehind() const override { return spool_ || command_ != nullptr; }

  std::uint64_t written() const override {
    if (command_) return command_->written();
    return background_ ? background_->written() : 0;
  }

  std::string unavailableReason() const override {
    if (why_.empty()) return {};
    return (named_.empty() ? std::string("no printer") : named_) + ": " + why_;
  }

 private:
  // What --printer or LPT1 says: LPT1 and the devices are not looked at after it.
  PrinterStatus openNamed(const std::string& named) {
    if (named.starts_with('|')) return openCommand(named.c_str() + 1);
    if (named.empty()) return unavailable("the name is empty");
    return openPath(named.c_str());
  }

  PrinterStatus openCommand(const char* command) {
    spool_ = isDevice_ = false;
    if (std::string_view(command).find_first_not_of(" \t") == std::string_view::npos) {
      return unavailable("the command is empty");
    }
    command_ = std::make_unique<CommandPrinter>(clock_);
    PrinterStatus status = command_->start(command);
    if (status != PrinterStatus::ok) {
      command_.reset();
      return unavailable("/bin/sh cannot be started");
    }
    return status;
  }

  // A command is unavailable when the shell did not find it.
  PrinterStatus commandStatus(PrinterStatus status) {
    if (status == PrinterStatus::unavailable) why_ = "the shell did not find the command";
    return status;
  }

  PrinterStatus unavailable(std::string why) {
    why_ = std::move(why);
    return PrinterStatus::unavailable;
  }

  PrinterStatus unavailableByErrno() {
    // Without a reader a FIFO's open fails with ENXIO, whose words say nothing of that.
    return unavailable(errno == ENXIO ? "no program reads the FIFO" : std::strerror(errno));
  }

  PrinterStatus openPath(const char* path) {
    struct stat info;
    bool exists = stat(path, &info) == 0;
    isDevice_ = exists && S_ISCHR(info.st_mode);
    bool fifo = exists && S_ISFIFO(info.st_mode);
    spool_ = !isDevice_ && !fifo;
    int flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK;
    if (fifo) {
      fd_ = ::open(path, flags);  // without a reader this fails rather than waiting
      return fd_ >= 0 ? PrinterStatus::ok : unavailableByErrno();
    }
    if (isDevice_) {
      fd_ = ::open(path, flags);
      if (fd_ < 0) return unavailableByErrno();
      // A printer (it answers for its status lines) takes one job at a time; /dev/null and the
      // like take any number.
      int status = 0;
      if (ioctl(fd_, LPGETSTATUS, &status) == 0 && !lockWhole()) return anotherJob();
      return PrinterStatus::ok;
    }
    // Emptied only once it is known to be no file this run reads and no other job's spool.
    fd_ = ::open(path, flags | O_CREAT, 0666);
    struct stat opened;
    if (fd_ < 0 || fstat(fd_, &opened) != 0) {
      PrinterStatus status = unavailableByErrno();
      closeDescriptor();
      return status;
    }
    if (openedForReading(opened.st_dev, opened.st_ino)) {
      closeDescriptor();
      return unavailable("it is the file being read");
    }
    if (!lockWhole()) return anotherJob();
    // A spool file is emptied once per run; opened again, it goes on where it stopped. One that
    // is empty already is left alone: truncated, ext4 would write it back at its close.
    if (spoolStarted_) {
      fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_APPEND);
    } else if (S_ISREG(opened.st_mode) && opened.st_size != 0 && ftruncate(fd_, 0) != 0) {
      PrinterStatus status = unavailableByErrno();
      closeDescriptor();
      return status;
    }
    spoolStarted_ = true;
    if (S_ISREG(opened.st_mode)) background_ = std::make_unique<BackgroundWriter>(fd_);
    return PrinterStatus::ok;
  }

  PrinterStatus anotherJob() { return unavailable("another job is printing on it"); }

  // One job at a time: a second one finds the lock taken and gets nowhere.
  bool lockWhole() {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    closeDescriptor();
    return false;
  }

  void closeDescriptor() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::optional<std::string> chosen_;  // --printer
  std::string named_;                  // what named the printer: "LPT1=..." or "--printer=..."
  std::string why_;                    // why the printer is unavailable
  int fd_ = -1;
  std::unique_ptr<BackgroundWriter> background_;  // a regular spool file
  std::unique_ptr<CommandPrinter> command_;       // LPT1='|command'

  bool isDevice_ = false;
  bool spool_ = false;
  bool spoolStarted_ = false;
  bool stalled_ = false;
  Clock::TimePoint stalledSince_;
  Clock& clock_;
};

}  // namespace

namespace {
PosixPrinterPort& processPort() {
  static PosixPrinterPort port(systemClock());
  return port;
}
}  // namespace

PrinterPort& posixPrinterPort() {
  return processPort();
}

void choosePosixPrinter(std::string destination) {
  processPort().choose(std::move(destination));
}

std::unique_ptr<PrinterPort> newPosixPrinterPort(Clock& clock) {
  return std::make_unique<PosixPrinterPort>(clock);
}

}  // namespace host
