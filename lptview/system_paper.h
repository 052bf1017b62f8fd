// The paper the system is set up for, as the user or the administrator named it.
#pragma once

#include <string>

namespace lptview {

struct SystemPaper {
  std::string name;    // such as "a4" or "letter"; empty when the system names none
  std::string source;  // where the name came from: "PAPERSIZE" or a file's path
};

SystemPaper systemPaper();

// The first word of a paper file, as /etc/papersize holds it (# starts a comment line). Reads
// a few kilobytes at most and never waits: a device or a FIFO gives what it has at once.
std::string paperNameInFile(const std::string& path);

}  // namespace lptview
