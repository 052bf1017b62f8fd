// Status runs: a status rewritten for each of many counts ("Reading record 1", "Reading record
// 2", ...), with printer lines between them or without, as their operations one at a time would
// write them. On redirected output the status is a fixed template written with the column and
// the place in the buffer held in registers, which stores into the buffer would otherwise make
// the compiler read again and again.
#include <algorithm>
#include <cstring>
#include <span>

#include "textio/console.h"
#include "textio/console_output.h"
#include "textio/output_order.h"
#include "textio/printer_channel.h"

namespace textio {

using console_parts::itemStartsLine;
using console_parts::output;

namespace {

// Whether every count from first on, counted up by one as a real counts, is a counter: a whole
// number from 0 below 2^32, which past 2^24 stops growing.
bool countersFrom(float first) {
  return first >= 0 && first < 4294967296.0f &&
         static_cast<float>(static_cast<std::uint32_t>(first)) == first;
}

class StatusTemplate {
 public:
  // False where a byte of the text is one a console rule applies to.
  bool take(std::string_view text) {
    if (text.empty() || text.size() > 16) return false;
    size_ = text.size();
    std::memcpy(words_, text.data(), size_);
    return !OutputBuffer::holdsByteBelow14(words_[0]) && !OutputBuffer::holdsByteBelow14(words_[1]);
  }

  // The text and the counter's item for value; false, having written nothing, for a value that
  // is no counter.
  bool put(float value) {
    CounterItem& counter = consoleState.counter;
    if (!counter.take(value)) return false;
    putItem(words_, size_);
    putItem(counter.words(), counter.size());
    return true;
  }

  // How many statuses fit in the buffer before it must be handed on: a status's bytes are a line
  // end and up to 16 for each of its two items.
  static std::size_t roomFor() { return output.room() / (2 * (2 + 16)); }

  // As put for each of count values from first on, counted up by one as a real counts, which
  // are counters (countersFrom), count at most roomFor(); gives the value after the last. With
  // WithEnds, the bytes produced by the end of each status go to ends. Where the counter takes
  // a step in place, only the word that holds its last digit changes.
  template <bool WithEnds>
  float putCounts(float first, std::size_t count, std::uint64_t* ends) {
    CounterItem& counter = consoleState.counter;
    const int width = consoleState.width;
    std::uint8_t column = consoleState.dosColumn;
    char* out = output.tail();
    float value = first;
    for (std::size_t i = 0; i < count;) {
      const std::size_t steps = std::min<std::size_t>(counter.inPlaceStepsFrom(value), count - i);
      if (steps == 0) {
        counter.take(value);  // a carry, or a count made afresh
        out = status(out, column, width, counter.words(), counter.size());
        if constexpr (WithEnds) ends[i] = output.producedAt(out);
        ++i;
        value += 1.0f;
        continue;
      }
      const std::size_t counterSize = counter.size();
      std::uint64_t item[2] = {counter.words()[0], counter.words()[1]};
      const std::uint64_t add[2] = {counter.stepWord() == 0 ? counter.stepAdd() : 0,
                                    counter.stepWord() == 1 ? counter.stepAdd() : 0};
      for (std::size_t s = 0; s < steps; ++s) {
        item[0] += add[0];
        item[1] += add[1];
        out = status(out, column, width, item, counterSize);
        if constexpr (WithEnds) ends[i + s] = output.producedAt(out);
      }
      counter.takeInPlaceSteps(static_cast<unsigned>(steps));
      i += steps;
      value += static_cast<float>(steps);  // below 10^7, where steps are taken in place
    }
    output.appended(out);
    consoleState.dosColumn = column;
    return value;
  }

 private:
  // An item, a line end first where it does not fit, as the console's operations put it.
  static void putItem(const std::uint64_t (&words)[2], std::size_t size) {
    if (itemStartsLine(consoleState.dosColumn, consoleState.width, size)) {
      console_parts::redirectedByte('\r');
    }
    output.appendItem16(words, size);
    consoleState.dosColumn = static_cast<std::uint8_t>(consoleState.dosColumn + size);
  }

