// Without libpaper: the same places it looks, in its order.
#include <cstdlib>
#include <fstream>

#include "lptview/system_paper.h"

namespace lptview {

std::string systemPaperName() {
  if (const char* name = std::getenv("PAPERSIZE"); name && *name) return name;
  const char* conf = std::getenv("PAPERCONF");
  // PAPERCONF names a file to read, not a paper; when it cannot be opened, the first getline fails
  // and the result is empty.
  std::ifstream file(conf && *conf ? conf : "/etc/papersize");
  std::string line;
  while (std::getline(file, line)) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::size_t end = line.find_first_of(" \t\r", start);
    // Only the first word counts, without a CR: "  a4\r" gives "a4".
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return {};
}

}  // namespace lptview
