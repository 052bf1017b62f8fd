// Standard input opened as a device while the keyboard reads the terminal.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/console_terminal.h"
#include "host/files.h"
#include "textio/terminal_keyboard.h"

namespace textio {

// While the keyboard reads the terminal, it is the terminal's only reader: standard input
// opened as a device (KYBD:, CONS:, PIPE:) delivers the bytes of the keys.
class KeyboardFileSystem final : public host::FileSystem {
 public:
  KeyboardFileSystem(host::FileSystem& files, TerminalKeyboard& keyboard,
                     host::ConsoleTerminal& terminal)
      : files_(files), keyboard_(keyboard), terminal_(terminal) {}

  host::OpenStatus openForReading(const std::vector<std::string>& components,
                                  host::OpenedFile& file) override {
    return files_.openForReading(components, file);
  }
  bool currentDirectory(std::vector<std::string>& components) override {
    return files_.currentDirectory(components);
  }
  host::OpenStatus openStandardInput(host::OpenedFile& file) override;
  host::IoStatus read(int handle, char* buffer, std::size_t size, std::size_t& got) override;
  void close(int handle) override;
  // "-" is the keys only while they are standard input and the run has the terminal; with
  // the output elsewhere it is read as the terminal gives it, to its end (Ctrl+D).
  host::OpenStatus openStandardInputFile(host::OpenedFile& file) override {
    return files_.standardInputSetAside() || !wholeTerminal ? files_.openStandardInputFile(file)
                                                            : openStandardInput(file);
  }
  bool standardInputSetAside() const override { return files_.standardInputSetAside(); }
  host::IoStatus copyToTemporary(int source, int& copy, std::string& failure) override;
  host::OpenStatus reopenFromStart(int handle, host::OpenedFile& file) override {
    return files_.reopenFromStart(handle, file);
  }

  // Told true when the first handle opens and false when the last one closes: while one is
  // open, the keys must be read.
  std::function<void(bool)> onKeysInUse;
  bool wholeTerminal = true;  // the run has the terminal's screen and keys

 private:
  host::FileSystem& files_;
  TerminalKeyboard& keyboard_;
  host::ConsoleTerminal& terminal_;
  std::vector<int> keyHandles_;
};

}  // namespace textio
