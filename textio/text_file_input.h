// Text file input: the command tail, numbered file slots, and lines by the exact rules of the
// console device: CR or CR LF ends a line, a lone LF is data, NUL is dropped, and on a disk
// file the first 1Ah ends the data.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "textio/text_values.h"

namespace host {
class FileSystem;
}

namespace textio {

struct FileSlot {
  std::int16_t number = 0;
  std::uint8_t mode = 1;  // input
  int handle = -1;
  bool isDevice = false;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;  // 1 for a device
  std::size_t count = 0;     // valid bytes in buffer
  std::size_t position = 0;  // next byte to deliver
  bool moreData = false;     // cleared for good at the end of the data
  // Disk files: one bit per buffer byte, set where a CR, LF, NUL or 1Ah lies.
  std::unique_ptr<std::uint64_t[]> stops;
};

// The file name argument: leading blanks skipped, letters upper-cased, the rest taken whole.
Text commandTail();
void openForInput(std::string_view name, std::int16_t fileNumber);
// trueValue when no byte is left, else falseValue.
std::int16_t atEndOfFile(std::int16_t fileNumber);
Text readLine(std::int16_t fileNumber);
// The same, reusing the storage of line.
void readLineInto(std::int16_t fileNumber, Text& line);
// An empty list closes every slot and the printer channel.
void closeFiles(std::initializer_list<std::int16_t> fileNumbers);

// Inside the layer: set up by the frame.
void startFileInput(host::FileSystem* files, std::string_view rawTail);
void closeAllFiles() noexcept;

}  // namespace textio
