#include "textio/program.h"

#include <new>

#include "host/posix_services.h"
#include "host/requests.h"
#include "textio/printer_channel.h"
#include "textio/run_errors.h"
#include "textio/screen.h"
#include "textio/terminal_console.h"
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

// The name users type: the module name without its padding, in lower case.
std::string commandName(std::string_view moduleName) {
  std::string name;
  for (char c : moduleName) {
    if (c == ' ') break;
    name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return name;
}

// Answers a tail of exactly --help or --version before anything of the run starts, so that a
// habit typed at a shell is not met with "File not found" and a wait for a key.
bool answeredOption(std::string_view tail, std::string_view moduleName, std::string_view usage,
                    host::StandardStreams& streams, int& status) {
  std::string text;
  if (tail == "--help") {
    text = usage;
  } else if (tail == "--version") {
    text = commandName(moduleName) + " " QP_VERSION "\n";
  } else {
    return false;
  }
  status = normalEndStatus;
  if (streams.writeOutput(text) != host::IoStatus::ok ||
      streams.finishOutput() != host::IoStatus::ok) {
    streams.writeError(commandName(moduleName) + ": cannot write the " +
                       std::string(tail.substr(2)) + " text\n");
    status = errorEndStatus;
  }
  return true;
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

// A run that a file from another system spoilt, where the cause is plain: the lone LFs of a
// Unix file made it a few long lines, or UTF-8 bytes were taken as code page 437 characters.
void hintAfterRun(const PosixProgram& program, int status, host::StandardStreams& streams) {
  InputSigns seen = inputSigns();
  bool ended = status == normalEndStatus;
  bool lineTooLong = status == errorEndStatus && seen.lineTooLong &&
                     consoleState.errorId == errorIdBase + illegalFunctionCall;
  bool lineEnds = seen.lineFeedEnds && (ended || lineTooLong);
  bool utf8 = seen.utf8 && (program.printsFileBytes || !consoleState.stdoutRedirected);
  if (!lineEnds && !(utf8 && ended)) return;
  // Standard output never gets a hint, also not through a standard error that is its file.
  if (!streams.outputIsTerminal() && !streams.errorIsSeparate()) return;
  std::string hint = commandName(program.moduleName);
  if (lineEnds && utf8) {
    hint +=
        ": the file is a Unix text file in UTF-8; convert it first: "
        "iconv -f UTF-8 -t CP437//TRANSLIT FILE | sed 's/$/\\r/' > NEWFILE\n";
  } else if (lineEnds) {
    hint +=
        ": the file has lone LF line ends (a Unix text file); convert it first: "
        "sed 's/$/\\r/' FILE > NEWFILE\n";
  } else {
    hint +=
        ": the file is in UTF-8; convert it first: "
        "iconv -f UTF-8 -t CP437//TRANSLIT FILE > NEWFILE\n";
  }
  streams.writeError(hint);
}

}  // namespace

int runProgram(const ProgramServices& services, std::string_view moduleName,
               std::string_view commandTail, void (*body)()) {
  frame::startConsole(services.console, moduleName);
  startFileInput(services.files, commandTail);
  startPrinterChannel(services.printer);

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

int runPosixProgram(int argc, char** argv, const PosixProgram& program) {
  host::PosixServices posix = host::posixServices();
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  int status = normalEndStatus;
  if (answeredOption(tail, program.moduleName, program.usage, posix.streams, status)) {
    return status;
  }
  host::takeSignalsForRun();
  ProgramServices services;
  services.console.streams = &posix.streams;
  services.console.clock = &posix.clock;
  services.files = &posix.files;
  services.printer = &posix.printer;
  TerminalConsole terminal(posix.terminal);
  terminal.start(services.console, services.files);
  status = runProgram(services, program.moduleName, tail, program.body);
  hintAfterRun(program, status, posix.streams);
  return status;
}

}  // namespace textio
