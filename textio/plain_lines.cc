// A filter's lines in blocks: the next lines of a file that end in CR LF and lie whole in its
// buffer are written out as one slice of it, since redirected output would write each of them
// just as it is and its CR LF again. PAGORA on a 400 MB paged file: 186 ms against 304 ms line
// by line (cat 215 ms), and 151 M instructions against 377 M for 40 MB (bench/instructions.py).
#include <bit>
#include <cstring>

#include "textio/console_output.h"
#include "textio/file_input_parts.h"
#include "textio/operations.h"

namespace textio {

namespace {

constexpr char lineEnd[2] = {'\r', '\n'};

// The end of the first count lines from start that end in CR LF in the buffer, up to the first
// other one: a line whose first stop (CR, LF, NUL, 1Ah) is not its CR with the LF the stop right
// after it, or which is longer than a text. The stops are taken from the map a word at a time.
std::size_t plainLinesEnd(const std::uint64_t* stops, const char* bytes, std::size_t start,
                          std::size_t size, int count, int& copied) {
  const std::size_t words = (size + 63) / 64;
  std::size_t at = start;
  std::size_t w = at / 64;
  std::uint64_t word = stops[w] & (~std::uint64_t{0} << (at % 64));
  for (copied = 0; copied < count; ++copied) {
    while (word == 0) {
      if (++w == words) return at;
      word = stops[w];
    }
    const std::size_t stop = w * 64 + static_cast<std::size_t>(std::countr_zero(word));
    if (stop + 1 >= size || std::memcmp(bytes + stop, lineEnd, 2) != 0 ||
        stop - at > maxTextLength) {
      return at;
    }
    at = stop + 2;
    // Past the CR and its LF, which may be the first stop of the next word.
    word &= word - 1;
    word = stop % 64 == 63 ? stops[++w] & ~std::uint64_t{1} : word & (word - 1);
  }
  return at;
}

}  // namespace

using console_parts::output;
using console_parts::services;

std::int16_t copyPlainLines(std::int16_t fileNumber, std::int16_t count) {
  checkEvents();
  // Written one at a time, a line's text starts at column 1 and ends with the column back at
  // 1, so that no fit check or column can differ; the screen takes lines the general way.
  // With --unix a line ends in LF alone there, not as it lay in the file.
  if (services.screen != nullptr || consoleState.destination != Destination::console ||
      consoleState.dosColumn != 1 || consoleState.lineFeedOutput) {
    return 0;
  }
  detail::FileSlot* slot = detail::diskSlotWithBytes(fileNumber);
  if (slot == nullptr) return 0;
  const char* bytes = slot->buffer.get();
  const std::size_t start = slot->position;
  int copied = 0;
  const std::size_t end = plainLinesEnd(slot->stops, bytes, start, slot->count, count, copied);
  if (copied == 0) return 0;
  output.append(bytes + start, end - start);
  slot->position = end;
  return static_cast<std::int16_t>(copied);
}

}  // namespace textio
