/*
 * Plays a terminal out of the fields of one FakeTerminal. The screen and key objects it hands out
 * keep a reference to it, so it must outlive them: screen writes gather in shown, and key reads
 * consume typed.
 */
#include "testing/fake_terminal.h"

#include <algorithm>

namespace testing_support {

namespace {

class FakeScreenOutput final : public host::ScreenOutput {
 public:
  explicit FakeScreenOutput(FakeTerminal& terminal) : terminal_(terminal) {
    terminal_.screenOpen = true;
  }
  void write(std::string_view bytes) override {
    // Bytes written while held, or after stop(), are dropped, not kept for later.
    if (terminal_.screenOpen && !terminal_.held) terminal_.shown.append(bytes);
  }
  void drain() override {}
  void discard() override {}
  void stop() noexcept override { terminal_.screenOpen = false; }

 private:
  FakeTerminal& terminal_;
};

class FakeKeyInput final : public host::KeyInput {
 public:
  explicit FakeKeyInput(FakeTerminal& terminal) : terminal_(terminal) {}
  host::IoStatus read(char* buffer, std::size_t size, std::size_t& got,
                      host::Clock::Duration) override {
    got = std::min(size, terminal_.typed.size());
    std::copy_n(terminal_.typed.begin(), got, buffer);
    terminal_.typed.erase(0, got);
    // The wait is ignored: no keys gives ok with got 0, and endOfData comes only once typed is
    // drained and gone is set.
    return got == 0 && terminal_.gone ? host::IoStatus::endOfData : host::IoStatus::ok;
  }

 private:
  FakeTerminal& terminal_;
};

}  // namespace

bool FakeTerminal::enterRawMode() {
  if (!rawModeAllowed) return false;
  // Counts changes into raw mode, so a repeated call adds nothing.
  if (!rawMode) ++rawModeEntries;
  rawMode = true;
  return true;
}

bool FakeTerminal::askCursor(std::chrono::milliseconds wait, int& row, int& column,
                             std::string& typeAhead, host::Clock& clock) {
  shown += "\x1b[6n";
  typeAhead += typedBeforeTheAnswer;
  // Row 0 stands for a terminal that never answers: the whole wait passes on the clock, and row
  // and column stay untouched.
  if (cursorRow == 0) {
    clock.sleepFor(wait);
    return false;
  }
  row = cursorRow;
  column = cursorColumn;
  return true;
}

bool FakeTerminal::askControllingTerminal(std::chrono::milliseconds wait, int& row, int& column,
                                          host::Clock& clock) {
  // Type-ahead read here is dropped, as the caller has no place for it.
  std::string typeAhead;
  return askCursor(wait, row, column, typeAhead, clock);
}

std::unique_ptr<host::ScreenOutput> FakeTerminal::openScreen(host::Clock&) {
  return std::make_unique<FakeScreenOutput>(*this);
}

std::unique_ptr<host::KeyInput> FakeTerminal::openKeys() {
  return std::make_unique<FakeKeyInput>(*this);
}

bool FakeTerminal::openKeysHandle(int& handle) {
  handle = 1000 + keyHandles++;
  return true;
}

}  // namespace testing_support
