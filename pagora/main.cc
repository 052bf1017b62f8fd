// PAGORA's start-up: the command line, then the filter on the process's own services.
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/posix_services.h"
#include "host/printer_port.h"
#include "pagora/repaginate.h"
#include "textio/start_up.h"

namespace {

// Turns the arguments into run settings and a command tail, runs the repagination under them and
// returns its status. Options take effect in the order given, and a help or version request
// returns at once, before the filter starts. The operands reach the filter through the tail, which
// repaginate() fetches with commandTail(), not as parameters.
constexpr char usage[] =
    "Usage: pagora [OPTION]... FILE > OUT\n"
    "Write a text laid out in 66-line pages (60 lines of body, then a 6-line bottom\n"
    "margin) to standard output as 60-line pages, leaving out the blank margin lines.\n"
    "FILE - is standard input.\n"
    "\n"
    "  -u, --unix            a Linux text file: a lone LF ends a line, and the lines\n"
    "                        written to redirected output end in LF\n"
    "  -P, --printer=DEST    the printer for Ctrl+P's echo, in any form LPT1 takes,\n"
    "                        instead of LPT1\n"
    "      --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Without --unix, lines end with CR LF or CR, as in DOS text files.\n"
    "Example: man ls | pagora -u - | quadrix -u -y -\n"
    "See pagora(1).\n";

// Numbered from 256, above letter keys such as 'u' (117), so that an option with no letter cannot
// match the case of one that has a letter.
enum : int { helpKey = 256, versionKey };

constexpr host::KnownOption options[] = {
    {"unix", 'u'},
    {"printer", 'P', true},
    {"help", helpKey},
    {"version", versionKey},
};

}  // namespace

int main(int argc, char** argv) {
  host::CommandLine line = host::parseCommandLine(argc, argv, "pagora", options);
  if (line.bad) return textio::badCommandLineStatus;
  host::PosixServices posix = host::posixServices();
  textio::RunSettings settings;
  for (const host::ParsedOption& option : line.options) {
    switch (option.key) {
      // One option changes both ends of the filter: how input lines are split and how output lines
      // are ended.
      case 'u':
        settings.lineFeedEnds = true;
        settings.lineFeedOutput = true;
        break;
      case 'P':
        host::choosePosixPrinter(option.argument);
        break;
      case helpKey:
        return textio::writeInformation(posix.streams, "pagora", usage);
      case versionKey:
        return textio::writeInformation(posix.streams, "pagora", textio::versionText("pagora"));
    }
  }
  // True for exactly one operand, a lone -; with the two operands - and a.txt the vectors differ
  // and it stays false.
  settings.standardInputFile = line.operands == std::vector<std::string>{"-"};
  std::string tail = textio::commandTailOf(line.operands);
  int status = textio::runOnPosix(posix, "PAGORA  ", tail, pagora::repaginate, settings);
  textio::writeHintAfterRun(posix, "pagora", status, false);
  return status;
}
