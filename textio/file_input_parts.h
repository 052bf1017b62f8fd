// What the files of the file input share: the slots' bytes, the names, and the signs kept for
// the hint. Inside the layer only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.h"
#include "textio/text_file_input.h"

namespace textio::file_input_parts {

using detail::fileInput;
using detail::FileSlot;

inline constexpr unsigned char endOfFileByte = 0x1A;

inline char upperCased(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// ---- slots --------------------------------------------------------------------------------

// The open slot of fileNumber; error 52 when there is none.
FileSlot& openSlot(std::int16_t fileNumber);
// Fills the buffer; false at the end of the data.
bool refill(FileSlot& slot);

// The next byte, or -1 at the end of the data.
inline int readByte(FileSlot& slot) {
  if (!slot.moreData) return -1;
  if (slot.position == slot.count && !refill(slot)) return -1;
  unsigned char byte = static_cast<unsigned char>(slot.buffer[slot.position++]);
  if (byte == endOfFileByte && !slot.isDevice) {
    --slot.position;
    slot.moreData = false;
    return -1;
  }
  return byte;
}

inline void unreadByte(FileSlot& slot) {
  --slot.position;
}

// ---- names --------------------------------------------------------------------------------

// Whether name is a device name (four letters and a colon); device is its upper-cased form.
bool isDeviceName(std::string_view name, std::string_view& device);
// The absolute path, each component in the spelling given; error 64 for a bad name.
std::vector<std::string> fullPath(std::string_view name);
// The spelling the user typed, when name is the upper-cased command tail.
std::string typedSpelling(std::string_view name);
// Raises error for the open of name (as typed), noting why for the hint; the report names the
// caller's place.
[[noreturn]] void refuseOpen(std::uint8_t error, std::string_view name, std::string reason,
                             const char* file = __builtin_FILE(), unsigned line = __builtin_LINE());

// ---- copies of inputs that cannot be read twice ---------------------------------------------

// The name standard input has as the file ("-").
inline constexpr std::string_view standardInputName = "STDIN";

// Whether the run keeps a copy of name: opened is then a handle of its own on it.
bool openKeptCopy(std::string_view name, host::OpenedFile& opened);
// Reads opened to its end into the copy kept for name, and gives a handle on the copy in its
// place; typed names it in a hint.
void keepCopy(std::string_view name, std::string_view typed, host::OpenedFile& opened);

// ---- signs for the hint ---------------------------------------------------------------------

// Looks at a buffer just read for UTF-8, where a byte of 80h or above was seen (anyHigh), while
// that may still change the hint.
void sniffUtf8(FileSlot& slot, bool anyHigh);
// The data ended: a UTF-8 sequence still owed is cut by the file's end.
void dataEnded(const FileSlot& slot);

}  // namespace textio::file_input_parts
