#include "textio/console.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "host/clock.h"
#include "host/requests.h"
#include "host/streams.h"
#include "textio/byte_scan.h"
#include "textio/number_form.h"
#include "textio/printer_channel.h"
#include "textio/run_errors.h"
#include "textio/screen.h"

namespace textio {

ConsoleState consoleState;

namespace {

ConsoleServices services;

// Redirected output is gathered here and written in blocks; nothing waits or ends before it
// is out.
class OutputBuffer {
 public:
  void put(char byte) {
    if (used_ == capacity) flush();
    data_[used_++] = byte;
  }

  void putLineEnd() {
    if (capacity - used_ < 2) flush();
    data_[used_++] = '\r';
    data_[used_++] = '\n';
  }

  void append(const char* bytes, std::size_t size) {
    while (size > 0) {
      if (used_ == capacity) flush();
      std::size_t n = std::min(size, capacity - used_);
      std::memcpy(data_ + used_, bytes, n);
      used_ += n;
      bytes += n;
      size -= n;
    }
  }

  void flush() {
    if (used_ == 0) return;
    // Once a run is ending nothing more is asked of the printer here.
    if (consoleState.errorId == 0) confirmPrinter();
    std::size_t size = used_;
    used_ = 0;
    sent_ += size;
    if (failed_) return;
    check(services.streams->writeOutput({data_, size}));
  }

  std::uint64_t produced() const { return sent_ + used_; }
  void discardFrom(std::uint64_t produced) {
    if (produced >= sent_ && produced - sent_ < used_)
      used_ = static_cast<std::size_t>(produced - sent_);
  }

  // Flushes and waits until the bytes are out.
  void finish() {
    flush();
    if (!failed_) check(services.streams->finishOutput());
  }

  void check(host::IoStatus status) {
    if (status == host::IoStatus::ok) return;
    failed_ = true;  // nothing more is tried on it
    // A reader that took nothing while the run was ending: its break or termination, still
    // pending, ends the run at the next check.
    if (status == host::IoStatus::interrupted) return;
    if (status == host::IoStatus::brokenPipe) throw QuietEnd{141};
    raiseError(status == host::IoStatus::noSpace ? diskFull : deviceIoError);
  }

  // Appends the bytes at the head of [bytes, bytes + size) that no console rule applies to
  // (every byte a rule applies to lies below 14), as many as fit, and gives their count.
  std::size_t appendPlain(const char* bytes, std::size_t size) {
    if (used_ == capacity) flush();
    std::size_t n =
        scan::copyUntilBelow(bytes, std::min(size, capacity - used_), 14, data_ + used_);
    used_ += n;
    return n;
  }

  // Appends an item of at most 16 bytes that no console rule applies to.
  void appendItem(const char* bytes, std::size_t size) {
    if (capacity - used_ < size) flush();
    std::memcpy(data_ + used_, bytes, size);
    used_ += size;
  }

  bool failed() const { return failed_; }
  void withhold() {
    used_ = 0;
    failed_ = true;
  }
  void reset() {
    used_ = 0;
    sent_ = 0;
    failed_ = false;
  }

