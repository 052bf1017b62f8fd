// What a program prints on the console: texts, numbers, line ends, the bell.
#include <algorithm>
#include <cstring>
#include <span>

#include "textio/console.h"
#include "textio/console_output.h"
#include "textio/number_form.h"
#include "textio/output_order.h"
#include "textio/printer_channel.h"
#include "textio/screen.h"

namespace textio {

using namespace console_parts;

namespace {

// One byte through the console rules, to the screen or redirected output, with the echo.
void consoleByte(unsigned char byte) {
  if (services.screen == nullptr) {
    redirectedByte(byte);
    return;
  }
  services.screen->putByte(byte);
  if (consoleState.echoToPrinter) printerChannel.putByte(byte);
}

// Kept out of line so that the redirected path, taken for every line of a filter, stays small.
[[gnu::noinline]] void screenBytes(std::string_view bytes);

void consoleBytes(std::string_view bytes) {
  if (services.screen == nullptr) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p != end) {
      std::size_t plain = output.appendPlain(p, static_cast<std::size_t>(end - p));
      consoleState.dosColumn = static_cast<std::uint8_t>(consoleState.dosColumn + plain);
      p += plain;
      // What stopped the run: a byte below 14, or the end of the buffer's room.
      if (p != end && static_cast<unsigned char>(*p) < 14) {
        redirectedByte(static_cast<unsigned char>(*p++));
      }
    }
    return;
  }
  screenBytes(bytes);
}

void screenBytes(std::string_view bytes) {
  // Without the echo the screen takes the bytes as a block.
  if (!consoleState.echoToPrinter) {
    services.screen->putText(bytes);
    return;
  }
  for (char c : bytes) consoleByte(static_cast<unsigned char>(c));
  if (consoleState.echoToPrinter) printerChannel.pieceDone(true);
}

// An item that does not fit in what is left of the line starts a new one.
void fitItem(int column, int width, std::size_t size) {
  int c = column - 1;
  int length = static_cast<int>(size);
  if (c > 0 && (length > 255 || length > width - c)) [[unlikely]]
    consoleByte('\r');
}

void consoleItem(std::string_view item) {
  if (services.screen == nullptr) {
    fitItem(consoleState.dosColumn, consoleState.width, item.size());
  } else {
    fitItem(services.screen->cursorColumn(), services.screen->width(), item.size());
  }
  consoleBytes(item);
}

void item(std::string_view text) {
  if (consoleState.destination == Destination::printer) {
    printerItem(text);
  } else {
    consoleItem(text);
  }
}

// A number's item: its form and a blank, fewer than 16 bytes, none of which a console rule
// looks at.
struct NumberItem {
  char bytes[numberFormSize] = {};
  std::size_t size = 0;
};

// A number's item on redirected output: no console rule looks at its bytes.
inline void redirectedNumberItem(const char* bytes, std::size_t size) {
  fitItem(consoleState.dosColumn, consoleState.width, size);
  output.appendItem(bytes, size);
  consoleState.dosColumn = static_cast<std::uint8_t>(consoleState.dosColumn + size);
}

void numberItem(const NumberItem& text) {
  if (consoleState.destination == Destination::console && services.screen == nullptr) {
    redirectedNumberItem(text.bytes, text.size);
    return;
  }
  item({text.bytes, text.size});
}

// The counters of a status line are most of what a listing's run writes: on redirected
// output the counter's item is stored as a fixed move. bench/instructions.py, pre-scan of a
// 40 MB listing: 458 M instructions against 557 M with the general form of each count.
void counterItem(const CounterItem& counter) {
  if (consoleState.destination == Destination::console && services.screen == nullptr) [[likely]] {
    fitItem(consoleState.dosColumn, consoleState.width, counter.size());
    output.appendItem16(counter.words(), counter.size());
    consoleState.dosColumn = static_cast<std::uint8_t>(consoleState.dosColumn + counter.size());
    return;
  }
  item({counter.bytes(), counter.size()});
}

}  // namespace

namespace {

bool redirectedConsole() {
  return consoleState.destination == Destination::console && services.screen == nullptr;
}

// A status text on redirected output ("Reading record ", "Line "): short and plain, it is
// moved in one piece. A text with a byte a console rule applies to goes the general way.
// bench/instructions.py, pre-scan of a 40 MB listing: 458 M instructions and 42.7 ms against
// 504 M and 44.1 ms without it.
bool shortPlainItem(std::string_view text) {
  fitItem(consoleState.dosColumn, consoleState.width, text.size());
  if (!output.appendShortPlain(text.data(), text.size())) return false;
  consoleState.dosColumn = static_cast<std::uint8_t>(consoleState.dosColumn + text.size());
  return true;
}

}  // namespace

void printText(std::string_view text) {
  checkEvents();
  if (text.size() - 1 < 16 && redirectedConsole() && shortPlainItem(text)) return;
  item(text);
}

namespace {

// Every other number's form, out of the way of the counters' path.
template <typename Number>
[[gnu::noinline]] void printNumberForm(Number value) {
  NumberItem text;
  text.size = writeNumberForm(text.bytes, value);
  text.bytes[text.size++] = ' ';
  numberItem(text);
}

}  // namespace

void printInteger(std::int16_t value) {
  checkEvents();
  printNumberForm(value);
}

void printReal(float value) {
  checkEvents();
  if (consoleState.counter.take(value)) {
    counterItem(consoleState.counter);
    return;
  }
  printNumberForm(value);
}

