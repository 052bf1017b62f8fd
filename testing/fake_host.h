// In-memory stand-ins for the host services, so the console, file and printer rules can be
// checked byte for byte without a terminal, a disk or a printer.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/printer_port.h"
#include "host/streams.h"

namespace testing_support {

class FakeStreams final : public host::StandardStreams {
 public:
  bool inputTerminal = false;
  bool outputTerminal = false;
  bool errorTerminal = false;
  bool errorSeparate = false;
  std::string output;  // everything written to standard output
  std::string error;   // everything written to standard error
  std::string input;   // what standard input still holds
  host::IoStatus failWritesWith = host::IoStatus::ok;
  int writes = 0;

  bool inputIsTerminal() const override { return inputTerminal; }
  bool outputIsTerminal() const override { return outputTerminal; }
  bool errorIsTerminal() const override { return errorTerminal; }
  bool errorIsSeparate() const override { return errorSeparate; }
  host::IoStatus writeOutput(std::string_view data) override;
  void writeError(std::string_view data) override { error.append(data); }
  host::IoStatus readInput(char* buffer, std::size_t size, std::size_t& got) override;
};

// Files by absolute path ("/DIR/NAME"); reads deliver at most blockSize bytes at a time.
class FakeFileSystem final : public host::FileSystem {
 public:
  struct File {
    std::string bytes;
    bool isDevice = false;
    host::OpenStatus openStatus = host::OpenStatus::ok;
    bool failReads = false;
  };
  std::map<std::string, File> files;
  std::vector<std::string> cwd = {"WORK"};
  bool cwdReadable = true;
  std::size_t blockSize = 512;
  std::string standardInput;
  std::vector<std::string> lastPath;  // components of the last open
  int openHandles = 0;
  std::size_t bytesDelivered = 0;  // by every read so far

  host::OpenStatus openForReading(const std::vector<std::string>& components,
                                  host::OpenedFile& file) override;
  host::OpenStatus openStandardInput(host::OpenedFile& file) override;
  bool currentDirectory(std::vector<std::string>& components) override;
  host::IoStatus read(int handle, char* buffer, std::size_t size, std::size_t& got) override;
  void close(int handle) override;

 private:
  struct Open {
    const File* file;
    std::size_t position = 0;
  };
  std::map<int, Open> open_;
  int nextHandle_ = 10;
};

class FakePrinter final : public host::PrinterPort {
 public:
  bool available = true;
  std::string bytes;  // everything the printer received
  bool isOpen = false;
  int opens = 0;
  // After this many bytes have arrived, writes fail with failWith, after calling onFailure.
  std::size_t failAfter = std::string::npos;
  host::PrinterStatus failWith = host::PrinterStatus::fault;
  std::function<void()> onFailure;
  bool spool = false;  // behaves as a spool file
  int writes = 0;

  host::PrinterStatus open() override;
  host::PrinterStatus write(std::string_view& data) override;
  void close() override { isOpen = false; }
  bool isSpoolFile() const override { return spool; }
  std::uint64_t written() const override { return bytes.size(); }
};

}  // namespace testing_support
