// A plain, independent statement of the input line rules, for the fuzz targets to check the
// layer against: CR or CR LF ends a line, a run of LFs is data and so is the byte after it
// (NUL excepted), NUL is dropped, a disk file ends at its first 1Ah.
#pragma once

#include <string>
#include <vector>

namespace fuzzing {

struct ReferenceLines {
  std::vector<std::string> lines;
  bool tooLong = false;  // reading stopped at a line over 32767 bytes
};

inline ReferenceLines referenceLines(std::string data, bool isDevice) {
  if (!isDevice) {
    std::size_t eof = data.find('\x1a');
    if (eof != std::string::npos) data.resize(eof);
  }
  ReferenceLines result;
  std::size_t i = 0;
  const std::size_t n = data.size();
  while (i < n) {
    std::string line;
    bool done = false;
    char b = data[i++];
    while (!done) {
      if (b == '\r') {
        if (i < n && data[i] == '\n') ++i;
        done = true;
        break;
      }
      if (b == '\n') {
        line += '\n';
        while (i < n && data[i] == '\n') line += data[i++];
        if (i < n) {
          char after = data[i++];
          if (after != '\0') line += after;
        }
      } else if (b != '\0') {
        line += b;
      }
      if (line.size() > 32767) {
        result.tooLong = true;
        return result;
      }
      if (i >= n) break;
      b = data[i++];
    }
    result.lines.push_back(line);
  }
  return result;
}

}  // namespace fuzzing
