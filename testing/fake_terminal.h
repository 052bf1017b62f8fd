// A terminal in memory: what reaches the screen is kept, keys are handed in by the test, and
// the reader thread's events are called by the test itself.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "host/console_terminal.h"

namespace testing_support {

class FakeTerminal final : public host::ConsoleTerminal {
 public:
  bool screen = true;
  bool keys = true;
  bool utf8Characters = true;
  host::TerminalSize size{25, 80};
  host::ControlCharacters characters;
  bool rawModeAllowed = true;
  bool rawMode = false;
  int rawModeEntries = 0;
  // The answer to the cursor question, and what was typed before it; none when row is 0.
  int cursorRow = 0, cursorColumn = 0;
  std::string typedBeforeTheAnswer;
  bool continued = false, resized = false;
  int suspends = 0;
  bool background = false;  // another process group owns the terminal
  bool held = false;        // suspended since the screen was released
  int inputStops = 0, modeStops = 0;

  std::string shown;                       // everything written to the screen, frames and questions
  std::string typed;                       // key bytes for reads on the program's thread
  bool gone = false;                       // such reads find the terminal gone
  bool screenOpen = false;                 // an output is open and not stopped
  host::TerminalEvents* reader = nullptr;  // set while the reader runs
  bool readerReadsKeys = false;
  int keyHandles = 0;  // open handles of standard input as a device

  bool screenIsTerminal() override { return screen; }
  bool keysAreTerminal() override { return keys; }
  bool utf8() override { return utf8Characters; }
  host::TerminalSize screenSize() override { return size; }
  host::ControlCharacters controlCharacters() override { return characters; }
  bool enterRawMode() override;
  bool rawModeActive() override { return rawMode; }
  void restoreModes() noexcept override { rawMode = false; }
  bool takeContinued() override { return std::exchange(continued, false); }
  bool takeResized() override { return std::exchange(resized, false); }
  void suspend() override { ++suspends; }
  bool inBackground() override { return background; }
  void stopForInput() override { ++inputStops; }
  void stopForModes() override { ++modeStops; }
  bool screenHeld() override { return held; }
  void releaseScreen() override { held = false; }
  bool askCursor(std::chrono::milliseconds wait, int& row, int& column, std::string& typeAhead,
                 host::Clock& clock) override;
  bool askControllingTerminal(std::chrono::milliseconds wait, int& row, int& column,
                              host::Clock& clock) override;
  void writeNow(std::string_view bytes, host::Clock&) override { shown.append(bytes); }
  std::unique_ptr<host::ScreenOutput> openScreen(host::Clock& clock) override;
  std::unique_ptr<host::KeyInput> openKeys() override;
  void startReader(bool readKeys, std::chrono::milliseconds, std::chrono::milliseconds,
                   host::TerminalEvents& events) override {
    reader = &events;
    readerReadsKeys = readKeys;
  }
  void stopReader() noexcept override { reader = nullptr; }
  bool openKeysHandle(int& handle) override;
  void closeKeysHandle(int) override { --keyHandles; }
};

}  // namespace testing_support
