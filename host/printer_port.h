// What stands for LPT1: a printer device, a FIFO, a spool file or a command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace host {

enum class PrinterStatus {
  ok,
  unavailable,  // nothing usable stands for the printer
  noSpace,      // ENOSPC, EDQUOT, EFBIG
  deviceGone,   // ENODEV, ENXIO, or a FIFO whose reader went away
  paperOut,
  offline,      // not selected, or no progress and no status
  fault,        // the device reports an error
  failed,       // any other failed write
  interrupted,  // a request is pending while the printer makes no progress
};

class PrinterPort {
 public:
  virtual ~PrinterPort() = default;
  virtual PrinterStatus open() = 0;
  // Writes data, taking from its front what reached the printer; called only while open.
  // A printer that stalls gives way to a pending request (interrupted, with data still holding
  // the rest), so that a break need not wait for it.
  virtual PrinterStatus write(std::string_view& data) = 0;
  // Waits until everything written has reached the printer: a spool file is written behind.
  virtual PrinterStatus finish() { return PrinterStatus::ok; }
  // The job is over: as finish, and a command's input is closed and its end awaited. A
  // pending request gives way (interrupted). The next byte opens the port again.
  virtual PrinterStatus endJob() { return finish(); }
  // Where writes go behind: the bytes since open that reached the printer, up to the first
  // failure.
  virtual std::uint64_t written() const { return 0; }
  virtual void close() = 0;
  // A spool file, where nothing waits for each line: the channel may hold whole pages for it.
  virtual bool isSpoolFile() const { return false; }
  // Writes are taken at once and reach the printer later (a spool file, a command): written()
  // tells how far they have got.
  virtual bool writesBehind() const { return isSpoolFile(); }
  // After an unavailable printer: what named it (or that nothing did) and why, for the hint.
  virtual std::string unavailableReason() const { return {}; }
};

class Clock;

// What --printer named, else LPT1 from the environment, else /dev/usb/lp0 and /dev/lp0.
PrinterPort& posixPrinterPort();
// --printer for posixPrinterPort(), in any form LPT1 takes.
void choosePosixPrinter(std::string destination);
// The same on another clock, for the stall's wait.
std::unique_ptr<PrinterPort> newPosixPrinterPort(Clock& clock);

}  // namespace host
