// The console inside the layer: its state for a run, the services it runs on, and what the
// frame needs of it. Console output and the status line, key polling, the break, pause and
// printer-echo keys, and the ends of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "textio/counter_item.h"
#include "textio/event_check.h"
#include "textio/operations.h"
#include "textio/text_values.h"

namespace host {
class Clock;
class StandardStreams;
class FileSystem;
class PrinterPort;
}  // namespace host

namespace textio {

class Screen;
class Keyboard;

enum class Destination : std::uint8_t { console, printer };

// The services the console runs on; the frame fills them in before the program starts.
struct ConsoleServices {
  host::StandardStreams* streams = nullptr;
  Screen* screen = nullptr;      // set when standard output is a terminal
  Keyboard* keyboard = nullptr;  // set when standard input is a terminal
  host::Clock* clock = nullptr;  // the system's when none is given
};

// The console's state for a run; a run starts with a fresh one.
struct ConsoleState {
  int width = 80;  // also the line width of redirected output
  bool stdoutRedirected = true;
  bool stdinRedirected = true;
  std::uint8_t dosColumn = 1;  // column reached on redirected output, 1-based
  Destination destination = Destination::console;
  bool echoToPrinter = false;
  bool paused = false;
  std::uint16_t errorId = 0;
  char moduleName[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  bool lineFeedOutput = false;  // --unix in PAGORA: endLine writes LF alone to redirected output
  ConsoleServices services;
  CounterItem counter;  // the last counter printed, counted up in place for the next
};

extern ConsoleState consoleState;

// Inside the layer: the start and the ends of a run.
namespace frame {

void startConsole(const ConsoleServices& services, std::string_view moduleName);
// Sends out everything written so far (before a wait and at every end).
void flushOutput();
// Sends out what the console holds (redirected output, or the screen); the printer's bytes wait.
void flushConsole();
// Bytes written past the console rules, as by a direct console write.
void writeDirect(std::string_view bytes);
// Whether a write to redirected output has failed; nothing more is written to it then.
bool outputFailed();
// Drops what redirected output holds and writes nothing more to it, as after a failure.
void withholdOutput();
const ConsoleServices& consoleServices();

}  // namespace frame

// How a run ends, thrown to the frame (raiseError throws RunError).
struct ProgramEnd {};
struct BreakEnd {
  bool terminated;  // SIGTERM or SIGHUP: no key wait
};
struct QuietEnd {
  int status;
};

}  // namespace textio
