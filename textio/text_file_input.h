// Text file input, inside the layer: the slots and the run's state, and the reading operations'
// fast paths. Lines follow the exact rules of the console device: CR or CR LF ends a line, a
// lone LF is data, NUL is dropped, and on a disk file the first 1Ah ends the data.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "textio/byte_scan.h"
#include "textio/event_check.h"
#include "textio/run_settings.h"
#include "textio/text_values.h"

namespace host {
class FileSystem;
}

namespace textio {

// Where the control bytes of a line lie (those below 20h: tabs, form feeds and the like), from
// the map the reader made of its buffer: bit i % 64 of bits[i / 64] for the line's byte i.
// Known for a line of up to 128 bytes that is delivered where it lies in the buffer, as read;
// for any other line known is false and the caller looks at its bytes itself. QUADRIX's
// pre-scan of a 40 MB listing: 41 ms against 53 ms with each line's bytes looked at (interleaved).
struct LineControls {
  bool known = false;
  std::uint64_t bits[2] = {};
};

struct LineWithControls {
  std::string_view text;
  LineControls controls;
};

namespace detail {

struct FileSlot {
  std::int16_t number = 0;
  std::uint8_t mode = 1;  // input
  int handle = -1;
  bool isDevice = false;
  bool mayWait = false;  // a read can wait: what was written goes out before it
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;  // 1 for a device
  std::size_t count = 0;     // valid bytes in buffer
  std::size_t position = 0;  // next byte to deliver
  bool moreData = false;     // cleared for good at the end of the data
  // Block reads: one bit per buffer byte, set where a CR, LF, NUL or 1Ah lies, and a zero word
  // after the mapped ones.
  std::unique_ptr<std::uint64_t[]> stopMap;
  // The map, where the inline paths may show a line as it lies in the buffer: null for a device.
  std::uint64_t* stops = nullptr;
  // The same for the bytes below 20h, the ones that lay a line out (tabs, form feeds), from
  // the first buffer after a read that asked where they are.
  std::unique_ptr<std::uint64_t[]> controls;
  bool wantsControls = false;
  bool controlsMapped = false;  // for the buffer in hand
  // A UTF-8 sequence cut by the buffer's end: the bytes it still owes, and the range of the next.
  std::uint8_t utf8Pending = 0;
  unsigned char utf8Low = 0x80, utf8High = 0xBF;
  // --unix: a lone LF ends a line; in QUADRIX, lines come with their UTF-8 sequences as code
  // page 437 bytes: a block is mapped as it is read, a device's line as it is delivered.
  bool lineFeedEnds = false;
  bool mapsUtf8 = false;
  bool atStart = true;  // nothing read yet: a BOM may lead the buffer
  char carry[3] = {};   // a sequence cut by the block's end, for the next block
  std::uint8_t carried = 0;
  std::unique_ptr<char[]> spare;  // the block as read, while its characters go to buffer
};

}  // namespace detail

// What the reading saw of a file made on another system, for the hint after a run.
struct InputSigns {
  bool lineFeedEnds = false;  // lone LFs stand for line ends: lines hold them by the run
  bool lineTooLong = false;   // a line passed the longest text
  bool utf8 = false;          // UTF-8 sequences and no byte that UTF-8 cannot hold
};
InputSigns inputSigns();

// Why the run's open of a file failed, for the hint after it.
struct OpenFailure {
  bool failed = false;
  std::string name;    // as typed; empty when none was given
  std::string reason;  // the system's words, or the rule the name broke
};
const OpenFailure& openFailure();

// Set up by the frame.
void startFileInput(host::FileSystem* files, std::string_view rawTail,
                    const RunSettings& settings = {});
void closeAllFiles() noexcept;

// Both programs test and read once per line, so the common cases (a byte waiting in the
// buffer; a whole line ending in CR in it) are answered here without a call.
namespace detail {

// What reading saw towards the hint, counted only off the fast path: a lone LF always stops a
// line there, and a buffer is looked at for UTF-8 only until the answer is settled.
struct SignCounts {
  std::uint64_t lineFeeds = 0;           // lone LFs kept in lines
  std::uint64_t linesWithLineFeeds = 0;  // lines that kept one
  bool lineTooLong = false;
  std::uint64_t utf8Sequences = 0;
  bool notUtf8 = false;
};

// The file input of a run; a run starts with a fresh one.
struct FileInput {
  std::array<std::unique_ptr<FileSlot>, 256> slots;  // by number; 0 stays empty
  host::FileSystem* files = nullptr;
  Text rawCommandTail;
  RunSettings settings;
  SignCounts signs;
  OpenFailure failure;
  // The copy of an input that cannot be read twice, once its first open made it.
  struct KeptCopy {
    Text name;              // as the program opened it
    int handle = -1;        // never read itself: each open reads a handle of its own
    int source = -1;        // while the copy is made
    bool ofDevice = false;  // 1Ah is data in it
  } copy;
};

extern FileInput fileInput;
std::int16_t atEndOfFileInFull(std::int16_t fileNumber);
// The next line by the exact rules; a view into the buffer, or line holding it.
std::string_view readLineInFull(std::int16_t fileNumber, Text& line);

inline FileSlot* diskSlotWithBytes(std::int16_t fileNumber) {
  if (static_cast<std::uint16_t>(fileNumber) > 255) return nullptr;
  FileSlot* slot = fileInput.slots[static_cast<std::size_t>(fileNumber)].get();
  if (slot == nullptr || !slot->stops || !slot->moreData || slot->position == slot->count) {
    return nullptr;
  }
  return slot;
}

// What the reader's maps of a buffer give for taking the lines that lie whole in it.
struct MappedBuffer {
  const char* bytes = nullptr;
  std::size_t count = 0;
  const std::uint64_t* stops = nullptr;
  const std::uint64_t* controls = nullptr;  // null when the buffer's controls were not mapped
  bool lineFeedEnds = false;                // --unix: a lone LF ends a line too

