// The process's own services for a program's run: its standard handles, the file system, LPT1,
// the system clock and the terminal.
#pragma once

#include "host/clock.h"
#include "host/console_terminal.h"
#include "host/files.h"
#include "host/printer_port.h"
#include "host/streams.h"

namespace host {

struct PosixServices {
  StandardStreams& streams;
  FileSystem& files;
  PrinterPort& printer;
  Clock& clock;
  ConsoleTerminal& terminal;
};

// The standard handles are held (occupyStandardHandles) before anything is opened.
PosixServices posixServices() noexcept;

// Puts every signal and terminal handler in place, before any helper thread starts; a signal
// or key from here on waits for the first event check.
void takeSignalsForRun() noexcept;

}  // namespace host
