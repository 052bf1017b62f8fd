#include "textio/console.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/clock.h"
#include "host/streams.h"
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

  // Appends the plain bytes at the head of [bytes, bytes + size), as many as fit, and gives
  // their count.
  std::size_t appendPlain(const char* bytes, std::size_t size);
  // Appends a whole text that neither ends a line nor holds a NUL, moving column on, or
  // leaves the buffer as it was and answers false.
  bool appendPlainText(const char* bytes, std::size_t size, std::uint8_t& column);
  // Appends a text of 1 to 16 bytes that holds no byte a console rule applies to (all lie
  // below 14), moving column on, or leaves the buffer as it was and answers false.
  bool appendShortText(const char* bytes, std::size_t size, std::uint8_t& column);
  // Appends a number's item, held in the first of 16 bytes.
  void appendNumber(const char* bytes, std::size_t size) {
    if (capacity - used_ < size) flush();
    std::memcpy(data_ + used_, bytes, 16);  // within the slack past the capacity
    used_ += size;
  }

  // Appends a whole number's item of size bytes: its sign position, then its digits (at most
  // seven) and a blank in the word text.
  void appendWholeNumber(char sign, std::uint64_t text, std::size_t size) {
    if (capacity - used_ < size) flush();
    data_[used_] = sign;
    std::memcpy(data_ + used_ + 1, &text, 8);  // within the slack past the capacity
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
  static constexpr std::size_t pieceSize = 64;
  char data_[capacity + pieceSize];  // a short text is stored as a whole 64-byte piece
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

constexpr bool isPlainRedirectedByte(unsigned char byte) {
  return byte > 13 || (byte < 9 && byte != 0);
}

namespace {

constexpr std::uint64_t eachByte(unsigned char b) {
  return 0x0101010101010101ull * b;
}

// Index of the first byte below 14 in the 8 bytes at p (8 when there is none). Every byte
// that is not plain lies below 14.
inline std::size_t firstLowByte(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  std::uint64_t low = (word - eachByte(14)) & ~word & eachByte(0x80);
  if (low == 0) return 8;
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(low)) / 8;
  }
  std::size_t i = 0;
  while (static_cast<unsigned char>(p[i]) >= 14) ++i;
  return i;
}

// Index of the first byte below 14 in [p, p + size), or size. Pieces of 8 bytes, the last
// one overlapping, are what a just-copied text's stores hold whole, so reads seldom wait.
std::size_t firstLowByte(const char* p, std::size_t size) {
  if (size < 8) {
    std::size_t i = 0;
    while (i < size && static_cast<unsigned char>(p[i]) >= 14) ++i;
    return i;
  }
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    if (std::size_t k = firstLowByte(p + i); k != 8) return i + k;
  }
  if (i == size) return size;
  std::size_t k = firstLowByte(p + size - 8);
  return k == 8 ? size : size - 8 + k;
}

}  // namespace

std::size_t OutputBuffer::appendPlain(const char* bytes, std::size_t size) {
  if (capacity - used_ < size) {
    if (used_ == capacity) flush();
    size = std::min(size, capacity - used_);
  }
  std::size_t plain = 0;
#if defined(__SSE2__)
  if (size >= 16) {
    // Scan and copy in one pass, 16 bytes at a time, the last block overlapping the one
    // before. Bytes stored past the first low one are not counted, so they do no harm.
    const __m128i thirteen = _mm_set1_epi8(13);
    char* out = data_ + used_;
    for (;;) {
      std::size_t at = plain + 16 <= size ? plain : size - 16;
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
      __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, thirteen), v);
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(low)) & (~0u << (plain - at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v);
      if (mask != 0) {
        plain = at + static_cast<std::size_t>(std::countr_zero(mask));
        break;
      }
      plain = at + 16;
      if (plain == size) break;
    }
    if (plain == size || !isPlainRedirectedByte(static_cast<unsigned char>(bytes[plain]))) {
      used_ += plain;
      return plain;
    }
  }
#endif
  for (;;) {
    plain += firstLowByte(bytes + plain, size - plain);
    if (plain == size || !isPlainRedirectedByte(static_cast<unsigned char>(bytes[plain]))) break;
    ++plain;  // 1 to 8 are plain
  }
  std::memcpy(data_ + used_, bytes, plain);
  used_ += plain;
  return plain;
}

