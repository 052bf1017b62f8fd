// The console in the frame: its start, bringing output out before waits and at ends, direct
// writes, and the normal end.
#include <algorithm>
#include <cstring>

#include "host/clock.h"
#include "textio/console.h"
#include "textio/console_output.h"
#include "textio/printer_channel.h"
#include "textio/screen.h"

namespace textio {

ConsoleState consoleState;

namespace console_parts {

ConsoleServices services;

}  // namespace console_parts

using namespace console_parts;

void endProgram() {
  // A break pending at this point is served first and ends the run as BreakEnd, not as a normal
  // end.
  checkEvents();
  throw ProgramEnd{};
}

namespace frame {

void startConsole(const ConsoleServices& with, std::string_view moduleName) {
  services = with;
  if (services.clock == nullptr) services.clock = &host::systemClock();
  // The state is global and outlives a run, so width, column, echo, pause and error id go back to
  // their defaults before the two flags are set.
  consoleState = ConsoleState{};
  consoleState.stdoutRedirected = !with.streams->outputIsTerminal();
  consoleState.stdinRedirected = !with.streams->inputIsTerminal();
  // A name over 8 characters is cut; a shorter one keeps the blanks just restored, so "AB" is
  // followed by six.
  std::size_t n = std::min(moduleName.size(), sizeof consoleState.moduleName);
  std::memcpy(consoleState.moduleName, moduleName.data(), n);
  output.reset();
}

void flushConsole() {
  if (services.screen) {
    services.screen->refresh();
  } else {
    output.finish();
  }
}

void flushOutput() {
  flushConsole();
  flushPrinter();
}

void flushRedirectedOutput() {
  if (!services.screen) output.finish();
}

bool outputFailed() {
  return output.failed();
}

std::uint64_t outputProduced() {
  return output.produced();
}

void discardOutputFrom(std::uint64_t produced) {
  output.discardFrom(produced);
}

bool consoleIsScreen() {
  return services.screen != nullptr;
}

void withholdOutput() {
  output.withhold();
}

// The column is not counted and nothing is echoed to the printer; on redirected output a lone LF
// stays a lone LF.
void writeDirect(std::string_view bytes) {
  if (services.screen) {
    services.screen->putDirect(bytes);
  } else {
    output.append(bytes.data(), bytes.size());
  }
}

void consoleByte(unsigned char byte) {
  // Redirected bytes return before the echo, so echoToPrinter has an effect here only with a
  // screen.
  if (services.screen == nullptr) {
    redirectedByte(byte);
    return;
  }
  services.screen->putByte(byte);
  if (consoleState.echoToPrinter) printerByte(byte);
}

const ConsoleServices& consoleServices() {
  return services;
}

}  // namespace frame

}  // namespace textio
