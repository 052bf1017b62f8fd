// The console in the frame: its start, bringing output out before waits and at ends, direct
// writes, and the normal end.
#include <algorithm>
#include <cstring>

#include "host/clock.h"
#include "textio/console.h"
#include "textio/console_output.h"
#include "textio/output_order.h"
#include "textio/screen.h"

namespace textio {

// Keeps the console's run state and the buffer for redirected output, and picks between screen and
// buffer by whether a screen service is set. startConsole has to come first, since the flush and
// direct-write functions branch on the services it stores.
ConsoleState consoleState;

namespace console_parts {

OutputBuffer output;

}  // namespace console_parts

using namespace console_parts;

void endProgram() {
  checkEvents();
  throw ProgramEnd{};
}

namespace frame {

void startConsole(const ConsoleServices& with, std::string_view moduleName) {
  // The fresh state must come before the flags and name below, which it would otherwise wipe.
  consoleState = ConsoleState{};
  output = OutputBuffer(&outputOrder);
  services = with;
  if (services.clock == nullptr) services.clock = &host::systemClock();
  consoleState.stdoutRedirected = !with.streams->outputIsTerminal();
  consoleState.stdinRedirected = !with.streams->inputIsTerminal();
  // A longer name is cut to 8 bytes; a shorter one keeps the trailing blanks, so "PAGORA" ends in
  // two, with no NUL.
  std::size_t n = std::min(moduleName.size(), sizeof consoleState.moduleName);
  std::memcpy(consoleState.moduleName, moduleName.data(), n);
}

void flushConsole() {
  if (services.screen) {
    services.screen->refresh();
  } else {
    output.finish();
  }
}

bool outputFailed() {
  return outputOrder.consoleFailed();
}

void withholdOutput() {
  output.dropFrom(0);
  outputOrder.withholdConsole();
}

void writeDirect(std::string_view bytes) {
  if (services.screen) {
    services.screen->putDirect(bytes);
  } else {
    // Skips redirectedByte, so a CR gains no LF and dosColumn stays put.
    output.append(bytes.data(), bytes.size());
  }
}

const ConsoleServices& consoleServices() {
  return services;
}

}  // namespace frame

}  // namespace textio
