#include "textio/program.h"

#include <chrono>
#include <new>

#include "host/clock.h"
#include "host/streams.h"
#include "textio/output_order.h"
#include "textio/printer_channel.h"
#include "textio/run_errors.h"
#include "textio/screen.h"
#include "textio/text_file_input.h"

namespace textio {

namespace {

std::string hex4(std::uint32_t value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = digits[value & 0xF];
  return text;
}

// The report line: message, " in line No line number in module ", name, " at address ",
// SSSS:OOOO.
std::string reportLine(const RunError& error) {
  std::string line(errorMessage(error.number));
  line += messageText(inId);
  line += messageText(lineId);
  line += messageText(noLineNumberId);
  line += messageText(moduleId);
  line.append(consoleState.moduleName, sizeof consoleState.moduleName);
  line += messageText(atAddressId);
  line += hex4(error.address >> 16);
  line += ':';
  line += hex4(error.address & 0xFFFF);
  return line;
}

// Writes the fatal report once. Standard error gets its copy when it is a file of its own, and
// the report itself when standard output cannot take it.
void fatalReport(RunError error, int& status) {
  status = errorEndStatus;
  abandonPrinterLine();
  consoleState.errorId = static_cast<std::uint16_t>(errorIdBase + error.number);
  outputOrder.runEnding();
  std::string line = reportLine(error);
  host::StandardStreams& streams = *frame::consoleServices().streams;
  bool shown = false;
  if (!frame::outputFailed()) {
    try {
      frame::writeDirect("\r\n" + line + "\r\n");
      frame::flushConsole();
      shown = true;
    } catch (const RunError&) {
      // Standard output failed while reporting: its own failure is not a second report.
    } catch (const QuietEnd& quiet) {
      status = quiet.status;
      return;
    }
  }
  if (!shown || (!streams.outputIsTerminal() && streams.errorIsSeparate())) {
    streams.writeError(line + "\n");
  }
}

void endSequence(bool keyWaitAllowed, int& status) {
  closeAllFiles();
  const ConsoleServices& services = frame::consoleServices();
  try {
    std::uint16_t id = consoleState.errorId;
    if (id != 0 && id < requiresDosId && keyWaitAllowed && !consoleState.stdinRedirected &&
        !consoleState.stdoutRedirected && services.keyboard && services.screen) {
      frame::writeDirect("\r\n");
      frame::writeDirect(messageText(hitAnyKeyId));
      services.screen->refresh();
      services.clock->sleepFor(std::chrono::milliseconds(250));  // a key still held does not count
      services.keyboard->discardTypeAhead();
      services.keyboard->waitForKey();
      frame::writeDirect("\r\n");
    }
    frame::flushOutput();
  } catch (const RunError& error) {
    fatalReport(error, status);
  } catch (const QuietEnd& quiet) {
    status = quiet.status;
  }
  if (services.screen) services.screen->restore();
  if (services.keyboard) services.keyboard->restore();
}

}  // namespace

int runProgram(const ProgramServices& services, std::string_view moduleName,
               std::string_view commandTail, void (*body)(), const RunSettings& settings) {
  frame::startConsole(services.console, moduleName);
  consoleState.lineFeedOutput = settings.lineFeedOutput;
  startFileInput(services.files, commandTail, settings);
  startPrinterChannel(services.printer);
  startOutputOrder();

  int status = normalEndStatus;
  bool keyWaitAllowed = true;
  try {
    try {
      body();
      endProgram();
    } catch (const std::bad_alloc&) {
      raiseError(outOfStringSpace);
    }
  } catch (const ProgramEnd&) {
    status = normalEndStatus;
    // What the printer channel holds for a spool file must arrive, and a printer command must
    // end well, before a normal end counts.
    try {
      endPrinterJob();
    } catch (const RunError& error) {
      fatalReport(error, status);
    } catch (const BreakEnd& end) {
      status = breakEndStatus;
      keyWaitAllowed = !end.terminated;
    }
  } catch (const RunError& error) {
    fatalReport(error, status);
  } catch (const BreakEnd& end) {
    status = breakEndStatus;
    keyWaitAllowed = !end.terminated;
  } catch (const QuietEnd& quiet) {
    status = quiet.status;
  }
  endSequence(keyWaitAllowed, status);
  return status;
}

}  // namespace textio
