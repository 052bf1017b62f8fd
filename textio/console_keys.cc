// Keys and requests: pollKey, and the break, pause and printer-echo keys at the event check.
#include <string>

#include "host/requests.h"
#include "host/streams.h"
#include "textio/console.h"
#include "textio/console_output.h"
#include "textio/output_order.h"
#include "textio/run_errors.h"
#include "textio/screen.h"

namespace textio {

using namespace console_parts;

Text pollKey() {
  checkEvents();
  if (consoleState.stdinRedirected) {
    frame::flushOutput();
    for (;;) {
      char byte;
      std::size_t got = 0;
      host::IoStatus status = services.streams->readInput(&byte, 1, got);
      if (status == host::IoStatus::interrupted) {
        serviceRequests();
        continue;
      }
      if (status == host::IoStatus::ok && got == 1) return Text(1, byte);
      if (status == host::IoStatus::endOfData) throw ProgramEnd{};  // the input is exhausted
      // A closed input is no exhausted one: it fails as any device read does.
      raiseError(deviceIoError);
    }
  }
  if (services.keyboard == nullptr) return {};
  frame::flushOutput();  // a key may be waited for: redirected output too must be out
  return services.keyboard->takeKey();
}

void noteKeyWait(std::string_view note) {
  checkEvents();
  const host::StandardStreams& streams = *services.streams;
  if (services.keyboard == nullptr || consoleState.stdinRedirected || streams.outputIsTerminal() ||
      !streams.errorIsTerminal()) {
    return;
  }
  std::string line;
  for (char c : std::string_view(consoleState.moduleName, sizeof consoleState.moduleName)) {
    if (c == ' ') break;
    line += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  line += ": ";
  line += note;
  line += '\n';
  frame::flushOutput();
  services.keyboard->awaitForeground();
  services.streams->writeError(line);
}

void serviceRequests() {
  bool breakNoted = false;
  bool terminated = false;
  for (;;) {
    std::uint32_t requests = host::takeRequests();
    if ((requests & host::frameRequest) && services.screen) services.screen->refresh();
    // Each press toggles; the count is taken after the bit, so no press is taken twice.
    if ((requests & host::echoRequest) && (host::echoPresses.exchange(0) & 1)) {
      consoleState.echoToPrinter = !consoleState.echoToPrinter;
    }
    if ((requests & host::pauseRequest) && (host::pausePresses.exchange(0) & 1)) {
      consoleState.paused = !consoleState.paused;
    }
    if (requests & host::resumeRequest) consoleState.paused = false;
    if (requests & (host::breakRequest | host::terminateRequest)) {
      breakNoted = true;
      consoleState.paused = false;
    }
    if (requests & host::terminateRequest) terminated = true;
    host::pausedHint.store(consoleState.paused, std::memory_order_relaxed);
    if (!consoleState.paused) break;
    frame::flushOutput();
    host::waitForRequest();
  }
  if (!breakNoted) return;
  if (services.keyboard) services.keyboard->discardTypeAhead();
  consoleState.errorId = breakId;
  outputOrder.runEnding();
  frame::writeDirect(messageText(breakId));
  if (outputOrder.consoleFailed() ||
      (!services.streams->outputIsTerminal() && services.streams->errorIsSeparate())) {
    services.streams->writeError("*Break*\n");
  }
  throw BreakEnd{terminated};
}

}  // namespace textio
