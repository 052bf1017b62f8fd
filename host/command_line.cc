#include "host/command_line.h"

#include <getopt.h>
#include <unistd.h>

namespace host {

CommandLine parseCommandLine(int argc, char** argv, std::string_view commandName,
                             std::span<const KnownOption> options) {
  // "+": no reordering, so the arguments after the file stay its own.
  std::string shortOptions = "+";
  std::vector<option> longOptions;
  for (const KnownOption& known : options) {
    longOptions.push_back(
        {known.name, known.takesArgument ? required_argument : no_argument, nullptr, known.key});
    if (known.key > 0 && known.key < 256) {
      shortOptions += static_cast<char>(known.key);
      if (known.takesArgument) shortOptions += ':';
    }
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});
  // The C library names the program by argv[0]: the command's name, not the path it ran by.
  std::string name(commandName);
  std::vector<char*> arguments(argv, argv + argc);
  if (arguments.empty()) arguments.push_back(nullptr);
  arguments[0] = name.data();
  arguments.push_back(nullptr);
  const int count = static_cast<int>(arguments.size()) - 1;

  CommandLine line;
  opterr = 1;
  optind = 0;  // a full start, also when a test parses more than once
  for (;;) {
    int key =
        getopt_long(count, arguments.data(), shortOptions.c_str(), longOptions.data(), nullptr);
    if (key == -1) break;
    if (key == '?' || key == ':') {
      line.bad = true;
      break;
    }
    line.options.push_back({key, optarg != nullptr ? optarg : ""});
  }
  if (line.bad) {
    std::string tryHelp = "Try '" + name + " --help' for more information.\n";
    ssize_t ignored = ::write(2, tryHelp.data(), tryHelp.size());
    (void)ignored;
    line.options.clear();
    return line;
  }
  for (int i = optind; i < count; ++i) line.operands.emplace_back(arguments[i]);
  return line;
}

}  // namespace host
