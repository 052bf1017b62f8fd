// What the console's files share: the services the frame filled in, and redirected output
// with the byte rules of the console device. Inside the layer only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/streams.h"
#include "textio/console.h"
#include "textio/output_buffer.h"

namespace textio::console_parts {

inline ConsoleServices& services = consoleState.services;
// Redirected output of the run; it starts with the console. Its bytes are kept apart from the
// console's state, so that storing them never makes the compiler read that state again.
extern OutputBuffer output;

std::uint8_t tabStop(std::uint8_t column);
// An item that does not fit in what is left of the line, from column (1-based), starts a new
// one: the CR goes first.
inline bool itemStartsLine(int column, int width, std::size_t size) {
  const int c = column - 1;
  const int length = static_cast<int>(size);
  return c > 0 && (length > 255 || length > width - c);
}
// One byte of redirected output, with its console rule.
void redirectedByte(unsigned char byte);

}  // namespace textio::console_parts
