// The console on a terminal: what the console rules need of the screen and the keyboard.
// The frame installs one pair when standard output (or input) is a terminal.
#pragma once

#include <string>
#include <string_view>

namespace textio {

class Screen {
 public:
  virtual ~Screen() = default;
  // One byte through the screen rules (display characters, BEL, TAB, CR, LF, VT, FF, 28-31).
  virtual void putByte(unsigned char byte) = 0;
  // As putByte of each byte.
  virtual void putText(std::string_view text) {
    for (char c : text) putByte(static_cast<unsigned char>(c));
  }
  // Bytes written past the screen rules (the reports, the bell): CR and LF move the cursor
  // plainly, BEL sounds, every other byte is shown.
  virtual void putDirect(std::string_view bytes) = 0;
  // 1-based; width + 1 while a wrap is pending.
  virtual int cursorColumn() const = 0;
  virtual int width() const = 0;
  virtual void cursorToColumnOne() = 0;
  // Brings the terminal up to date.
  virtual void refresh() = 0;
  // Puts the terminal back as it was found.
  virtual void restore() = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // The next key as 1 byte, or 0 and a scan code; empty when none is waiting.
  virtual std::string takeKey() = 0;
  virtual void discardTypeAhead() = 0;
  // Waits for any key (the end-of-run prompt); false when the terminal is gone.
  virtual bool waitForKey() = 0;
  // A run in the background stops here until it is back in the foreground, as any reader of
  // the terminal does; what it then writes about its wait lands below the shell's lines.
  virtual void awaitForeground() {}
  virtual void restore() = 0;
};

}  // namespace textio
