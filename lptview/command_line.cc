/*
 * Turns the argument vector into a CommandLine: either settings with run set, or an exit status
 * once the text for the user is out. readCommandLine hands each option that getopt_long finds to
 * take, which checks and stores the value and returns a message when it does not fit. The first
 * such message ends the reading through bad, so a refused value never reaches a run. Help and
 * version text goes through information. getopt_long keeps its place in global variables, so two
 * calls must not overlap.
 */
#include "lptview/command_line.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "lptview/page_layout.h"

namespace lptview {

namespace {

constexpr char usage[] =
    "Usage: lptview [OPTION]... SPOOL OUT\n"
    "Draw the sheets an ESC/P printer would print from the bytes in SPOOL (- for standard\n"
    "input): OUT.pdf, a PDF of all sheets, or OUT.png, one PNG picture per sheet (OUT-0001.png,\n"
    "... when there are several). OUT - is standard output.\n"
    "\n"
    "      --paper=NAME    letter, a4 or legal pages (default: the system's paper, else letter)\n"
    "      --margin=MM     the border a printer cannot print on, 0 to 50 (default 5)\n"
    "      --actual-size   the sheet at its own size, not scaled to fit the page\n"
    "      --format=F      pdf or png, whatever OUT's name ends in (- is pdf)\n"
    "      --escp2         a 24-pin ESC/P2 printer: ESC A counts 1/60 inch, ESC 3 1/180\n"
    "      --dpi=N         resolution of the pictures, 10 to 1200 (default 150)\n"
    "      --threads=N     threads drawing, 1 to 64 (default: one per processor, as many as\n"
    "                      the pictures' memory allows)\n"
    "  -h, --help          show this help and exit\n"
    "      --version       show the version and exit\n"
    "\n"
    "See lptview(1).\n";

constexpr char version[] = "lptview " QP_VERSION
                           "\n"
                           "Copyright (c) 2026 The QUADRIX and PAGORA developers\n"
                           "License MIT: <https://opensource.org/license/mit>.\n"
                           "This is free software: you are free to change and redistribute it.\n"
                           "There is NO WARRANTY, to the extent permitted by law.\n";

// Numbers from 256 up cannot equal a character, so the long-only options stay distinct from 'h'
// and from the '?' that getopt_long returns for an error.
enum : int {
  paperKey = 256,
  marginKey,
  actualSizeKey,
  formatKey,
  escp2Key,
  dpiKey,
  threadsKey,
  versionKey,
};

// With a null third field getopt_long returns the fourth, the key. The all-zero entry must stay
// last, as it ends the table.
constexpr option longOptions[] = {
    {"paper", required_argument, nullptr, paperKey},
    {"margin", required_argument, nullptr, marginKey},
    {"actual-size", no_argument, nullptr, actualSizeKey},
    {"format", required_argument, nullptr, formatKey},
    {"escp2", no_argument, nullptr, escp2Key},
    {"dpi", required_argument, nullptr, dpiKey},
    {"threads", required_argument, nullptr, threadsKey},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, versionKey},
    {nullptr, 0, nullptr, 0},
};

bool digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Decimal digits only, all of the text: no sign, no hexadecimal, no exponent.
bool wholeNumber(std::string_view text, int low, int high, int& value) {
  // Nine digits make at most 999999999, which fits an int, so atoi cannot overflow.
  if (!digits(text) || text.size() > 9) return false;
  value = std::atoi(std::string(text).c_str());
  return value >= low && value <= high;
}

// As wholeNumber, with a decimal fraction allowed: 2.5 millimetres.
bool decimalNumber(std::string_view text, double low, double high, double& value) {
  // Without a point, find gives npos and the first substr is the whole text. Digits are needed on
  // both sides of a point: 2.5 passes, while .5, 2. and 1.2.3 fail.
  std::size_t point = text.find('.');
  if (!digits(text.substr(0, point)) || text.size() > 12) return false;
  if (point != std::string_view::npos && !digits(text.substr(point + 1))) return false;
  value = std::strtod(std::string(text).c_str(), nullptr);
  return value >= low && value <= high;
}

}  // namespace

