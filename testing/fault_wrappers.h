// Faults put around any file system, standard streams or printer port, fake or real: a service
// that fails after so many bytes, takes or gives a few bytes a call, is interrupted the first
// few times, or fails when asked to finish.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "host/files.h"
#include "host/printer_port.h"
#include "host/streams.h"

namespace testing_support {

template <class Status>
struct Faults {
  static constexpr std::size_t unlimited = std::string::npos;
  // Bytes that pass before the call that would pass more fails with failWith, passing only
  // what fits.
  std::size_t failAfter = unlimited;
  Status failWith{};
  // At most this many bytes a call reach the service inside: it sees short writes and reads.
  std::size_t pieceSize = unlimited;
  // The first calls answer interrupted without passing anything on.
  int interruptions = 0;
  std::optional<Status> finishWith;
};

using IoFaults = Faults<host::IoStatus>;
using PrinterFaults = Faults<host::PrinterStatus>;

// Counts what has passed through one kind of call.
template <class Status>
class FaultState {
 public:
  explicit FaultState(const Faults<Status>& faults) : faults_(faults) {}
  // Takes one interruption, if any is left.
  bool interrupt() {
    if (interruptionsLeft_ == 0) return false;
    --interruptionsLeft_;
    return true;
  }
  // How many of size bytes may pass now.
  std::size_t allowance(std::size_t size) const {
    std::size_t left = faults_.failAfter == faults_.unlimited ? size : faults_.failAfter - passed_;
    return std::min({size, left, faults_.pieceSize});
  }
  bool exhausted() const {
    return faults_.failAfter != faults_.unlimited && passed_ >= faults_.failAfter;
  }
  void passed(std::size_t bytes) { passed_ += bytes; }
  const Faults<Status>& faults() const { return faults_; }

 private:
  Faults<Status> faults_;
  std::size_t passed_ = 0;
  int interruptionsLeft_ = faults_.interruptions;
};

class FaultyStreams final : public host::StandardStreams {
 public:
  FaultyStreams(host::StandardStreams& inner, const IoFaults& output, const IoFaults& input = {})
      : inner_(inner), output_(output), input_(input) {}

  bool inputIsTerminal() const override { return inner_.inputIsTerminal(); }
  bool outputIsTerminal() const override { return inner_.outputIsTerminal(); }
  bool errorIsTerminal() const override { return inner_.errorIsTerminal(); }
  bool errorIsSeparate() const override { return inner_.errorIsSeparate(); }
  host::IoStatus writeOutput(std::string_view data) override;
  host::IoStatus finishOutput() override;
  void writeError(std::string_view data) override { inner_.writeError(data); }
  host::IoStatus readInput(char* buffer, std::size_t size, std::size_t& got) override;

 private:
  host::StandardStreams& inner_;
  FaultState<host::IoStatus> output_;
  FaultState<host::IoStatus> input_;
};

// Faults on the reads of every file opened; opening and closing pass.
class FaultyFileSystem final : public host::FileSystem {
 public:
  FaultyFileSystem(host::FileSystem& inner, const IoFaults& reads) : inner_(inner), reads_(reads) {}

  host::OpenStatus openForReading(const std::vector<std::string>& components,
                                  host::OpenedFile& file) override {
    return inner_.openForReading(components, file);
  }
  bool currentDirectory(std::vector<std::string>& components) override {
    return inner_.currentDirectory(components);
  }
  host::OpenStatus openStandardInput(host::OpenedFile& file) override {
    return inner_.openStandardInput(file);
  }
  host::IoStatus read(int handle, char* buffer, std::size_t size, std::size_t& got) override;
  void close(int handle) override { inner_.close(handle); }
  host::OpenStatus openStandardInputFile(host::OpenedFile& file) override {
    return inner_.openStandardInputFile(file);
  }
  bool standardInputSetAside() const override { return inner_.standardInputSetAside(); }
  host::IoStatus copyToTemporary(int source, int& copy, std::string& failure) override {
    return inner_.copyToTemporary(source, copy, failure);
  }
  host::OpenStatus reopenFromStart(int handle, host::OpenedFile& file) override {
    return inner_.reopenFromStart(handle, file);
  }

 private:
  host::FileSystem& inner_;
  FaultState<host::IoStatus> reads_;
};

class FaultyPrinter final : public host::PrinterPort {
 public:
  FaultyPrinter(host::PrinterPort& inner, const PrinterFaults& writes)
      : inner_(inner), writes_(writes) {}

  host::PrinterStatus open() override { return inner_.open(); }
  host::PrinterStatus write(std::string_view& data) override;
  host::PrinterStatus finish() override;
  void close() override { inner_.close(); }
  bool isSpoolFile() const override { return inner_.isSpoolFile(); }
  bool writesBehind() const override { return inner_.writesBehind(); }

 private:
  host::PrinterPort& inner_;
  FaultState<host::PrinterStatus> writes_;
};

}  // namespace testing_support
