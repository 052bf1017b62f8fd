// QUADRIX's start-up: the command line, then the job on the process's own services.
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/files.h"
#include "host/posix_services.h"
#include "host/printer_port.h"
#include "quadrix/job_state.h"
#include "textio/start_up.h"

namespace {

// Gathers the options from two places before the print job runs: line-end, character and input
// settings go into a local RunSettings passed to the run, while the prompt and dry-run choices go
// into the global jobOptions. Then it settles where the prompt's key comes from, makes the
// services and runs the job with the operands as its command tail. The order matters, because a
// listing piped in on standard input would otherwise compete with the key for the same stream.
constexpr char usage[] =
    "Usage: quadrix [OPTION]... FILE\n"
    "Print a plain-text listing four-up on an Epson-compatible (ESC/P) printer: four\n"
    "logical pages of 60 lines of up to 79 columns on each sheet. The file is read once\n"
    "first, to report the lines that will be cut and to count the sheets; at the prompt\n"
    "ESC stops and any other key prints. FILE - is standard input.\n"
    "\n"
    "  -u, --unix            a Linux text file: a lone LF ends a line, and UTF-8\n"
    "                        characters print as their code page 437 characters\n"
    "  -y, --yes             print without waiting for a key at the prompt\n"
    "  -n, --dry-run         only read the file and report; print nothing\n"
    "  -P, --printer=DEST    print to DEST, in any form LPT1 takes, instead of LPT1\n"
    "      --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "The printer is what --printer or else the environment variable LPT1 names: a\n"
    "printer device, a FIFO, a spool file (LPT1=job.prn quadrix FILE) or, after a |, a\n"
    "command that takes the printer bytes (LPT1='|lp -o raw -d QUEUE'); when neither is\n"
    "set, /dev/usb/lp0, then /dev/lp0.\n"
    "Without --unix, lines end with CR LF or CR, as in DOS text files.\n"
    "Examples: quadrix -u notes.txt    man ls | pagora -u - | quadrix -u -y -\n"
    "See quadrix(1).\n";

// These start at 256 so they stay clear of the letter keys, which are character codes such as 'y'
// (121).
enum : int { helpKey = 256, versionKey };

constexpr host::KnownOption options[] = {
    {"unix", 'u'},          {"yes", 'y'},      {"dry-run", 'n'},
    {"printer", 'P', true}, {"help", helpKey}, {"version", versionKey},
};

}  // namespace

int main(int argc, char** argv) {
  host::CommandLine line = host::parseCommandLine(argc, argv, "quadrix", options);
  if (line.bad) return textio::badCommandLineStatus;
  textio::RunSettings settings;
  for (const host::ParsedOption& option : line.options) {
    switch (option.key) {
      case 'u':
        settings.lineFeedEnds = true;
        settings.utf8Characters = true;
        break;
      // Only a flag is set here, so -y and -n may come in either order or together; scanOnly wins
      // when both are set.
      case 'y':
        quadrix::jobOptions.printWithoutKey = true;
        break;
      case 'n':
        quadrix::jobOptions.scanOnly = true;
        break;
      case 'P':
        host::choosePosixPrinter(option.argument);
        break;
      case helpKey:
      case versionKey: {
        // This branch returns before standard input could be set aside, so it makes its own
        // services just to write the text; options after --help or --version have no effect.
        host::PosixServices posix = host::posixServices();
        return textio::writeInformation(
            posix.streams, "quadrix",
            option.key == helpKey ? usage : textio::versionText("quadrix"));
      }
    }
  }
  settings.keepsCopies = true;  // the file is read twice
  // Exactly one operand, a lone -, selects standard input; this also decides below whether the key
  // must come from elsewhere.
  settings.standardInputFile = line.operands == std::vector<std::string>{"-"};
  // The file takes standard input: the prompt's key comes from the terminal.
  host::KeysFrom keys =
      settings.standardInputFile ? host::setStandardInputAside() : host::KeysFrom::standardInput;
  // Made after the choice of key source above, so keep this order: setStandardInputAside() has to
  // act on the process's standard input before the services that the job uses are built.
  host::PosixServices posix = host::posixServices();
  std::string tail = textio::commandTailOf(line.operands);
  int status = textio::runOnPosix(posix, "QUADRIX ", tail, quadrix::runPrintJob, settings);
  // Nothing but the end of its standard input could answer the prompt.
  const bool unanswerable = keys == host::KeysFrom::nowhere &&
                            !quadrix::jobOptions.printWithoutKey && !quadrix::jobOptions.scanOnly;
  // The explanation is passed on only when no key could arrive: for quadrix - with no terminal it
  // is given, but with -y or -n added unanswerable is false. The exit status stays the one the run
  // gave.
  textio::writeHintAfterRun(posix, "quadrix", status, true,
                            unanswerable ? "no terminal answers the prompt, so nothing was "
                                           "printed; --yes prints without a key"
                                         : "");
  return status;
}