namespace {

// A status text on redirected output as a fixed template: padded in two words, each moved
// whole with the fit rule as arithmetic, and the counter counted up in place after it.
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
    fitItem(consoleState.dosColumn, consoleState.width, size_);
    output.appendItem16(words_, size_);
    consoleState.dosColumn = static_cast<std::uint8_t>(consoleState.dosColumn + size_);
    fitItem(consoleState.dosColumn, consoleState.width, counter.size());
    output.appendItem16(counter.words(), counter.size());
    consoleState.dosColumn = static_cast<std::uint8_t>(consoleState.dosColumn + counter.size());
    return true;
  }

  // As put for each of the next steps values, which the counter takes in place; false, having
  // written nothing, where the buffer may have to be handed on among them. The column, the
  // counter's words and the place in the buffer stay in registers, which the stores into the
  // buffer would otherwise make the compiler read again and again: the pre-scan of a 40 MB
  // listing ran 313 M instructions and 26.2 ms against 366 M and 29.5 ms (interleaved).
  bool putInPlaceSteps(unsigned steps) {
    // A status's bytes: a line end and up to 16 for each of its two items.
    constexpr std::size_t statusRoom = 2 * (2 + 16);
    if (output.room() < steps * statusRoom) return false;
    CounterItem& counter = consoleState.counter;
    const std::size_t counterSize = counter.size();
    std::uint64_t item[2] = {counter.words()[0], counter.words()[1]};
    const std::uint64_t add[2] = {counter.stepWord() == 0 ? counter.stepAdd() : 0,
                                  counter.stepWord() == 1 ? counter.stepAdd() : 0};
    const int width = consoleState.width;
    std::uint8_t column = consoleState.dosColumn;
    char* out = output.tail();
    for (unsigned i = 0; i < steps; ++i) {
      item[0] += add[0];
      item[1] += add[1];
      out = fitted(out, column, width, size_);
      out = stored(out, words_, size_, column);
      out = fitted(out, column, width, counterSize);
      out = stored(out, item, counterSize, column);
    }
    output.appended(out);
    consoleState.dosColumn = column;
    counter.takeInPlaceSteps(steps);
    return true;
  }

 private:
  // fitItem's line end, written at out.
  static char* fitted(char* out, std::uint8_t& column, int width, std::size_t size) {
    int c = column - 1;
    int length = static_cast<int>(size);
    if (c > 0 && (length > 255 || length > width - c)) {
      out[0] = '\r';
      out[1] = '\n';
      column = 1;
      return out + 2;
    }
    return out;
  }

  // An item's 16 bytes at out, of which size count.
  static char* stored(char* out, const std::uint64_t (&words)[2], std::size_t size,
                      std::uint8_t& column) {
    std::memcpy(out, &words[0], 8);
    std::memcpy(out + 8, &words[1], 8);
    column = static_cast<std::uint8_t>(column + size);
    return out + size;
  }

  std::uint64_t words_[2] = {~std::uint64_t{0}, ~std::uint64_t{0}};
  std::size_t size_ = 0;
};

// The console's state where status runs take their template: redirected output, with no printer
// piece open.
bool statusTemplateApplies() {
  return redirectedConsole();
}

}  // namespace

void printStatusRun(std::string_view text, float first, std::int32_t count) {
  checkEvents();
  float value = first;
  StatusTemplate status;
  if (statusTemplateApplies() && status.take(text)) {
    while (count > 0) {
      const unsigned steps =
          std::min(consoleState.counter.inPlaceStepsFrom(value), static_cast<unsigned>(count));
      if (steps != 0 && status.putInPlaceSteps(steps)) {
        // Below 10^7, where a counter takes steps in place, a real counts exactly.
        value += static_cast<float>(steps);
        count -= static_cast<std::int32_t>(steps);
        continue;
      }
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

// A 40 MB listing's job: 79.7 ms against 85.0 ms with four operations a line (interleaved).
void printLinesWithStatus(std::string_view text, float first,
                          std::span<const std::string_view> lines) {
  checkEvents();
  float value = first;
  std::size_t k = 0;
  StatusTemplate status;
  // Only a line of printable bytes is taken whole; any other goes the general way, and so do
  // those after it.
  if (statusTemplateApplies() && status.take(text)) {
    for (; k < lines.size() && status.put(value); ++k, value += 1.0f) {
      consoleState.destination = Destination::printer;
      const bool plain = printerChannel.plainLine(lines[k]);
      consoleState.destination = Destination::console;
      if (!plain) {
        printerChannel.item(lines[k]);
        printerChannel.finishLine();
      }
    }
  }
  for (; k < lines.size(); ++k, value += 1.0f) {
    printText(text);
    printReal(value);
    cursorToColumnOne();
    printPrinterLine(lines[k]);
  }
}

void endLine() {
  checkEvents();
  if (consoleState.destination == Destination::printer) {
    printerLineEnd();
  } else if (services.screen == nullptr) {
    // What redirected output makes of the CR, or of the line end of a Unix text.
    if (consoleState.lineFeedOutput) {
      output.put('\n');
    } else {
      output.putLineEnd();
    }
    consoleState.dosColumn = 1;
  } else {
    consoleByte('\r');
    if (consoleState.echoToPrinter) printerChannel.pieceDone(true);
  }
  consoleState.destination = Destination::console;
}

void cursorToColumnOne() {
  checkEvents();
  if (services.screen) services.screen->cursorToColumnOne();
}

void soundBell() {
  checkEvents();
  outputOrder.confirmPrinter();  // the bell tells that the job is done
  frame::writeDirect("\a");
}

}  // namespace textio