void tellError(const std::string& message, bool badCommandLine) {
  std::string line = "lptview: ";
  // Read as unsigned, bytes from 0x80 up are not taken for control bytes, so UTF-8 names pass
  // unchanged. A newline, 0x0A, becomes the four characters \x0A.
  for (unsigned char c : message) {
    if (c < 0x20 || c == 0x7F) {
      static constexpr char hex[] = "0123456789ABCDEF";
      line += "\\x";
      line += hex[c >> 4];
      line += hex[c & 15];
    } else {
      line += static_cast<char>(c);
    }
  }
  line += '\n';
  if (badCommandLine) line += "Try 'lptview --help' for more information.\n";
  std::fputs(line.c_str(), stderr);
}

namespace {

// run keeps its default of false, which tells the caller to end with this status.
CommandLine ended(int status) {
  CommandLine line;
  line.status = status;
  return line;
}

CommandLine bad(const std::string& message) {
  tellError(message, true);
  return ended(badCommandLineStatus);
}

CommandLine information(const char* text) {
  // The text may sit in the stream's buffer, so only the flush shows whether it could be written,
  // on a full disk for instance.
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    std::fputs("lptview: cannot write standard output\n", stderr);
    return ended(1);
  }
  return ended(0);
}

// The value of one option into the settings; the message when it is not one the option takes.
std::string take(int key, std::string_view value, ViewerSettings& s) {
  std::string given = "not '" + std::string(value) + "'";
  switch (key) {
    case paperKey:
      // The value is stored before it is checked; when it is refused, readCommandLine returns a
      // fresh CommandLine and these settings are dropped.
      s.paper = value;
      return paperNamed(s.paper) ? "" : "--paper takes letter, a4 or legal, " + given;
    case marginKey:
      return decimalNumber(value, 0, 50, s.marginMillimetres)
                 ? ""
                 : "--margin takes millimetres from 0 to 50, " + given;
    case formatKey:
      s.format = value;
      return value == "pdf" || value == "png" ? "" : "--format takes pdf or png, " + given;
    case dpiKey:
      return wholeNumber(value, 10, 1200, s.dotsPerInch)
                 ? ""
                 : "--dpi takes a whole number from 10 to 1200, " + given;
    case threadsKey:
      return wholeNumber(value, 1, 64, s.threads)
                 ? ""
                 : "--threads takes a whole number from 1 to 64, " + given;
    case actualSizeKey:
      s.actualSize = true;
      return "";
    case escp2Key:
      s.printer.escp2 = true;
      return "";
  }
  return "";
}

}  // namespace

CommandLine readCommandLine(int argc, char** argv) {
  // The C library names the program by argv[0]: the command's name, not the path it ran by.
  std::string name = "lptview";
  // getopt_long moves operands behind the options, so it works on a copy of the pointers and argv
  // keeps its order. An argc of 0 still gets a slot for the name.
  std::vector<char*> arguments(argv, argv + argc);
  if (arguments.empty()) arguments.push_back(nullptr);
  arguments[0] = name.data();
  // The closing null pointer that an argument vector has by convention; count leaves it out.
  arguments.push_back(nullptr);
  const int count = static_cast<int>(arguments.size()) - 1;

  CommandLine line;
  opterr = 1;
  // In the GNU library 0 restarts the scan and its hidden state, so a second call in one process
  // begins afresh.
  optind = 0;
  for (;;) {
    int key = getopt_long(count, arguments.data(), "h", longOptions, nullptr);
    if (key == -1) break;
    if (key == '?' || key == ':') {
      // With opterr set, getopt_long has already written what is wrong, so only the pointer to
      // --help is added.
      std::fputs("Try 'lptview --help' for more information.\n", stderr);
      return ended(badCommandLineStatus);
    }
    // Options act in the order given: --help before a bad --dpi shows the help, after it the error
    // wins.
    if (key == 'h') return information(usage);
    if (key == versionKey) return information(version);
    std::string wrong = take(key, optarg != nullptr ? optarg : "", line.settings);
    if (!wrong.empty()) return bad(wrong);
  }
  // The scan leaves optind at the first operand. For "in.prn --dpi=300 out.pdf" the reordered copy
  // ends with in.prn and out.pdf, which become spool and out.
  std::vector<std::string> operands(arguments.begin() + optind, arguments.begin() + count);
  if (operands.empty()) return bad("missing operands SPOOL and OUT");
  if (operands.size() == 1) return bad("missing operand OUT after '" + operands[0] + "'");
  if (operands.size() > 2) return bad("extra operand '" + operands[2] + "'");
  line.settings.spool = operands[0];
  line.settings.out = operands[1];
  line.run = true;
  return line;
}

}  // namespace lptview
