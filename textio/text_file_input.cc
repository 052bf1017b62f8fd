#include "textio/text_file_input.h"

#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "host/files.h"
#include "textio/console.h"
#include "textio/printer_channel.h"
#include "textio/run_errors.h"

namespace textio {

namespace {

host::FileSystem* fileSystem = nullptr;
Text rawCommandTail;
auto& slots = detail::fileSlots;

constexpr std::size_t diskBufferSize = 1 << 16;
constexpr unsigned char endOfFileByte = 0x1A;

// Counted only off the fast path: a lone LF always stops a line there, and a buffer is looked
// at for UTF-8 only until the answer is settled.
struct SignCounts {
  std::uint64_t lineFeeds = 0;           // lone LFs kept in lines
  std::uint64_t linesWithLineFeeds = 0;  // lines that kept one
  bool lineTooLong = false;
  std::uint64_t utf8Sequences = 0;
  bool notUtf8 = false;
};
// So many sequences with no byte against them leave no doubt: the rest goes unchecked.
constexpr std::uint64_t utf8Settled = 4096;
SignCounts signs;

char upperCased(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

FileSlot& openSlot(std::int16_t fileNumber) {
  if (fileNumber < 1 || fileNumber > 255 || !slots[fileNumber]) raiseError(badFileNameOrNumber);
  return *slots[fileNumber];
}

// ---- reading bytes ----------------------------------------------------------------------

// Checks [p, end) as UTF-8 from the slot's pending continuation bytes on, counting sequences
// of two bytes or more; a sequence cut by the end is owed by the next buffer.
void checkUtf8(FileSlot& slot, const unsigned char* p, const unsigned char* end) {
  // Takes the continuation bytes the slot's sequence still owes; false at one out of range.
  auto continuations = [&] {
    for (; p != end && slot.utf8Pending > 0; ++p) {
      if (*p < slot.utf8Low || *p > slot.utf8High) return false;
      --slot.utf8Pending;
      slot.utf8Low = 0x80;
      slot.utf8High = 0xBF;
    }
    return true;
  };
  if (!continuations()) {
    signs.notUtf8 = true;
    return;
  }
  while (p != end) {
    // Text is mostly ASCII between sequences.
    p += scan::findAtLeast(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p),
                           0x80);
    if (p == end) break;
    unsigned char b = *p++;
    if (b < 0x80) continue;
    // Lead bytes and the range of the byte after them: no overlong form, surrogate or code
    // point past 10FFFFh.
    unsigned char low = 0x80, high = 0xBF;
    std::uint8_t owed;
    if (b >= 0xC2 && b <= 0xDF) {
      owed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      owed = 2;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      owed = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      signs.notUtf8 = true;
      return;
    }
    ++signs.utf8Sequences;
    slot.utf8Pending = owed;
    slot.utf8Low = low;
    slot.utf8High = high;
    if (!continuations()) {
      signs.notUtf8 = true;
      return;
    }
  }
}

// A buffer read from a disk file: where lines may stop, so that they are found without looking
// at each byte again, and a look for UTF-8, where a byte of 80h or above was seen, while that
// may still change the hint.
void mapBuffer(FileSlot& slot) {
  const std::size_t words = (slot.count + 63) / 64;
  const bool anyHigh = scan::markAny(slot.buffer.get(), slot.count,
                                     scan::anyOf('\r', '\n', '\0', '\x1a'), slot.stops.get());
  slot.stops[words] = 0;
  if (signs.notUtf8 || signs.utf8Sequences >= utf8Settled) return;
  if (!anyHigh && slot.utf8Pending == 0) return;
  const auto* start = reinterpret_cast<const unsigned char*>(slot.buffer.get());
  checkUtf8(slot, start, start + slot.count);
}

// Fills the buffer; false at the end of the data.
bool refill(FileSlot& slot) {
  for (;;) {
    checkEvents();  // an endless device stream still answers the break key
    if (slot.mayWait) frame::flushOutput();
    std::size_t got = 0;
    host::IoStatus status = fileSystem->read(slot.handle, slot.buffer.get(), slot.capacity, got);
    switch (status) {
      case host::IoStatus::ok:
        if (got == 0) break;
        slot.count = got;
        slot.position = 0;
        if (slot.stops) mapBuffer(slot);
        return true;
      case host::IoStatus::interrupted:
        continue;
      case host::IoStatus::endOfData:
        break;
      default:
        raiseError(slot.isDevice ? deviceIoError : pathFileAccessError);
    }
    if (slot.utf8Pending > 0) signs.notUtf8 = true;  // a sequence cut by the file's end
    slot.moreData = false;
    return false;
  }
}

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

// ---- lines --------------------------------------------------------------------------------

// First byte in [p, end) that is not plain line data: CR, LF, NUL, and 1Ah on a disk file.
const char* findLineByte(const char* p, const char* end, bool disk) {
  const char marker = disk ? static_cast<char>(endOfFileByte) : '\r';
  return p +
         scan::findAny(p, static_cast<std::size_t>(end - p), scan::anyOf('\r', '\n', '\0', marker));
}

[[noreturn]] void lineTooLong() {
  signs.lineTooLong = true;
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

// ---- names --------------------------------------------------------------------------------

bool isBadNameByte(unsigned char b) {
  if (b < 0x20 || b > 0x7E) return true;
  return std::strchr("\"+,:;<=>[]|*?", b) != nullptr;
}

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

// The absolute path, each component in the spelling given; error 64 for a bad name.
std::vector<std::string> fullPath(std::string_view name) {
  for (char c : name) {
    if (isBadNameByte(static_cast<unsigned char>(c))) raiseError(badFileName);
  }
  std::vector<std::string> components;
  bool absolute = !name.empty() && (name.front() == '/' || name.front() == '\\');
  if (!absolute && !fileSystem->currentDirectory(components)) raiseError(deviceUnavailable);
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

// The spelling the user typed, when name is the upper-cased command tail.
std::string typedSpelling(std::string_view name) {
  std::string_view raw = rawCommandTail;
  while (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
  raw = raw.substr(0, name.size());
  if (raw.size() != name.size()) return std::string(name);
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (upperCased(raw[i]) != name[i]) return std::string(name);
  }
  return std::string(raw);
}

}  // namespace

Text commandTail() {
  checkEvents();
  std::string_view tail = rawCommandTail;
  while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
  std::size_t stop = tail.find_first_of(std::string_view("\r\0", 2));
  if (stop != std::string_view::npos) tail = tail.substr(0, stop);
  if (tail.size() > maxTextLength) raiseError(outOfStringSpace);
  Text name(tail);
  for (char& c : name) c = upperCased(c);
  return name;
}

void openForInput(std::string_view name, std::int16_t fileNumber) {
  checkEvents();
  if (name.empty()) raiseError(badFileNameOrNumber);
  std::string_view device;
  bool isDevice = isDeviceName(name, device);
  std::vector<std::string> path;
  if (!isDevice) path = fullPath(typedSpelling(name));
  if (fileNumber < 1 || fileNumber > 255) raiseError(badFileNameOrNumber);
  if (slots[fileNumber]) raiseError(fileAlreadyOpen);

  host::OpenedFile opened;
  host::OpenStatus status;
  if (isDevice) {
    if (device != "KYBD" && device != "CONS" && device != "PIPE") raiseError(deviceUnavailable);
    status = fileSystem->openStandardInput(opened);
  } else {
    status = fileSystem->openForReading(path, opened);
  }
  switch (status) {
    case host::OpenStatus::ok:
      break;
    case host::OpenStatus::pathNotFound:
      raiseError(pathNotFound);
    case host::OpenStatus::accessDenied:
      raiseError(pathFileAccessError);
    case host::OpenStatus::sharingViolation:
      raiseError(permissionDenied);
    case host::OpenStatus::isOutput:
      // Not a byte may reach the output: it is this file.
      frame::withholdOutput();
      raiseError(fileAlreadyOpen);
    case host::OpenStatus::notFound:
      raiseError(fileNotFound);
  }
  auto slot = std::make_unique<FileSlot>();
  slot->number = fileNumber;
  slot->handle = opened.handle;
  slot->isDevice = opened.isDevice;
  slot->mayWait = opened.mayWait;
  slot->capacity = opened.isDevice ? 1 : diskBufferSize;
  slot->buffer = std::make_unique<char[]>(slot->capacity);
  // One word more than a full buffer maps, kept zero past the mapped ones.
  if (!slot->isDevice) slot->stops = std::make_unique<std::uint64_t[]>(slot->capacity / 64 + 1);
  slot->moreData = true;
  slots[fileNumber] = std::move(slot);
}

namespace detail {

std::array<std::unique_ptr<FileSlot>, 256> fileSlots;

std::int16_t atEndOfFileInFull(std::int16_t fileNumber) {
  FileSlot& slot = openSlot(fileNumber);
  if (readByte(slot) < 0) return trueValue;
  unreadByte(slot);
  return falseValue;
}

void readLineInFull(std::int16_t fileNumber, Text& line) {
  readLineFrom(openSlot(fileNumber), line);
}

}  // namespace detail

void closeFiles(std::initializer_list<std::int16_t> fileNumbers) {
  checkEvents();
  if (fileNumbers.size() == 0) {
    closeAllFiles();
    return;
  }
  for (std::int16_t number : fileNumbers) {
    if (number < 1 || number > 255 || !slots[number]) continue;
    fileSystem->close(slots[number]->handle);
    slots[number].reset();
  }
}

void startFileInput(host::FileSystem* files, std::string_view rawTail) {
  fileSystem = files;
  rawCommandTail = rawTail;
  for (auto& slot : slots) slot.reset();
  signs = SignCounts();
}

InputSigns inputSigns() {
  InputSigns seen;
  // A stray LF in a DOS file is one to a line; a Unix file's lines are many to a line.
  seen.lineFeedEnds = signs.lineFeeds >= 2 * signs.linesWithLineFeeds && signs.lineFeeds >= 2;
  seen.lineTooLong = signs.lineTooLong;
  seen.utf8 = signs.utf8Sequences > 0 && !signs.notUtf8;
  return seen;
}

void closeAllFiles() noexcept {
  for (auto& slot : slots) {
    if (!slot) continue;
    fileSystem->close(slot->handle);
    slot.reset();
  }
  closePrinterChannel();
}

}  // namespace textio
