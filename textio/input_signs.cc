// The signs of a file made on another system, seen while reading, for the hint after a run.
#include "textio/file_input_parts.h"

namespace textio {

namespace file_input_parts {

namespace {

// So many sequences with no byte against them leave no doubt: the rest goes unchecked.
constexpr std::uint64_t utf8Settled = 4096;

// Checks [p, end) as UTF-8 from the slot's pending continuation bytes on, counting sequences
// of two bytes or more; a sequence cut by the end is owed by the next buffer.
void checkUtf8(FileSlot& slot, const unsigned char* p, const unsigned char* end) {
  detail::SignCounts& signs = fileInput.signs;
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

}  // namespace

void sniffUtf8(FileSlot& slot, bool anyHigh) {
  const detail::SignCounts& signs = fileInput.signs;
  if (signs.notUtf8 || signs.utf8Sequences >= utf8Settled) return;
  if (!anyHigh && slot.utf8Pending == 0) return;
  const auto* start = reinterpret_cast<const unsigned char*>(slot.buffer.get());
  checkUtf8(slot, start, start + slot.count);
}

void dataEnded(const FileSlot& slot) {
  if (slot.utf8Pending > 0) fileInput.signs.notUtf8 = true;
}

}  // namespace file_input_parts

InputSigns inputSigns() {
  const detail::SignCounts& signs = detail::fileInput.signs;
  InputSigns seen;
  // A stray LF in a DOS file is one to a line; a Unix file's lines are many to a line.
  seen.lineFeedEnds = signs.lineFeeds >= 2 * signs.linesWithLineFeeds && signs.lineFeeds >= 2;
  seen.lineTooLong = signs.lineTooLong;
  // Read as characters, UTF-8 is no longer a sign of anything.
  seen.utf8 =
      signs.utf8Sequences > 0 && !signs.notUtf8 && !detail::fileInput.settings.utf8Characters;
  return seen;
}

}  // namespace textio
