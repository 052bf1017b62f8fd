/*
 * Bundles the process-wide host services and sets up request handling for a run.
 */
#include "host/posix_services.h"

#include "host/posix_requests.h"
#include "host/terminal.h"

namespace host {

PosixServices posixServices() noexcept {
  occupyStandardHandles();
  return {posixStandardStreams(), posixFileSystem(), posixPrinterPort(), systemClock(),
          posixTerminal()};
}

void takeSignalsForRun() noexcept {
  // Cleared first: afterwards it could wipe a signal the handlers had just noted.
  resetRequests();
  installSignalHandlers();
  installTerminalHandlers();
}

}  // namespace host
