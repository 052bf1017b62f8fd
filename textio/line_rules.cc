// Lines by the rules of the console device: CR or CR LF ends a line, a lone LF is data, NUL is
// dropped, and on a disk file the first 1Ah ends the data.
#include "textio/file_input_parts.h"
#include "textio/run_errors.h"

namespace textio {

namespace file_input_parts {

namespace {

// First byte in [p, end) that is not plain line data: CR, LF, NUL, and 1Ah on a disk file.
const char* findLineByte(const char* p, const char* end, bool disk) {
  const char marker = disk ? static_cast<char>(endOfFileByte) : '\r';
  return p +
         scan::findAny(p, static_cast<std::size_t>(end - p), scan::anyOf('\r', '\n', '\0', marker));
}

[[noreturn]] void lineTooLong() {
  fileInput.signs.lineTooLong = true;
  raiseError(illegalFunctionCall);
}

inline void appendToLine(Text& line, const char* bytes, std::size_t size) {
  if (line.size() + size > maxTextLength) lineTooLong();
  line.append(bytes, size);
}

inline void appendToLine(Text& line, int byte) {
  if (line.size() >= maxTextLength) lineTooLong();
  line.push_back(static_cast<char>(byte));
}

void readLineFrom(FileSlot& slot, Text& line) {
  detail::SignCounts& signs = fileInput.signs;
  line.clear();
  int byte = readByte(slot);
  if (byte < 0) raiseError(inputPastEndOfFile);
  bool keptLineFeed = false;
  for (;;) {
    switch (byte) {
      case '\r':
        byte = readByte(slot);
        if (byte >= 0 && byte != '\n') unreadByte(slot);
        return;
      case '\n':
        if (!keptLineFeed) {
          keptLineFeed = true;
          ++signs.linesWithLineFeeds;
        }
        ++signs.lineFeeds;
        appendToLine(line, byte);
        for (;;) {
          byte = readByte(slot);
          if (byte < 0) return;
          if (byte != '\n') break;
          ++signs.lineFeeds;
          appendToLine(line, byte);
        }
        // The byte after a run of LFs is data, even a CR; only NUL is dropped.
        if (byte != 0) appendToLine(line, byte);
        break;
      case 0:
        break;
      default: {
        appendToLine(line, byte);
        const char* run = slot.buffer.get() + slot.position;
        const char* end = slot.buffer.get() + slot.count;
        const char* stop = findLineByte(run, end, !slot.isDevice);
        if (stop != run) {
          appendToLine(line, run, static_cast<std::size_t>(stop - run));
          slot.position += static_cast<std::size_t>(stop - run);
        }
      }
    }
    byte = readByte(slot);
    if (byte < 0) return;
  }
}

}  // namespace

}  // namespace file_input_parts

namespace detail {

void readLineInFull(std::int16_t fileNumber, Text& line) {
  file_input_parts::readLineFrom(file_input_parts::openSlot(fileNumber), line);
}

}  // namespace detail

}  // namespace textio
