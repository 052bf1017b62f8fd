// What the programs' start-ups share: the run on the process's own terminal, files and printer,
// the answers to --help and --version, and the hint after a run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "textio/run_settings.h"

namespace host {
struct PosixServices;
class StandardStreams;
}  // namespace host

namespace textio {

// The exit status of a command line that cannot be taken.
inline constexpr int badCommandLineStatus = 2;

// The arguments after the options, joined with one blank between each, as DOS gave the tail.
std::string commandTailOf(const std::vector<std::string>& operands);

// Runs body on the process's services; moduleName is the 8-byte name field of the reports.
int runOnPosix(host::PosixServices& posix, std::string_view moduleName,
               std::string_view commandTail, void (*body)(), const RunSettings& settings = {});

// The five lines of --version.
std::string versionText(std::string_view command);
// Writes a --help or --version text to standard output; the exit status.
int writeInformation(host::StandardStreams& streams, std::string_view command,
                     std::string_view text);

// Writes "command: text" as a line on standard error, unless that is standard output's file.
void writeHint(host::StandardStreams& streams, std::string_view command, std::string_view text);

// One line on standard error, never on standard output, after a run that ended at the open of
// its file or of its printer (what named it and why), or that a file from another system
// spoilt, where the cause is plain; else, after a normal end, afterNormalEnd when it is not
// empty. printsFileBytes: the file's bytes reach the printer, where a UTF-8 file prints wrong
// even when standard output is redirected.
void writeHintAfterRun(host::PosixServices& posix, std::string_view command, int status,
                       bool printsFileBytes, std::string_view afterNormalEnd = {});

}  // namespace textio
