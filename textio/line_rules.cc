// Lines by the rules of the console device: CR or CR LF ends a line, a lone LF is data, NUL is
// dropped, and on a disk file the first 1Ah ends the data; with --unix a lone LF ends a line
// too, and in QUADRIX a line's UTF-8 sequences become code page 437 bytes.
#include "textio/file_input_parts.h"
#include "textio/run_errors.h"
#include "textio/utf8_characters.h"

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
        if (slot.lineFeedEnds) return;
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

std::string_view readLineInFull(std::int16_t fileNumber, Text& line) {
  FileSlot& slot = file_input_parts::openSlot(fileNumber);
  // A line that a lone LF ends in the buffer, as it lies there.
  if (slot.lineFeedEnds && slot.stopMap && slot.moreData && slot.position != slot.count) {
    const char* bytes = slot.buffer.get();
    const std::size_t stop = nextStop(slot.stopMap.get(), slot.count, slot.position);
    const std::size_t size = stop - slot.position;
    if (stop < slot.count && bytes[stop] == '\n' && size <= maxTextLength) {
      std::string_view view(bytes + slot.position, size);
      slot.position = stop + 1;
      return view;
    }
  }
  file_input_parts::readLineFrom(slot, line);
  // A block was mapped as it was read; a device's bytes come one at a time.
  if (slot.mapsUtf8 && !slot.stopMap) line = utf8ToCp437(line);
  return line;
}

}  // namespace detail

}  // namespace textio
