// The console's screen and keyboard on the process's terminal for one run.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/console_terminal.h"
#include "host/files.h"
#include "textio/keyboard_file_system.h"
#include "textio/terminal_keyboard.h"
#include "textio/terminal_screen.h"

namespace textio {

struct ConsoleServices;

// Owns the screen, the keyboard and the terminal thread for one run.
class TerminalConsole final : private host::TerminalEvents {
 public:
  explicit TerminalConsole(host::ConsoleTerminal& terminal) : terminal_(terminal) {}
  ~TerminalConsole() override;

  // Creates the screen when standard output is a terminal and the keyboard when standard
  // input is one, and fills them into services; device reads of standard input then go to
  // the keyboard.
  void start(ConsoleServices& services, host::FileSystem*& files);
  void stop() noexcept;

 private:
  void startScreen(ConsoleServices& services, bool whole, bool raw, std::string& typeAhead);
  void startKeyboard(ConsoleServices& services, host::FileSystem*& files, bool whole,
                     const std::string& typeAhead);

  bool received(std::string_view bytes) override;
  void sequenceTimedOut() override;
  void tick() override;
  void hungUp() override;

  std::unique_ptr<TerminalScreen> screen_;
  std::unique_ptr<TerminalKeyboard> keyboard_;
  std::unique_ptr<KeyboardFileSystem> files_;
  host::ConsoleTerminal& terminal_;
};

}  // namespace textio