#if defined(__SSE2__)
namespace {

// Copies the 64 bytes at in to out and marks the bytes below 14, the only ones a rule may
// apply to: most texts have none.
[[gnu::no_sanitize_address]] inline std::uint64_t copyPiece(const char* in, char* out) {
  const __m128i thirteen = _mm_set1_epi8(13);
  std::uint64_t low = 0;
  for (int piece = 0; piece < 4; ++piece) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * piece));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * piece), v);
    __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(v, thirteen), v);
    low |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(below))} << (16 * piece);
  }
  return low;
}

// Marks where NUL, LF, VT, FF, CR (special) and tabs lie in the 64 bytes at p.
inline void classifyPiece(const char* p, std::uint64_t& special, std::uint64_t& tabs) {
  const __m128i ten = _mm_set1_epi8(10);
  const __m128i three = _mm_set1_epi8(3);
  const __m128i tab = _mm_set1_epi8(9);
  special = 0;
  tabs = 0;
  for (int piece = 0; piece < 4; ++piece) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * piece));
    __m128i fromTen = _mm_sub_epi8(v, ten);
    __m128i lineByte = _mm_cmpeq_epi8(_mm_min_epu8(fromTen, three), fromTen);
    __m128i nul = _mm_cmpeq_epi8(v, _mm_setzero_si128());
    auto bits = [](__m128i m) {
      return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(m))};
    };
    special |= bits(_mm_or_si128(lineByte, nul)) << (16 * piece);
    tabs |= bits(_mm_cmpeq_epi8(v, tab)) << (16 * piece);
  }
}

// The column after the tabs marked in tabs, bit i standing for byte base + i; from is the
// byte after the last one counted.
inline void passTabs(std::uint64_t tabs, std::size_t base, std::uint8_t& column,
                     std::size_t& from) {
  // An indentation, tabs from a tab stop on, moves 8 columns a tab (past 255 too, as the
  // column wraps at a multiple of 8): counted with no loop.
  if (base == from && (tabs & (tabs + 1)) == 0 && (column & 7) == 1) {
    column = static_cast<std::uint8_t>(column + 7 * std::countr_one(tabs));
    return;
  }
  for (; tabs != 0; tabs &= tabs - 1) {
    std::size_t at = base + static_cast<std::size_t>(std::countr_zero(tabs));
    column = tabStop(static_cast<std::uint8_t>(column + (at - from)));
    from = at + 1;
  }
}

}  // namespace

// Almost every item is a line of text without line ends, so it is copied and checked 64 bytes
// at a time, with no loop over its bytes. The last piece of a longer text is its last 64 bytes;
// a text shorter than that is read as 64 bytes where they lie in one page of the smallest
// size, which a read cannot fault, and what lies past the text is masked off (the address
// sanitizer is told not to check these reads).
[[gnu::no_sanitize_address]] bool OutputBuffer::appendPlainText(const char* bytes, std::size_t size,
                                                                std::uint8_t& column) {
  constexpr std::size_t piece = pieceSize;
  constexpr std::uintptr_t page = 4096;
  if (capacity - used_ < size) return false;
  char* out = data_ + used_;
  std::uint64_t special, tabs;
  std::uint8_t c = column;
  std::size_t from = 0;
  // An empty text, which may have no address, takes the second way and reads nothing.
  if (size - 1 < piece - 1) {
    if ((reinterpret_cast<std::uintptr_t>(bytes) & (page - 1)) > page - piece) return false;
    const std::uint64_t inText = ~0ull >> 1 >> (piece - 1 - size);
    if ((copyPiece(bytes, out) & inText) != 0) {
      classifyPiece(out, special, tabs);
      if ((special & inText) != 0) return false;
      passTabs(tabs & inText, 0, c, from);
    }
  } else {
    std::size_t at = 0;
    for (; at + piece <= size; at += piece) {
      if (copyPiece(bytes + at, out + at) != 0) {
        classifyPiece(out + at, special, tabs);
        if (special != 0) return false;
        passTabs(tabs, at, c, from);
      }
    }
    if (at < size) {
      std::size_t last = size - piece;
      if (copyPiece(bytes + last, out + last) != 0) {
        classifyPiece(out + last, special, tabs);
        if (special != 0) return false;
        passTabs(tabs & (~0ull << (at - last)), last, c, from);
      }
    }
  }
  used_ += size;
  column = static_cast<std::uint8_t>(c + (size - from));
  return true;
}

