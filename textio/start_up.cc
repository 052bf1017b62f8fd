#include "textio/start_up.h"

#include "host/posix_services.h"
#include "host/printer_port.h"
#include "host/requests.h"
#include "textio/program.h"
#include "textio/run_errors.h"
#include "textio/terminal_console.h"
#include "textio/text_file_input.h"

namespace textio {

std::string commandTailOf(const std::vector<std::string>& operands) {
  std::string tail;
  for (const std::string& operand : operands) {
    if (&operand != &operands.front()) tail += ' ';
    tail += operand;
  }
  return tail;
}

int runOnPosix(host::PosixServices& posix, std::string_view moduleName,
               std::string_view commandTail, void (*body)(), const RunSettings& settings) {
  host::takeSignalsForRun();
  ProgramServices services;
  services.console.streams = &posix.streams;
  services.console.clock = &posix.clock;
  services.files = &posix.files;
  services.printer = &posix.printer;
  TerminalConsole terminal(posix.terminal);
  terminal.start(services.console, services.files);
  return runProgram(services, moduleName, commandTail, body, settings);
}

std::string versionText(std::string_view command) {
  std::string text(command);
  text += " " QP_VERSION
          "\n"
          "Copyright (c) 2026 The QUADRIX and PAGORA developers\n"
          "License MIT: <https://opensource.org/license/mit>.\n"
          "This is free software: you are free to change and redistribute it.\n"
          "There is NO WARRANTY, to the extent permitted by law.\n";
  return text;
}

int writeInformation(host::StandardStreams& streams, std::string_view command,
                     std::string_view text) {
  if (streams.writeOutput(text) == host::IoStatus::ok &&
      streams.finishOutput() == host::IoStatus::ok) {
    return normalEndStatus;
  }
  streams.writeError(std::string(command) + ": cannot write to standard output\n");
  return errorEndStatus;
}

namespace {

// A name or a setting as it goes into a hint: its control bytes written out, so that it cannot
// steer the terminal.
std::string shown(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += digits[b >> 4];
      out += digits[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// What the open of the file or of the printer said, after the run ended there.
std::string failureHint(const host::PrinterPort& printer) {
  const OpenFailure& failure = openFailure();
  if (failure.failed) {
    std::string reason = failure.reason.empty()
                             ? std::string(errorMessage(consoleState.errorId - errorIdBase))
                             : failure.reason;
    if (failure.name.empty()) return reason;
    return shown(failure.name) + ": " + reason;
  }
  if (consoleState.errorId == errorIdBase + deviceUnavailable) {
    return shown(printer.unavailableReason());
  }
  return {};
}

// The lone LFs of a Unix file made it a few long lines, or UTF-8 bytes were taken as code page
// 437 characters: --unix reads such a file, except PAGORA's UTF-8, which it passes as it is.
std::string fileKindHint(std::string_view command, int status, bool printsFileBytes) {
  InputSigns seen = inputSigns();
  bool ended = status == normalEndStatus;
  bool lineTooLong = status == errorEndStatus && seen.lineTooLong &&
                     consoleState.errorId == errorIdBase + illegalFunctionCall;
  bool lineEnds = seen.lineFeedEnds && (ended || lineTooLong);
  bool utf8 = seen.utf8 && (printsFileBytes || !consoleState.stdoutRedirected);
  const std::string unix = "; read it with --unix: " + std::string(command) + " -u FILE";
  if (lineEnds && utf8 && printsFileBytes) return "the file is a Unix text file in UTF-8" + unix;
  if (lineEnds) return "the file has lone LF line ends (a Unix text file)" + unix;
  if (utf8 && ended && printsFileBytes) return "the file is in UTF-8" + unix;
  if (utf8 && ended) {
    return "the file is in UTF-8, shown here as code page 437; quadrix --unix prints it";
  }
  return {};
}

}  // namespace

void writeHintAfterRun(host::PosixServices& posix, std::string_view command, int status,
                       bool printsFileBytes, std::string_view afterNormalEnd) {
  std::string hint = status == errorEndStatus ? failureHint(posix.printer) : std::string();
  if (hint.empty()) hint = fileKindHint(command, status, printsFileBytes);
  if (hint.empty() && status == normalEndStatus) hint = afterNormalEnd;
  if (!hint.empty()) writeHint(posix.streams, command, hint);
}

void writeHint(host::StandardStreams& streams, std::string_view command, std::string_view text) {
  // Standard output never gets a hint, also not through a standard error that is its file.
  if (!streams.outputIsTerminal() && !streams.errorIsSeparate()) return;
  streams.writeError(std::string(command) + ": " + std::string(text) + "\n");
}

}  // namespace textio
