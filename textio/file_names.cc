// File names: the bytes a name may hold, the device names, and the path a name stands for.
#include <cstdio>
#include <utility>

#include "host/files.h"
#include "textio/file_input_parts.h"
#include "textio/run_errors.h"

namespace textio::file_input_parts {

namespace {

// Linux names: only control bytes and the wildcards are refused, so that names such as
// c++/vector, a,b.txt and names in UTF-8 are reached.
bool isBadNameByte(unsigned char b) {
  // The byte is unsigned so that those of 80h and above, as in UTF-8 names, do not turn negative
  // and fall below 0x20.
  return b < 0x20 || b == 0x7F || b == '*' || b == '?';
}

std::string badByteReason(unsigned char b) {
  if (b == '*' || b == '?') return std::string("a file name may not hold '") + char(b) + "'";
  char code[8];
  std::snprintf(code, sizeof code, "0x%02X", b);
  return std::string("a file name may not hold the control byte ") + code;
}

}  // namespace

// Only the first five characters count, so "kybd:x" matches as KYBD, while "COM1" without its
// colon does not. On a match device views the static table, not name, so it outlives the caller's
// string; otherwise it is left untouched.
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

// Dots are resolved on the text alone: from /home/u, "a/../b" gives home, u, b, whether or not a
// exists. The root itself gives an empty list.
std::vector<std::string> fullPath(std::string_view name) {
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (isBadNameByte(b)) refuseOpen(badFileName, name, badByteReason(b));
  }
  std::vector<std::string> components;
  bool absolute = !name.empty() && (name.front() == '/' || name.front() == '\\');
  if (!absolute && !fileInput.files->currentDirectory(components)) {
    refuseOpen(deviceUnavailable, name, "the current directory cannot be read");
  }
  std::size_t start = 0;
  // At start == size the part is empty and skipped, as after a trailing slash; the next start is
  // size + 1, which ends the loop.
  while (start <= name.size()) {
    std::size_t stop = name.find_first_of("/\\", start);
    if (stop == std::string_view::npos) stop = name.size();
    std::string_view part = name.substr(start, stop - start);
    start = stop + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Tested first, since pop_back on an empty vector is undefined.
      if (components.empty()) refuseOpen(badFileName, name, "'..' goes above the root directory");
      components.pop_back();
      continue;
    }
    if (part.starts_with("..")) {
      refuseOpen(badFileName, name, "a part of a path may not begin with two dots");
    }
    components.emplace_back(part);
  }
  return components;
}

void refuseOpen(std::uint8_t error, std::string_view name, std::string reason, const char* file,
                unsigned line) {
  // Stored before the raise, which does not return here.
  fileInput.failure = {true, std::string(name), std::move(reason)};
  raiseError(error, file, line);
}

}  // namespace textio::file_input_parts