 private:
  static constexpr std::size_t capacity = 1 << 16;
  char data_[capacity];
  std::size_t used_ = 0;
  std::uint64_t sent_ = 0;  // bytes flushed so far
  bool failed_ = false;
};

OutputBuffer output;

std::uint8_t tabStop(std::uint8_t column) {
  return static_cast<std::uint8_t>(((column - 1) / 8 + 1) * 8 + 1);
}

// Redirected output keeps the byte rules of the console device: CR and LF each become CR LF,
// NUL is dropped, and the column is counted.
[[gnu::noinline]] void redirectedByte(unsigned char byte) {
  std::uint8_t& column = consoleState.dosColumn;
  switch (byte) {
    case 0:
      return;
    case 9:
      output.put('\t');
      column = tabStop(column);
      return;
    case 10:
    case 13:
      output.putLineEnd();
      column = 1;
      return;
    case 11:
    case 12:
      output.put(static_cast<char>(byte));
      column = 1;
      return;
    default:
      output.put(static_cast<char>(byte));
      ++column;
  }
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
  for (char c : bytes) frame::consoleByte(static_cast<unsigned char>(c));
  if (consoleState.echoToPrinter) echoedItemDone();
}

// An item that does not fit in what is left of the line starts a new one.
void fitItem(int column, int width, std::size_t size) {
  int c = column - 1;
  int length = static_cast<int>(size);
  if (c > 0 && (length > 255 || length > width - c)) [[unlikely]]
    frame::consoleByte('\r');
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

void numberItem(const NumberItem& text) {
  if (consoleState.destination == Destination::console && services.screen == nullptr) {
    fitItem(consoleState.dosColumn, consoleState.width, text.size);
    output.appendItem(text.bytes, text.size);
    consoleState.dosColumn = static_cast<std::uint8_t>(consoleState.dosColumn + text.size);
    return;
  }
  item({text.bytes, text.size});
}

// The counters of a status line are most of what a listing's run writes: a whole number's item
// is made in a register, and on redirected output stored as it is.
[[gnu::always_inline]] inline bool wholeNumberItem(char sign, std::uint32_t magnitude) {
  if constexpr (std::endian::native != std::endian::little) return false;
  if (consoleState.destination != Destination::console) return false;
  detail::DigitWord digits = detail::digitWordBelow1e8(magnitude);
  std::size_t size = digits.count + 2;
  std::uint64_t text = digits.text | (std::uint64_t{' '} << (8 * digits.count));
  char bytes[9];
  bytes[0] = sign;
  std::memcpy(bytes + 1, &text, 8);
  if (services.screen != nullptr) {
    consoleItem({bytes, size});
    return true;
  }
  fitItem(consoleState.dosColumn, consoleState.width, size);
  output.appendItem(bytes, size);
  consoleState.dosColumn = static_cast<std::uint8_t>(consoleState.dosColumn + size);
  return true;
}

}  // namespace

void printText(std::string_view text) {
  checkEvents();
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
  std::int32_t wide = value;
  if (wholeNumberItem(value < 0 ? '-' : ' ', static_cast<std::uint32_t>(wide < 0 ? -wide : wide))) {
    return;
  }
  printNumberForm(value);
}

void printReal(float value) {
  checkEvents();
  if (std::uint32_t whole; isCounter(value, whole) && wholeNumberItem(' ', whole)) return;
  printNumberForm(value);
}

void endLine() {
  checkEvents();
  if (consoleState.destination == Destination::printer) {
    printerLineEnd();
  } else if (services.screen == nullptr) {
    output.putLineEnd();  // what redirected output makes of the CR
    consoleState.dosColumn = 1;
  } else {
    frame::consoleByte('\r');
    if (consoleState.echoToPrinter) echoedItemDone();
  }
  consoleState.destination = Destination::console;
}

void cursorToColumnOne() {
  checkEvents();
  if (services.screen) services.screen->cursorToColumnOne();
}

void soundBell() {
  checkEvents();
  confirmPrinter();  // the bell tells that the job is done
  frame::writeDirect("\a");
}

Text pollKey() {
  checkEvents();
  if (consoleState.stdinRedirected) {
    frame::flushOutput();
    for (;;) {
      char byte;
      std::size_t got = 0;
      host::IoStatus status = services.streams->readInput(&byte, 1, got);
      if (status == host::IoStatus::interrupted) {
        serviceRequests();
        continue;
      }
      if (status == host::IoStatus::ok && got == 1) return Text(1, byte);
      throw ProgramEnd{};  // the input is exhausted
    }
  }
  if (services.keyboard == nullptr) return {};
  frame::flushOutput();  // a key may be waited for: redirected output too must be out
  return services.keyboard->takeKey();
}

void endProgram() {
  checkEvents();
  throw ProgramEnd{};
}

void serviceRequests() {
  bool breakNoted = false;
  bool terminated = false;
  for (;;) {
    std::uint32_t requests = host::takeRequests();
    if ((requests & host::frameRequest) && services.screen) services.screen->refresh();
    // Each press toggles; the count is taken after the bit, so no press is taken twice.
    if ((requests & host::echoRequest) && (host::echoPresses.exchange(0) & 1)) {
      consoleState.echoToPrinter = !consoleState.echoToPrinter;
    }
    if ((requests & host::pauseRequest) && (host::pausePresses.exchange(0) & 1)) {
      consoleState.paused = !consoleState.paused;
    }
    if (requests & host::resumeRequest) consoleState.paused = false;
    if (requests & (host::breakRequest | host::terminateRequest)) {
      breakNoted = true;
      consoleState.paused = false;
    }
    if (requests & host::terminateRequest) terminated = true;
    host::pausedHint.store(consoleState.paused, std::memory_order_relaxed);
    if (!consoleState.paused) break;
    frame::flushOutput();
    host::waitForRequest();
  }
  if (!breakNoted) return;
  if (services.keyboard) services.keyboard->discardTypeAhead();
  consoleState.errorId = breakId;
  frame::writeDirect(messageText(breakId));
  if (output.failed() ||
      (!services.streams->outputIsTerminal() && services.streams->errorIsSeparate())) {
    services.streams->writeError("*Break*\n");
  }
  throw BreakEnd{terminated};
}

namespace frame {

void startConsole(const ConsoleServices& with, std::string_view moduleName) {
  services = with;
  if (services.clock == nullptr) services.clock = &host::systemClock();
  consoleState = ConsoleState{};
  consoleState.stdoutRedirected = !with.streams->outputIsTerminal();
  consoleState.stdinRedirected = !with.streams->inputIsTerminal();
  std::size_t n = std::min(moduleName.size(), sizeof consoleState.moduleName);
  std::memcpy(consoleState.moduleName, moduleName.data(), n);
  output.reset();
}

void flushConsole() {
  if (services.screen) {
    services.screen->refresh();
  } else {
    output.finish();
  }
}

void flushOutput() {
  flushConsole();
  flushPrinter();
}

void flushRedirectedOutput() {
  if (!services.screen) output.finish();
}

bool outputFailed() {
  return output.failed();
}

std::uint64_t outputProduced() {
  return output.produced();
}

void discardOutputFrom(std::uint64_t produced) {
  output.discardFrom(produced);
}

bool consoleIsScreen() {
  return services.screen != nullptr;
}

void withholdOutput() {
  output.withhold();
}

void writeDirect(std::string_view bytes) {
  if (services.screen) {
    services.screen->putDirect(bytes);
  } else {
    output.append(bytes.data(), bytes.size());
  }
}

void consoleByte(unsigned char byte) {
  if (services.screen == nullptr) {
    redirectedByte(byte);
    return;
  }
  services.screen->putByte(byte);
  if (consoleState.echoToPrinter) printerByte(byte);
}

const ConsoleServices& consoleServices() {
  return services;
}

}  // namespace frame

}  // namespace textio
