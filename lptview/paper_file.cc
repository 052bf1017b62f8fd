/*
 * Returns the first word of the first line that is neither blank nor a # comment, looking at no
 * more than 4096 bytes, or an empty string when there is none.
 */
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "lptview/system_paper.h"

namespace lptview {

std::string paperNameInFile(const std::string& path) {
  // O_NONBLOCK keeps open from waiting on a FIFO that has no writer.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  char buffer[4096];
  ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  std::string_view text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string_view::npos || line[start] == '#') continue;
    line.remove_prefix(start);
    return std::string(line.substr(0, line.find_first_of(" \t\r")));
  }
  return {};
}

}  // namespace lptview
