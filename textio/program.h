// The frame every program runs in: start-up, the program's statements, and the end sequence
// for every kind of end, with the fatal and break reports and the exit status.
#pragma once

#include <string_view>

#include "textio/console.h"
#include "textio/run_settings.h"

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
               std::string_view commandTail, void (*body)(), const RunSettings& settings = {});

}  // namespace textio