  // The text and a counter's item at out.
  char* status(char* out, std::uint8_t& column, int width, const std::uint64_t (&counter)[2],
               std::size_t counterSize) const {
    out = stored(out, column, width, words_, size_);
    return stored(out, column, width, counter, counterSize);
  }

  // An item's 16 bytes at out, of which size count, after a line end where it does not fit.
  static char* stored(char* out, std::uint8_t& column, int width, const std::uint64_t (&words)[2],
                      std::size_t size) {
    if (itemStartsLine(column, width, size)) {
      out[0] = '\r';
      out[1] = '\n';
      out += 2;
      column = 1;
    }
    std::memcpy(out, &words[0], 8);
    std::memcpy(out + 8, &words[1], 8);
    column = static_cast<std::uint8_t>(column + size);
    return out + size;
  }

  std::uint64_t words_[2] = {~std::uint64_t{0}, ~std::uint64_t{0}};
  std::size_t size_ = 0;
};

// Where status runs take their template: redirected output, with no printer piece open.
bool statusTemplateApplies() {
  return consoleState.destination == Destination::console &&
         consoleState.services.screen == nullptr;
}

// The most lines taken together by printLinesWithStatus: a row's.
constexpr std::size_t linesTogether = 64;

}  // namespace

void printStatusRun(std::string_view text, float first, std::int32_t count) {
  checkEvents();
  float value = first;
  StatusTemplate status;
  if (statusTemplateApplies() && status.take(text)) {
    while (count > 0) {
      const std::size_t chunk =
          std::min(static_cast<std::size_t>(count), StatusTemplate::roomFor());
      if (chunk != 0 && countersFrom(value)) {
        value = status.putCounts<false>(value, chunk, nullptr);
        count -= static_cast<std::int32_t>(chunk);
        continue;
      }
      // Where the buffer is nearly full, or the counts are no counters.
      if (!status.put(value)) break;
      value += 1.0f;
      --count;
    }
  }
  for (; count > 0; --count, value += 1.0f) {
    cursorToColumnOne();
    printText(text);
    printReal(value);
  }
}

// The lines that the printer takes whole into its block, and whose pieces' ends ask no more of
// the output order than their marks, go out together: their printer bytes, then their
// statuses, then the marks of both. A 40 MB listing's job: 828 M instructions against 894 M
// with a status and a line at a time.
void printLinesWithStatus(std::string_view text, float first,
                          std::span<const std::string_view> lines) {
  checkEvents();
  float value = first;
  std::size_t k = 0;
  StatusTemplate status;
  // Only a line of printable bytes is taken whole; any other goes the general way, and so do
  // those after it.
  if (statusTemplateApplies() && status.take(text)) {
    while (k < lines.size()) {
      const std::size_t chunk =
          std::min({lines.size() - k, linesTogether, StatusTemplate::roomFor()});
      if (chunk != 0 && countersFrom(value) && outputOrder.plainPiecesNeedOnlyMarks()) {
        std::uint64_t printerEnds[linesTogether], consoleEnds[linesTogether];
        const std::size_t taken = printerChannel.plainLines(lines.subspan(k, chunk), printerEnds);
        if (taken != 0) {
          value = status.putCounts<true>(value, taken, consoleEnds);
          outputOrder.plainPiecesEnded(consoleEnds, printerEnds, taken);
          k += taken;
          continue;
        }
      }
      if (!status.put(value)) break;
      consoleState.destination = Destination::printer;
      const bool plain = printerChannel.plainLine(lines[k]);
      consoleState.destination = Destination::console;
      if (!plain) {
        printerChannel.item(lines[k]);
        printerChannel.finishLine();
      }
      ++k;
      value += 1.0f;
    }
  }
  for (; k < lines.size(); ++k, value += 1.0f) {
    printText(text);
    printReal(value);
    cursorToColumnOne();
    printPrinterLine(lines[k]);
  }
}

}  // namespace textio
