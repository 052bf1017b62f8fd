/*
 * Turns a terminal's byte stream into PC keys with a state machine that takes one byte at a time.
 * Bytes go to the handler of the current state, which either appends keys or waits for more;
 * escape sequences pass from ground through escape to csi, ss3 or linuxConsole. A lone ESC looks
 * just like the start of a sequence, so the caller has to call timeout when no byte follows.
 * Cursor position reports arrive in the same stream and are set aside for takeCursorReport instead
 * of becoming keys.
 */
#include "textio/key_decoder.h"

#include <algorithm>
#include <cstdlib>

#include "textio/screen_model.h"

namespace textio {

namespace {

// Codes above 127 may turn negative in a char, so a reader must cast the second byte to unsigned
// char.
Key scan(int code) {
  return Key{'\0', static_cast<char>(code)};
}

// Scan codes of the letter keys, a to z.
constexpr unsigned char letterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                          49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// The cursor block, plain, with Ctrl and with Alt.
enum Pad { home, up, pageUp, left, right, end, down, pageDown, insert, del, padCount };
// The rows must stay in the order of Pad, whose values index them; padKey picks the column.
constexpr unsigned char padScan[padCount][3] = {
    {71, 119, 151}, {72, 141, 152}, {73, 132, 153}, {75, 115, 155}, {77, 116, 157},
    {79, 117, 159}, {80, 145, 160}, {81, 118, 161}, {82, 146, 162}, {83, 147, 163}};

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl).
constexpr int shiftBit = 1, altBit = 2, ctrlBit = 4;

// Ctrl wins over Alt, and Shift alone changes nothing. ESC [ 1 ; 5 D comes here as left with
// modifiers 4, which is column 1 and code 115.
Key padKey(Pad key, int modifiers) {
  int column = (modifiers & ctrlBit) ? 1 : (modifiers & altBit) ? 2 : 0;
  return scan(padScan[key][column]);
}

// F1 to F12; n is 1-based.
Key functionKey(int n, int modifiers) {
  // F1 to F10 have ten codes in a row for each modifier, F11 and F12 a separate pair. Ctrl+F5 is
  // 94 + 5 - 1 = 98, Shift+F12 is 135 + 12 - 11 = 136. Alt goes before Ctrl here, unlike in
  // padKey.
  if (n <= 10) {
    int base = (modifiers & altBit)     ? 104
               : (modifiers & ctrlBit)  ? 94
               : (modifiers & shiftBit) ? 84
                                        : 59;
    return scan(base + n - 1);
  }
  int base = (modifiers & altBit)     ? 139
             : (modifiers & ctrlBit)  ? 137
             : (modifiers & shiftBit) ? 135
                                      : 133;
  return scan(base + n - 11);
}

}  // namespace

// Zero stands for no report, so clearing both fields hands each one out once. Without a report row
// and column stay untouched.
bool KeyDecoder::takeCursorReport(int& row, int& column) {
  if (reportRow_ <= 0 || reportColumn_ <= 0) return false;
  row = reportRow_;
  column = reportColumn_;
  reportRow_ = reportColumn_ = 0;
  return true;
}

// Leaves a stored cursor report alone, so it outlives later keys and timeouts until it is taken.
void KeyDecoder::reset() {
  state_ = State::ground;
  params_.clear();
  continuation_ = 0;
}