// One 16-byte piece, read only where it lies in one page.
[[gnu::no_sanitize_address]] bool OutputBuffer::appendShortText(const char* bytes, std::size_t size,
                                                                std::uint8_t& column) {
  constexpr std::uintptr_t page = 4096;
  if ((reinterpret_cast<std::uintptr_t>(bytes) & (page - 1)) > page - 16) return false;
  const __m128i thirteen = _mm_set1_epi8(13);
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  auto low = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, thirteen), v)));
  if ((low & ((2u << (size - 1)) - 1)) != 0) return false;
  if (capacity - used_ < size) flush();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(data_ + used_), v);
  used_ += size;
  column = static_cast<std::uint8_t>(column + size);
  return true;
}
#else
bool OutputBuffer::appendPlainText(const char*, std::size_t, std::uint8_t&) {
  return false;
}

bool OutputBuffer::appendShortText(const char*, std::size_t, std::uint8_t&) {
  return false;
}
#endif

// Kept out of line so that the redirected path, taken for every line of a filter, stays small.
[[gnu::noinline]] void screenBytes(std::string_view bytes);

void consoleBytes(std::string_view bytes) {
  if (services.screen == nullptr) {
    if (output.appendPlainText(bytes.data(), bytes.size(), consoleState.dosColumn)) return;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p != end) {
      std::size_t plain = output.appendPlain(p, static_cast<std::size_t>(end - p));
      consoleState.dosColumn = static_cast<std::uint8_t>(consoleState.dosColumn + plain);
      p += plain;
      if (p != end && !isPlainRedirectedByte(static_cast<unsigned char>(*p))) {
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
  if (consoleState.echoToPrinter) flushPrinter();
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
    output.appendNumber(text.bytes, text.size);
    consoleState.dosColumn = static_cast<std::uint8_t>(consoleState.dosColumn + text.size);
    return;
  }
  item({text.bytes, text.size});
}

// The digits of the last whole number's item. A counter is printed next one higher: that takes
// one addition to its last digit unless the digit is a 9.
struct LastDigits {
  std::uint32_t magnitude = 0;
  detail::DigitWord digits = detail::digitWordBelow1e8(0);
};
LastDigits lastDigits;

[[gnu::always_inline]] inline detail::DigitWord digitsOf(std::uint32_t magnitude) {
  LastDigits& last = lastDigits;
  unsigned lastPlace = 8 * static_cast<unsigned>(last.digits.count - 1);
  if (magnitude == last.magnitude + 1 && ((last.digits.text >> lastPlace) & 0xFF) != '9') {
    last.digits.text += std::uint64_t{1} << lastPlace;
  } else {
    last.digits = detail::digitWordBelow1e8(magnitude);
  }
  last.magnitude = magnitude;
  return last.digits;
}

// The counters of a status line are most of what a listing's run writes: a whole number's item
// is made in a register, and on redirected output stored as it is.
[[gnu::always_inline]] inline bool wholeNumberItem(char sign, std::uint32_t magnitude) {
  if constexpr (std::endian::native != std::endian::little) return false;
  if (consoleState.destination != Destination::console) return false;
  detail::DigitWord digits = digitsOf(magnitude);
  std::size_t size = digits.count + 2;
  std::uint64_t text = digits.text | (std::uint64_t{' '} << (8 * digits.count));
  if (services.screen != nullptr) {
    // The item's bytes go into memory with one store, so that the screen's read of them as a
    // whole takes them from that store without waiting.
    char bytes[16];
    std::uint64_t first = (text << 8) | static_cast<unsigned char>(sign);
#if defined(__SSE2__)
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(bytes),
        _mm_set_epi64x(static_cast<long long>(text >> 56), static_cast<long long>(first)));
#else
    std::memcpy(bytes, &first, 8);
    bytes[8] = static_cast<char>(text >> 56);
#endif
    consoleItem({bytes, size});
    return true;
  }
  fitItem(consoleState.dosColumn, consoleState.width, size);
  output.appendWholeNumber(sign, text, size);
  consoleState.dosColumn = static_cast<std::uint8_t>(consoleState.dosColumn + size);
  return true;
}

}  // namespace

void printText(std::string_view text) {
  checkEvents();
  item(text);
}

void detail::printShortText(std::string_view text) {
  if (consoleState.destination == Destination::console && services.screen == nullptr &&
      !text.empty()) {
    fitItem(consoleState.dosColumn, consoleState.width, text.size());
    if (output.appendShortText(text.data(), text.size(), consoleState.dosColumn)) return;
  }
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
    if (consoleState.echoToPrinter) flushPrinter();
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
