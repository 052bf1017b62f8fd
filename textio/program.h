// The frame every program runs in: start-up, the program's statements, and the end sequence
// for every kind of end, with the fatal and break reports and the exit status.
#pragma once

#include <string>
#include <string_view>

#include "textio/console.h"

namespace textio {

struct ProgramServices {
  ConsoleServices console;
  host::FileSystem* files = nullptr;
  host::PrinterPort* printer = nullptr;
};

// Exit statuses.
inline constexpr int normalEndStatus = 0;
inline constexpr int errorEndStatus = 1;
inline constexpr int breakEndStatus = 130;

// Runs body on the given services; moduleName is the 8-byte name field of the reports.
int runProgram(const ProgramServices& services, std::string_view moduleName,
               std::string_view commandTail, void (*body)());

// A program on the process's own terminal, files and printer.
struct PosixProgram {
  std::string_view moduleName;
  std::string_view usage;  // for --help
  void (*body)();
  // The file's bytes reach the printer, where a UTF-8 file prints wrong even when standard
  // output is redirected.
  bool printsFileBytes = false;
};

// Runs the program's body; a command tail of exactly --help prints its usage, --version its
// name and version, and the body does not run. A hint may follow the run on standard error.
int runPosixProgram(int argc, char** argv, const PosixProgram& program);

}  // namespace textio
