// Copies of line-sized byte runs.
#pragma once

#include <cstddef>

namespace quadrix {

// A copy whose size the compiler knows to be small (a line cut to 79 bytes) is expanded by
// GCC as `rep movs`, whose start-up costs more than the whole library copy of such a line;
// hiding the bound keeps the library call.
inline std::size_t librarySize(std::size_t size) {
  asm("" : "+r"(size));
  return size;
}

}  // namespace quadrix
