// File names: the bytes a name may hold, the device names, and the path a name stands for.
#include <cstring>

#include "host/files.h"
#include "textio/file_input_parts.h"
#include "textio/run_errors.h"

namespace textio::file_input_parts {

namespace {

bool isBadNameByte(unsigned char b) {
  if (b < 0x20 || b > 0x7E) return true;
  return std::strchr("\"+,:;<=>[]|*?", b) != nullptr;
}

}  // namespace

bool isDeviceName(std::string_view name, std::string_view& device) {
  if (name.size() < 5 || name[4] != ':') return false;
  static constexpr std::string_view devices[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                                 "LPT1", "LPT2", "LPT3", "PIPE"};
  char head[4];
  for (int i = 0; i < 4; ++i) head[i] = upperCased(name[i]);
  for (std::string_view d : devices) {
    if (std::string_view(head, 4) == d) {
      device = d;
      return true;
    }
  }
  return false;
}

std::vector<std::string> fullPath(std::string_view name) {
  for (char c : name) {
    if (isBadNameByte(static_cast<unsigned char>(c))) raiseError(badFileName);
  }
  std::vector<std::string> components;
  bool absolute = !name.empty() && (name.front() == '/' || name.front() == '\\');
  if (!absolute && !fileInput.files->currentDirectory(components)) raiseError(deviceUnavailable);
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t stop = name.find_first_of("/\\", start);
    if (stop == std::string_view::npos) stop = name.size();
    std::string_view part = name.substr(start, stop - start);
    start = stop + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (components.empty()) raiseError(badFileName);  // above the root
      components.pop_back();
      continue;
    }
    if (part.starts_with("..")) raiseError(badFileName);
    components.emplace_back(part);
  }
  return components;
}

}  // namespace textio::file_input_parts