void KeyDecoder::feed(unsigned char byte, std::vector<Key>& keys) {
  switch (state_) {
    case State::ground:
      ground(byte, keys);
      return;
    case State::escape:
      escape(byte, keys);
      return;
    case State::csi:
      // A second [ counts only directly after the first; once parameters have come it is an
      // ordinary final byte.
      if (byte == '[' && params_.empty()) {
        state_ = State::linuxConsole;
      } else if (byte >= 0x20 && byte < 0x40) {
        params_.push_back(static_cast<char>(byte));
      } else if (byte >= 0x40 && byte < 0x7F) {
        finishCsi(byte, keys);
      } else {
        // The reset has to come before ground, which may itself enter a new state: an ESC here
        // starts the next sequence.
        reset();  // not a key sequence
        ground(byte, keys);
      }
      return;
    case State::ss3:
      reset();
      switch (byte) {
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
          keys.push_back(functionKey(byte - 'P' + 1, 0));
          return;
        case 'A':
          keys.push_back(padKey(up, 0));
          return;
        case 'B':
          keys.push_back(padKey(down, 0));
          return;
        case 'C':
          keys.push_back(padKey(right, 0));
          return;
        case 'D':
          keys.push_back(padKey(left, 0));
          return;
        case 'H':
          keys.push_back(padKey(home, 0));
          return;
        case 'F':
          keys.push_back(padKey(end, 0));
          return;
        default:
          keys.push_back(scan(letterScan['o' - 'a']));  // it was Alt+O
          ground(byte, keys);
          return;
      }
    case State::linuxConsole:
      reset();
      // Any other byte is swallowed along with the sequence.
      if (byte >= 'A' && byte <= 'E') keys.push_back(functionKey(byte - 'A' + 1, 0));
      return;
    case State::utf8:
      // The character was cut short: it is dropped without a key, and this byte is decoded afresh.
      if ((byte & 0xC0) != 0x80) {
        reset();
        ground(byte, keys);
        return;
      }
      // For €, E2 82 AC, the value goes 2, 82, 20AC in hex as continuation_ counts from 2 to 0.
      codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
      if (--continuation_ == 0) {
        state_ = State::ground;
        // Every character typed is a key: one the PC character set lacks is a '?'.
        int b = cp437Byte(codePoint_);
        keys.push_back(Key(1, b >= 0 ? static_cast<char>(b) : '?'));
      }
      return;
  }
}

void KeyDecoder::ground(unsigned char byte, std::vector<Key>& keys) {
  if (byte == 27) {
    state_ = State::escape;
    return;
  }
  if (byte == 127) {  // the Backspace key of most terminals
    keys.push_back(Key(1, '\b'));
    return;
  }
  if (byte < 0x80 || !utf8_) {
    keys.push_back(Key(1, static_cast<char>(byte)));
    return;
  }
  // Stray continuation bytes and leads that valid UTF-8 never has give no key. The shift leaves
  // the lead's payload bits: masks 1F, 0F and 07 for 1, 2 and 3 bytes to come.
  if (byte >= 0xC2 && byte < 0xF5) {
    continuation_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    codePoint_ = byte & (0x3F >> continuation_);
    state_ = State::utf8;
  }
}

// The state returns to ground first, so the branches that finish a key need no reset, and a second
// ESC handed on to ground can wait for its own sequence.
void KeyDecoder::escape(unsigned char byte, std::vector<Key>& keys) {
  state_ = State::ground;
  if (byte == '[') {
    state_ = State::csi;
    params_.clear();
    return;
  }
  if (byte == 'O') {
    state_ = State::ss3;
    return;
  }
  if (byte >= 'a' && byte <= 'z') {
    keys.push_back(scan(letterScan[byte - 'a']));
    return;
  }
  if (byte >= 'A' && byte <= 'Z') {
    keys.push_back(scan(letterScan[byte - 'A']));
    return;
  }
  if (byte >= '1' && byte <= '9') {
    keys.push_back(scan(120 + byte - '1'));
    return;
  }
  if (byte == '0' || byte == '-' || byte == '=') {
    keys.push_back(scan(byte == '0' ? 129 : byte == '-' ? 130 : 131));
    return;
  }
  // ESC and then some other key, pressed quickly.
  keys.push_back(Key(1, '\x1b'));
  ground(byte, keys);
}