  MappedBuffer() = default;
  explicit MappedBuffer(const FileSlot& slot)
      : bytes(slot.buffer.get()),
        count(slot.count),
        stops(slot.stops),
        controls(slot.controlsMapped ? slot.controls.get() : nullptr),
        lineFeedEnds(slot.lineFeedEnds) {}
};

// The 64 bits of a buffer's map from the byte at from on, from its word and the next (the zero
// word past the mapped ones at the end).
inline std::uint64_t mapWindow(const std::uint64_t* map, std::size_t from) {
  const std::size_t w = from / 64;
  const unsigned shift = from % 64;
  return (map[w] >> shift) | (map[w + 1] << 1 << (63 - shift));
}

inline std::uint64_t lowBits(std::size_t count) {
  return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// Where the next bit of map (a CR, LF, NUL or 1Ah) lies at or after from; count when none.
// A line shorter than 64 bytes is found with no loop and no branch on its length
// (bench/read_lines on a 40 MB listing: 18 ms against 24 ms with a scan per line).
inline std::size_t nextStop(const std::uint64_t* map, std::size_t count, std::size_t from) {
  if (std::uint64_t window = mapWindow(map, from)) [[likely]] {
    return from + static_cast<std::size_t>(std::countr_zero(window));
  }
  const std::size_t words = (count + 63) / 64;
  for (std::size_t w = from / 64 + 1; w < words; ++w) {
    if (std::uint64_t bits = map[w]) {
      return w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
    }
  }
  return count;
}

inline std::size_t nextStop(const MappedBuffer& buffer, std::size_t from) {
  return nextStop(buffer.stops, buffer.count, from);
}

// Takes the line at position, which lies in the buffer, when its first stop is a CR in the
// buffer with a byte after it, or with --unix a LF, and it fits a text: its view, its controls
// where mapped, and position moved past its line end. Any other line is left to the line
// rules: false, and nothing changes.
inline bool takeMappedLine(const MappedBuffer& buffer, std::size_t& position,
                           LineWithControls& line) {
  const std::size_t from = position;
  const std::size_t stop = nextStop(buffer, from);
  const std::size_t size = stop - from;
  if (stop >= buffer.count || size > maxTextLength) return false;
  std::size_t end;
  if (buffer.bytes[stop] == '\r') {
    // Whether a LF follows is known only where the buffer holds the next byte.
    if (stop + 1 == buffer.count) return false;
    end = stop + (buffer.bytes[stop + 1] == '\n' ? 2 : 1);
  } else if (buffer.bytes[stop] == '\n' && buffer.lineFeedEnds) {
    end = stop + 1;
  } else {
    return false;
  }
  LineControls& controls = line.controls;
  controls.known = size <= 128 && buffer.controls != nullptr;
  if (controls.known) {
    controls.bits[0] = mapWindow(buffer.controls, from) & lowBits(size);
    controls.bits[1] = size > 64 ? mapWindow(buffer.controls, from + 64) & lowBits(size - 64) : 0;
  }
  line.text = {buffer.bytes + from, size};
  position = end;
  return true;
}

}  // namespace detail

// The end-of-file test with the value DOS gave: trueValue when no byte is left, else falseValue.
inline std::int16_t atEndOfFile(std::int16_t fileNumber) {
  checkEvents();
  if (const detail::FileSlot* slot = detail::diskSlotWithBytes(fileNumber)) {
    if (slot->buffer[slot->position] != 0x1A) return falseValue;
  }
  return detail::atEndOfFileInFull(fileNumber);
}

inline bool endOfFile(std::int16_t fileNumber) {
  return atEndOfFile(fileNumber) != falseValue;
}

inline LineWithControls readLineWithControls(std::int16_t fileNumber, Text& line) {
  checkEvents();
  LineWithControls read;
  if (detail::FileSlot* slot = detail::diskSlotWithBytes(fileNumber)) {
    slot->wantsControls = true;
    if (detail::takeMappedLine(detail::MappedBuffer(*slot), slot->position, read)) return read;
  }
  read.text = detail::readLineInFull(fileNumber, line);
  return read;
}

inline std::string_view readLineView(std::int16_t fileNumber, Text& line) {
  checkEvents();
  if (detail::FileSlot* slot = detail::diskSlotWithBytes(fileNumber)) {
    LineWithControls read;
    if (detail::takeMappedLine(detail::MappedBuffer(*slot), slot->position, read)) {
      return read.text;
    }
  }
  return detail::readLineInFull(fileNumber, line);
}

inline Text readLine(std::int16_t fileNumber) {
  Text held;
  std::string_view line = readLineView(fileNumber, held);
  return line.data() == held.data() ? held : Text(line);
}

// The lines of a disk file that lie whole in its buffer from where reading stands, taken one
// after the other as readLineWithControls would take them, each of which has bytes to read, so
// that no end test comes between them; the run stops before the first line that the buffer does
// not hold whole or that the line rules read otherwise. Reading goes on after the lines taken
// once the run is over. Their views stay valid until then. With printStatusRun, QUADRIX's
// pre-scan of a 40 MB listing runs 381 M instructions against 470 M line by line.
class BufferedLines {
 public:
  // The fileNumber of an open slot (or of none, which gives no lines).
  explicit BufferedLines(std::int16_t fileNumber) : fileNumber_(fileNumber) {
    if (detail::FileSlot* slot = detail::diskSlotWithBytes(fileNumber)) {
      slot->wantsControls = true;
      buffer_ = detail::MappedBuffer(*slot);
      position_ = slot->position;
    }
  }
  BufferedLines(const BufferedLines&) = delete;
  BufferedLines& operator=(const BufferedLines&) = delete;
  ~BufferedLines() {
    if (buffer_.bytes == nullptr) return;
    // The slot the run was taken from, unless a run's end closed it meanwhile.
    if (detail::FileSlot* slot =
            detail::fileInput.slots[static_cast<std::size_t>(fileNumber_)].get()) {
      if (slot->buffer.get() == buffer_.bytes) slot->position = position_;
    }
  }

  bool next(LineWithControls& line) {
    return position_ < buffer_.count && detail::takeMappedLine(buffer_, position_, line);
  }

 private:
  std::int16_t fileNumber_;
  detail::MappedBuffer buffer_{};
  std::size_t position_ = 0;
};

inline BufferedLines bufferedLines(std::int16_t fileNumber) {
  checkEvents();
  return BufferedLines(fileNumber);
}

}  // namespace textio
