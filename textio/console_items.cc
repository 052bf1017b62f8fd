// What a program prints on the console: texts, numbers, line ends, the bell.
#include <cstring>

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

void fitItem(int column, int width, std::size_t size) {
  if (itemStartsLine(column, width, size)) [[unlikely]]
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
