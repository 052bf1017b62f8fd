#include "textio/key_decoder.h"

#include <algorithm>
#include <array>
#include <string_view>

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

Key padKey(int key, int modifiers) {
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

// The key a sequence names, with the modifiers the terminal folds into the key itself (Shift
// for the Shift+F keys of the Linux console). A sequence that names nothing is a key the PC
// keyboard lacks: 0 and 0.
struct Named {
  enum Kind : unsigned char { none, pad, function, fixed, character };
  Kind kind = none;
  unsigned char value = 0;
  unsigned char modifiers = 0;

  Key key(int more) const {
    switch (kind) {
      case pad:
        return padKey(value, modifiers | more);
      case function:
        return functionKey(value, modifiers | more);
      case fixed:
        return scan(value);
      case character:
        return Key(1, static_cast<char>(value));
      case none:
        break;
    }
    return scan(0);
  }
};

constexpr Named named(Named::Kind kind, int value, int modifiers = 0) {
  return {kind, static_cast<unsigned char>(value), static_cast<unsigned char>(modifiers)};
}

// ESC [ and a final byte ('~' aside).
constexpr std::array<Named, 128> csiKeys = [] {
  std::array<Named, 128> t{};
  t['A'] = named(Named::pad, up);
  t['B'] = named(Named::pad, down);
  t['C'] = named(Named::pad, right);
  t['D'] = named(Named::pad, left);
  t['H'] = named(Named::pad, home);
  t['F'] = named(Named::pad, end);
  t['E'] = t['G'] = named(Named::fixed, 76);  // keypad 5
  t['Z'] = named(Named::fixed, 15);           // Shift+Tab
  for (int n = 1; n <= 4; ++n) t['P' + n - 1] = named(Named::function, n);
  // rxvt's Shift+cursor keys.
  t['a'] = named(Named::pad, up, shiftBit);
  t['b'] = named(Named::pad, down, shiftBit);
  t['c'] = named(Named::pad, right, shiftBit);
  t['d'] = named(Named::pad, left, shiftBit);
  return t;
}();

// ESC O and a final byte: the same keys, the keypad in application mode, and rxvt's
// Ctrl+cursor keys.
constexpr std::array<Named, 128> ss3Keys = [] {
  std::array<Named, 128> t = csiKeys;
  t['M'] = named(Named::character, '\r');
  t['X'] = named(Named::character, '=');
  constexpr std::string_view keypad = "*+,-./0123456789";
  for (std::size_t i = 0; i < keypad.size(); ++i) {
    t['j' + i] = named(Named::character, keypad[i]);
  }
  t['a'] = named(Named::pad, up, ctrlBit);
  t['b'] = named(Named::pad, down, ctrlBit);
  t['c'] = named(Named::pad, right, ctrlBit);
  t['d'] = named(Named::pad, left, ctrlBit);
  return t;
}();

// ESC [ number ~.
constexpr std::array<Named, 35> tildeKeys = [] {
  std::array<Named, 35> t{};
  t[1] = t[7] = named(Named::pad, home);
  t[2] = named(Named::pad, insert);
  t[3] = named(Named::pad, del);
  t[4] = t[8] = named(Named::pad, end);
  t[5] = named(Named::pad, pageUp);
  t[6] = named(Named::pad, pageDown);
  for (int n = 1; n <= 5; ++n) t[10 + n] = named(Named::function, n);
  for (int n = 6; n <= 10; ++n) t[11 + n] = named(Named::function, n);
  t[23] = named(Named::function, 11);
  t[24] = named(Named::function, 12);
  // Shift+F3 to Shift+F10 on the Linux console; F13 to F20 (and Menu) of VT220-like terminals.
  constexpr int shifted[] = {25, 26, 28, 29, 31, 32, 33, 34};
  for (int i = 0; i < 8; ++i) t[shifted[i]] = named(Named::function, 3 + i, shiftBit);
  return t;
}();

// The numbers of a sequence, "first;second"; plain when it holds digits and semicolons only.
struct Params {
  int first = 0;
  int second = 0;
  int count = 0;
  bool plain = true;
};

Params parseParams(std::string_view text) {
  Params p;
  if (text.empty()) return p;
  p.count = 1;
  for (char c : text) {
    if (c == ';') {
      ++p.count;
    } else if (c >= '0' && c <= '9') {
      int& value = p.count == 1 ? p.first : p.second;
      if (p.count <= 2) value = std::min(value * 10 + (c - '0'), 9999);
    } else {
      p.plain = false;
    }
  }
  return p;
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
      return ground(byte, keys);
    case State::escape:
      return escape(byte, keys);
    case State::csi:
      return csi(byte, keys);
    case State::ss3:
      return ss3(byte, keys);
    case State::linuxConsole:
      return linuxConsole(byte, keys);
    case State::utf8:
      return utf8(byte, keys);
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

// The byte after an ESC: a sequence, Alt with a key, or (ESC ESC) the ESC key.
void KeyDecoder::escape(unsigned char byte, std::vector<Key>& keys) {
  state_ = State::ground;
  if (byte == '[' || byte == 'O') {
    state_ = byte == '[' ? State::csi : State::ss3;
    params_.clear();
  } else if (byte == 27) {
    keys.push_back(Key(1, '\x1b'));
  } else if ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z') {
    keys.push_back(scan(letterScan[(byte | 0x20) - 'a']));
  } else if (byte >= '1' && byte <= '9') {
    keys.push_back(scan(120 + byte - '1'));
  } else if (byte == '0' || byte == '-' || byte == '=') {
    keys.push_back(scan(byte == '0' ? 129 : byte == '-' ? 130 : 131));
  } else {
    // Alt with a key that has no Alt code of its own is that key: Alt+Enter is Enter.
    ground(byte, keys);
  }
}

void KeyDecoder::csi(unsigned char byte, std::vector<Key>& keys) {
  if (byte == '[' && params_.empty()) {
    state_ = State::linuxConsole;
  } else if (byte >= 0x20 && byte < 0x40) {
    params_.push_back(static_cast<char>(byte));
  } else if (byte >= 0x40 && byte < 0x7F) {
    finishCsi(byte, keys);
  } else {
    reset();  // not a key sequence
    ground(byte, keys);
  }
}

void KeyDecoder::finishCsi(unsigned char final, std::vector<Key>& keys) {
  Params p = parseParams(params_);
  reset();
  // Private parameters and intermediate bytes mark the terminal's answers, not keys.
  if (!p.plain) return;
  int modifiers = std::max(0, p.second - 1);
  if (final == 'R' && p.count >= 2) {  // row;column R is a cursor position report, not F3
    reportRow_ = p.first;
    reportColumn_ = p.second;
  } else if (final != '~') {
    keys.push_back(csiKeys[final].key(modifiers));
  } else if (p.first != 200 && p.first != 201) {  // those mark the ends of a paste
    Named key = p.first < static_cast<int>(tildeKeys.size()) ? tildeKeys[p.first] : Named{};
    keys.push_back(key.key(modifiers));
  }
}

void KeyDecoder::ss3(unsigned char byte, std::vector<Key>& keys) {
  if ((byte >= '0' && byte <= '9') || byte == ';') {
    params_.push_back(static_cast<char>(byte));
    return;
  }
  Params p = parseParams(params_);
  reset();
  if (byte >= 0x40 && byte < 0x7F) {
    // ESC O 2 P: the only number is the modifier.
    keys.push_back(ss3Keys[byte].key(std::max(0, (p.count >= 2 ? p.second : p.first) - 1)));
    return;
  }
  if (p.count == 0) keys.push_back(scan(letterScan['o' - 'a']));  // it was Alt+O
  ground(byte, keys);
}

void KeyDecoder::linuxConsole(unsigned char byte, std::vector<Key>& keys) {
  reset();
  if (byte >= 'A' && byte <= 'E') {
    keys.push_back(functionKey(byte - 'A' + 1, 0));
  } else if (byte >= 0x40 && byte < 0x7F) {
    keys.push_back(scan(0));
  } else {
    ground(byte, keys);
  }
}

void KeyDecoder::utf8(unsigned char byte, std::vector<Key>& keys) {
  if ((byte & 0xC0) != 0x80) {
    reset();
    ground(byte, keys);
    return;
  }
  codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
  if (--continuation_ == 0) {
    state_ = State::ground;
    // Every character typed is a key: one the PC character set lacks is a '?'.
    int b = cp437Byte(codePoint_);
    keys.push_back(Key(1, b >= 0 ? static_cast<char>(b) : '?'));
  }
}

void KeyDecoder::timeout(std::vector<Key>& keys) {
  switch (state_) {
    case State::escape:
      keys.push_back(Key(1, '\x1b'));
      break;
    case State::csi:
      if (params_.empty()) keys.push_back(scan(26));  // Alt+[
      break;
    case State::ss3:
      if (params_.empty()) keys.push_back(scan(letterScan['o' - 'a']));  // Alt+O
      break;
    default:
      break;
  }
  reset();
}

}  // namespace textio
