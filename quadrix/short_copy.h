// Copies of line-sized byte runs.
#pragma once

#include <cstddef>
#include <cstring>

namespace quadrix {

// A copy whose size the compiler knows to be small (a line cut to 79 bytes) is expanded by
// GCC as `rep movs`, whose start-up costs more than the whole library copy of such a line;
// hiding the bound keeps the library call.
inline std::size_t librarySize(std::size_t size) {
  asm("" : "+r"(size));
  return size;
}

// Copies a line of a few dozen bytes without a call: pieces of fixed size, the last one
// overlapping the ones before; nothing is read or written outside the two runs.
inline void copyLine(char* to, const char* from, std::size_t size) {
  if (size >= 16) {
    std::size_t at = 0;
    for (; at + 16 < size; at += 16) std::memcpy(to + at, from + at, 16);
    std::memcpy(to + size - 16, from + size - 16, 16);
  } else if (size >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else {
    for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
  }
}

}  // namespace quadrix
