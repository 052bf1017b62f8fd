// lptview's command line: the options in GNU form, read into the settings of one run.
#pragma once

#include <string>

#include "lptview/escp_interpreter.h"

namespace lptview {

struct ViewerSettings {
  PrinterOptions printer;
  std::string paper;  // letter, a4 or legal; empty: the system's
  double marginMillimetres = 5;
  bool actualSize = false;
  std::string format;  // pdf or png; empty: as the output's name says
  int dotsPerInch = 150;
  int threads = 0;  // 0: one per processor
  std::string spool;
  std::string out;
};

struct CommandLine {
  bool run = false;  // false: the program ends with `status`, all it had to say said
  int status = 0;
  ViewerSettings settings;
};

inline constexpr int badCommandLineStatus = 2;

// Writes "lptview: MESSAGE" on standard error, its control bytes as \xHH so that a name in it
// cannot steer the terminal; after a bad command line, the pointer to --help follows.
void tellError(const std::string& message, bool badCommandLine = false);

// Answers --help and --version on standard output, and says what is wrong with a bad command
// line on standard error.
CommandLine readCommandLine(int argc, char** argv);

}  // namespace lptview
