// The options before a program's file, read as GNU programs read them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct KnownOption {
  const char* name;  // the long name
  int key;           // the short letter; a value past 255 for an option with a long name only
  bool takesArgument = false;
};

struct ParsedOption {
  int key;
  std::string argument;
};

struct CommandLine {
  std::vector<ParsedOption> options;  // in the order given
  std::vector<std::string> operands;  // from the first argument that is not an option on
  bool bad = false;  // standard error has had the C library's words and the way to --help
};

// Options end at the first argument that is not one, or after "--"; long ones may be
// abbreviated while that is unambiguous, short ones bundled.
CommandLine parseCommandLine(int argc, char** argv, std::string_view commandName,
                             std::span<const KnownOption> options);

}  // namespace host