// Reads up to two numbers from the parameters, then picks the key by the final byte. Sequences it
// doesn't know are consumed silently, so their bytes never show up as typed characters.
void KeyDecoder::finishCsi(unsigned char final, std::vector<Key>& keys) {
  int first = 0;
  int modifiers = 0;
  int count = 0;
  const char* p = params_.c_str();
  // Private sequences such as ESC [ ? 1 ; 2 c fail this test and are dropped whole.
  bool plain = true;  // digits and semicolons only
  for (const char* q = p; *q; ++q) {
    if (!(*q == ';' || (*q >= '0' && *q <= '9'))) plain = false;
  }
  if (!params_.empty()) {
    char* next = nullptr;
    first = static_cast<int>(std::strtol(p, &next, 10));
    count = 1;
    if (*next == ';') {
      // The parameter is one more than the bits: 5 becomes 4, Ctrl. An empty or zero parameter
      // would give -1, which max turns into no modifier.
      modifiers = std::max(0, static_cast<int>(std::strtol(next + 1, nullptr, 10)) - 1);
      count = 2;
    }
  }
  // Clears params_, so p must not be read from here on.
  reset();
  if (!plain) return;
  switch (final) {
    case 'A':
      keys.push_back(padKey(up, modifiers));
      return;
    case 'B':
      keys.push_back(padKey(down, modifiers));
      return;
    case 'C':
      keys.push_back(padKey(right, modifiers));
      return;
    case 'D':
      keys.push_back(padKey(left, modifiers));
      return;
    case 'H':
      keys.push_back(padKey(home, modifiers));
      return;
    case 'F':
      keys.push_back(padKey(end, modifiers));
      return;
    case 'E':
      keys.push_back(scan(76));
      return;  // keypad 5
    case 'Z':
      keys.push_back(scan(15));
      return;  // Shift+Tab
    case 'P':
    case 'Q':
    case 'S':
      keys.push_back(functionKey(final - 'P' + 1, modifiers));
      return;
    case 'R':
      // Row;column R is a cursor position report, not F3.
      if (count < 2) {
        keys.push_back(functionKey(3, modifiers));
      } else {
        // The second number was lowered by one as a modifier, so it is raised again: 24 ; 1 R
        // gives row 24, column 1.
        reportRow_ = first;
        reportColumn_ = modifiers + 1;
      }
      return;
    case '~':
      switch (first) {
        case 1:
        case 7:
          keys.push_back(padKey(home, modifiers));
          return;
        case 2:
          keys.push_back(padKey(insert, modifiers));
          return;
        case 3:
          keys.push_back(padKey(del, modifiers));
          return;
        case 4:
        case 8:
          keys.push_back(padKey(end, modifiers));
          return;
        case 5:
          keys.push_back(padKey(pageUp, modifiers));
          return;
        case 6:
          keys.push_back(padKey(pageDown, modifiers));
          return;
        // The numbers skip 16 and 22, hence the three offsets: 15 is F5, 17 is F6, 21 is F10, 23
        // is F11.
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
          keys.push_back(functionKey(first - 10, modifiers));
          return;
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
          keys.push_back(functionKey(first - 11, modifiers));
          return;
        case 23:
        case 24:
          keys.push_back(functionKey(first - 12, modifiers));
          return;
        default:
          return;
      }
    default:
      return;  // a sequence no PC key stands for
  }
}

// Settles what the bytes so far meant. ESC O was Alt+O; a CSI with parameters, a Linux console
// prefix or a partial UTF-8 character gives no key. In the ground state nothing is added.
void KeyDecoder::timeout(std::vector<Key>& keys) {
  switch (state_) {
    case State::escape:
      keys.push_back(Key(1, '\x1b'));
      break;
    case State::csi:
      if (params_.empty()) keys.push_back(scan(26));  // Alt+[
      break;
    case State::ss3:
      keys.push_back(scan(letterScan['o' - 'a']));
      break;
    default:
      break;
  }
  reset();
}

}  // namespace textio
