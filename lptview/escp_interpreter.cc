/*
 * Turns an ESC/P byte stream into glyph runs placed on numbered sheets. feed() reads each byte
 * under the state the earlier ones left: data to skip, a sequence in progress, or plain text and
 * control codes. Text gathers in line_ with its horizontal place alone; commitLine() then places
 * it at the height y_ on the open sheets, so it has to run before y_ changes. Moves down the paper
 * deliver the sheets the head has passed, and finish() hands over what remains. Positions are
 * whole units, 1/720 inch across and 1/1080 inch down.
 */
#include "lptview/escp_interpreter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lptview {

namespace {

constexpr std::uint8_t ESC = 0x1B;

// The height of a character cell, 1/1080 inch: nine dots of 1/72 inch; super- and subscript
// characters are two thirds of it, in the upper or the lower part.
constexpr std::int64_t normalCellHeight = 135;
constexpr std::int64_t scriptCellHeight = 90;

constexpr std::int32_t printableWidth = 8 * unitsPerInchAcross;  // 80 columns of pica
constexpr std::int32_t defaultTabEvery = 8 * 72;                 // eight pica columns

// These names are the keys of the unknown and undrawn counts. A space or an unprintable byte is
// written in hex, so 0x91 gives "ESC 0x91".
std::string sequenceName(std::uint8_t c) {
  char name[16];
  if (c > 0x20 && c < 0x7F) {
    std::snprintf(name, sizeof name, "ESC %c", c);
  } else {
    std::snprintf(name, sizeof name, "ESC 0x%02X", c);
  }
  return name;
}

// Sequences that change nothing a preview shows: print quality, typeface, speed, direction,
// paper sensors, the eighth bit.
bool harmless(std::uint8_t c) {
  switch (c) {
    case 'x':
    case 'k':
    case 'q':
    case 'r':
    case 'U':
    case '<':
    case '8':
    case '9':
    case 'i':
    case 's':
    case '#':
    case '=':
    case '>':
    case '6':
    case '7':
    case 0x19:
      return true;
    default:
      return false;
  }
}

}  // namespace

EscpInterpreter::EscpInterpreter(const PrinterOptions& options, SheetSink& sink)
    : options_(options),
      sink_(sink),
      paperLength_(std::llround(options.paper.lengthInches * unitsPerInchDown)) {
  // The margins, line spacing and form length start at zero in the class and get working values
  // here; paperLength_ must be set before, since the form length is taken from it.
  reset();
  formTop_ = 0;
}

// Leaves y_ and the open sheets alone, and moves the head to 0 without printing, so a caller with
// text in line_ must commit it first.
void EscpInterpreter::reset() {
  pitch_ = Pitch::pica;
  condensed_ = false;
  doubleWidth_ = false;
  doubleWidthLine_ = false;
  bold_ = false;
  doubleStrike_ = false;
  italic_ = false;
  underline_ = false;
  script_ = 0;
  italicTable_ = false;
  extraSpace_ = 0;
  leftMargin_ = 0;
  rightMargin_ = printableWidth;
  tabStops_.clear();
  for (std::int32_t t = defaultTabEvery; t < printableWidth; t += defaultTabEvery) {
    tabStops_.push_back(t);
  }
  lineSpacing_ = unitsPerInchDown / 6;
  formLength_ = paperLength_;
  skipOverPerforation_ = 0;
  // The line the head stands on becomes the top of form, as with ESC C.
  formTop_ = y_;
  x_ = 0;
}

// Widths are in 1/720 inch: 72 is 10 characters per inch, 60 is 12 and 48 is 15. Extra spacing is
// part of the result, so margin and tab columns widen with it, and double width doubles it too:
// pica with 12 extra units becomes 2 * (72 + 12) = 168.
std::int32_t EscpInterpreter::cellPitch() const {
  std::int32_t width = 72;
  switch (pitch_) {
    case Pitch::pica:
      width = condensed_ ? 42 : 72;
      break;
    case Pitch::elite:
      width = condensed_ ? 36 : 60;
      break;
    case Pitch::fifteen:
      width = 48;
      break;  // condensed has no 15 cpi form
  }
  return width + extraSpace_;
}

std::int32_t EscpInterpreter::characterWidth() const {
  return (doubleWidth_ || doubleWidthLine_) ? 2 * cellPitch() : cellPitch();
}

std::uint8_t EscpInterpreter::style() const {
  std::uint8_t s = 0;
  // Bold and double-strike share one style bit but are kept as two settings, so ending one does
  // not end the other.
  if (bold_ || doubleStrike_) s |= styleBold;
  if (italic_) s |= styleItalic;
  if (underline_) s |= styleUnderline;
  if (script_ == 1) s |= styleSuperscript;
  if (script_ == 2) s |= styleSubscript;
  return s;
}

void EscpInterpreter::feed(const std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    // Payload comes before the other states because the user-defined characters of ESC & alternate
    // between a header and a payload, and the next header starts only after the payload has run
    // out.
    if (payloadLeft_ > 0) {
      std::size_t n = std::min(payloadLeft_, size - i);
      payloadLeft_ -= n;
      i += n;
      continue;
    }
    std::uint8_t b = data[i];
    if (rasterActive_) {
      ++i;
      if (rasterPass_ > 0) {
        --rasterPass_;
      } else if (b < 128) {
        // A count byte below 128 announces that many plus one literal bytes; a higher one
        // announces a single byte repeated 257 - b times. For 8 decoded bytes, 0x02 takes 3 and
        // leaves 5, then 0xFC stands for 257 - 252 = 5 and leaves none.
        rasterPass_ = b + 1;
        rasterLeft_ -= b + 1;
      } else {
        rasterPass_ = 1;
        rasterLeft_ -= 257 - b;
      }
      // rasterLeft_ falls at the count byte, before the bytes it announces have come, so the data
      // ends only when those have passed as well. A last run may overshoot, hence <= 0.
      if (rasterPass_ == 0 && rasterLeft_ <= 0) rasterActive_ = false;
      continue;
    }
    if (userCharsLeft_ > 0) {
      ++i;
      userCharHeader_.push_back(b);
      if (userCharHeader_.size() == 3) {
        // The second header byte is a width in columns of 3 bytes each: a width of 4 skips 12
        // bytes. A width of 0 skips nothing and the next header follows at once.
        payloadLeft_ = std::size_t{userCharHeader_[1]} * 3;
        payloadSize_ = payloadLeft_;
        // Named here and not through skipPayload(), because command_ was cleared when ESC & was
        // complete.
        payloadOf_ = "ESC &";
        userCharHeader_.clear();
        --userCharsLeft_;
      }
      continue;
    }
    if (!command_.empty()) {
      ++i;
      command_.push_back(b);
      // command() is tried again after each byte and acts once the sequence is complete. Clearing
      // has to wait until then, since skipPayload() still reads the name from command_.
      if (command()) command_.clear();
      continue;
    }
    if (isPrintable(b)) {
      std::size_t j = i + 1;
      while (j < size && isPrintable(data[j])) ++j;
      printableSpan(data + i, j - i);
      i = j;
      continue;
    }
    ++i;
    // In the italic table, 0x80 to 0x9F act as the control codes 0x00 to 0x1F.
    std::uint8_t code = b & 0x7F;
    // The top bit is already masked off, so 0x9B starts a sequence when the italic table is in
    // force. With the PC-437 table such bytes count as printable and don't get here.
    if (code == ESC) {
      command_.push_back(ESC);
    } else {
      control(code);
    }
  }
}

bool EscpInterpreter::isPrintable(std::uint8_t b) const {
  if (b < 0x80) return b >= 0x20 && b != 0x7F;
  if (!italicTable_) return true;  // the PC-437 table prints the whole upper half
  std::uint8_t low = b & 0x7F;
  return low >= 0x20 && low != 0x7F;
}

void EscpInterpreter::printableSpan(const std::uint8_t* data, std::size_t size) {
  if (!italicTable_) {
    putCodes(data, size, 0);
    return;
  }
  // The italic table prints the upper half as italic forms of the lower.
  std::size_t i = 0;
  while (i < size) {
    bool upper = data[i] >= 0x80;
    std::size_t j = i;
    std::uint8_t codes[256];
    std::size_t n = 0;
    // Each pass takes one stretch from the same half of the table, at most 256 codes. The bytes
    // 0xC1 0x42 become an italic A and then a B in the current style; putCodes() joins longer
    // stretches again.
    while (j < size && (data[j] >= 0x80) == upper && n < sizeof codes) {
      codes[n++] = data[j] & 0x7F;
      ++j;
    }
    putCodes(codes, n, upper ? styleItalic : 0);
    i = j;
  }
}

void EscpInterpreter::putCodes(const std::uint8_t* codes, std::size_t count,
                               std::uint8_t extraStyle) {
  while (count > 0) {
    // Measured anew on each pass, because a wrap ends the double width set by SO.
    std::int32_t width = characterWidth();
    // A character wider than the whole line is still printed when the head is at the left margin;
    // wrapping there again would never end.
    if (x_ + width > rightMargin_ && x_ > leftMargin_) {
      // A character past the right margin goes to the start of the next line.
      lineFeed();
      continue;
    }
    // In condensed elite, 5760 / 36 = 160 characters fit from column 0 and the 161st wraps. The
    // minimum of 1 lets the too wide character through.
    std::size_t fit = std::max<std::int32_t>(1, (rightMargin_ - x_) / width);
    std::size_t n = std::min(count, fit);
    std::uint8_t s = style() | extraStyle;
    if (!line_.empty()) {
      GlyphRun& last = line_.back();
      // The last run grows only if style and width agree and it ends where the head stands. After
      // three pica characters it ends at 216; a backspace puts the head at 144, so the overstrike
      // gets its own run.
      if (last.style == s && last.advance == width &&
          last.x + static_cast<std::int64_t>(last.codes.size()) * width == x_) {
        last.codes.append(reinterpret_cast<const char*>(codes), n);
        x_ += static_cast<std::int32_t>(n) * width;
        codes += n;
        count -= n;
        continue;
      }
    }
    GlyphRun run;
    run.x = x_;
    run.y = 0;  // set when the line is committed
    run.advance = width;
    run.style = s;
    run.codes.assign(reinterpret_cast<const char*>(codes), n);
    line_.push_back(std::move(run));
    x_ += static_cast<std::int32_t>(n) * width;
    codes += n;
    count -= n;
  }
}

void EscpInterpreter::control(std::uint8_t byte) {
  switch (byte) {
    case 0x08: {  // BS
      // Steps back by the width in force now, whatever the width of the character before; a step
      // past the left margin is ignored.
      std::int32_t back = x_ - characterWidth();
      if (back >= leftMargin_) x_ = back;
      break;
    }
    case 0x09: {  // HT: tab stops stay where they were set, whatever the pitch since
      // The stops are in ascending order, so the first one right of the head is the next. If that
      // lies at or past the right margin, the head stays.
      for (std::int32_t stop : tabStops_) {
        std::int32_t at = leftMargin_ + stop;
        if (at > x_) {
          if (at < rightMargin_) x_ = at;
          break;
        }
      }
      break;
    }
    case 0x0A:  // LF
    case 0x0B:  // VT, with no vertical tab set
      lineFeed();
      break;
    case 0x0C:
      formFeed();
      break;
    case 0x0D:
      carriageReturn();
      break;
    case 0x0E:  // SO
      doubleWidthLine_ = true;
      break;
    case 0x0F:  // SI
      condensed_ = true;
      break;
    case 0x12:  // DC2
      condensed_ = false;
      break;
    case 0x14:  // DC4
      doubleWidthLine_ = false;
      break;
    case 0x18:  // CAN: the line not yet printed is dropped
      // Settings changed along the line, double width included, stay as they are.
      line_.clear();
      x_ = leftMargin_;
      break;
    default:  // NUL, BEL, DC1, DC3, DEL and the rest: nothing on paper
      break;
  }
}

bool EscpInterpreter::command() {
  const std::vector<std::uint8_t>& c = command_;
  std::size_t have = c.size();
  if (have < 2) return false;
  std::uint8_t letter = c[1];
  // Parameters count from 1, the byte after the letter; word() reads two of them, low byte first,
  // so 0x2C 0x01 is 44 + 256 = 300.
  auto param = [&](std::size_t k) { return static_cast<std::int64_t>(c[1 + k]); };
  auto word = [&](std::size_t k) { return param(k) + 256 * param(k + 1); };
  auto needs = [&](std::size_t params) { return have >= 2 + params; };

  // Tab lists end with NUL, with a value not above the one before, or when full.
  auto listDone = [&](std::size_t first, std::size_t maxValues) {
    // For ESC D with 3, 5 and NUL, neither 3 nor 5 ends the list, as each is above the one before;
    // the NUL does.
    std::size_t values = have - first;
    if (values == 0) return false;
    std::uint8_t last = c[have - 1];
    if (last == 0) return true;
    if (values >= 2 && last <= c[have - 2]) return true;
    return values >= maxValues + 1;
  };

  if (harmless(letter)) {
    // The parameter count matters even for ignored sequences: a parameter left unread would be
    // printed as text.
    std::size_t params = (letter == '<' || letter == '8' || letter == '9' || letter == '#' ||
                          letter == '=' || letter == '>' || letter == '6' || letter == '7')
                             ? 0
                             : 1;
    return needs(params);
  }

  switch (letter) {
    case '@':
      // The pending text belongs at its old place, and reset() is about to move the head to the
      // left edge.
      commitLine();
      reset();
      return true;
    case 'C':
      if (!needs(1)) return false;
      if (param(1) == 0) {
        if (!needs(2)) return false;
        if (param(2) > 0) formLength_ = param(2) * unitsPerInchDown;
      } else {
        // The lines are turned into a length at the spacing in force now: 33 lines of 180 units
        // make 5940, and a later change of spacing leaves that alone.
        formLength_ = param(1) * lineSpacing_;
      }
      // ESC 3 or ESC A with 0 makes the line spacing 0, and so the product above. The loop in
      // moveDown() needs a positive form length to end.
      if (formLength_ <= 0) formLength_ = paperLength_;
      formTop_ = y_;
      skipOverPerforation_ = 0;
      return true;
    case 'N':
      if (!needs(1)) return false;
      // A skip as long as the form would leave no line to print on, so such a value is ignored and
      // the earlier skip stays.
      if (param(1) > 0 && param(1) * lineSpacing_ < formLength_) {
        skipOverPerforation_ = param(1) * lineSpacing_;
      }
      return true;
    case 'O':
      skipOverPerforation_ = 0;
      return true;
    case '0':
      lineSpacing_ = unitsPerInchDown / 8;
      return true;
    case '1':
      lineSpacing_ = 7 * unitsPerInchDown / 72;
      return true;
    case '2':
      lineSpacing_ = unitsPerInchDown / 6;
      return true;
    case '3':
      if (!needs(1)) return false;
      // The unit is 1/216 inch on 9-pin printers, 1080 / 216 = 5, and 1/180 inch on ESC/P2 ones:
      // 24 gives 120 or 144.
      lineSpacing_ = param(1) * (options_.escp2 ? 6 : 5);
      return true;
    case 'A':
      if (!needs(1)) return false;
      lineSpacing_ = param(1) * (options_.escp2 ? 18 : 15);
      return true;
    case '+':
      if (!needs(1)) return false;
      lineSpacing_ = param(1) * 3;
      return true;
    case 'J':
      if (!needs(1)) return false;
      // Unlike a line feed, this keeps the horizontal position and the double width of SO.
      moveDown(param(1) * (options_.escp2 ? 6 : 5));
      return true;
    case 'j': {
      if (!needs(1)) return false;
      commitLine();
      std::int64_t back = y_ - param(1) * 5;
      // The head can go back neither above the top of the form nor onto a sheet already delivered;
      // openSheet() relies on the latter.
      y_ = std::max({back, formTop_, firstOpen_ * paperLength_});
      return true;
    }
    case 'P':
      pitch_ = Pitch::pica;
      return true;
    case 'M':
      pitch_ = Pitch::elite;
      return true;
    case 'g':
      pitch_ = Pitch::fifteen;
      return true;
    case 0x0F:
      condensed_ = true;
      return true;
    case 0x0E:
      doubleWidthLine_ = true;
      return true;
    case 'W':
      if (!needs(1)) return false;
      // Testing the low bit takes the digits '0' and '1' as well as the bytes 0 and 1.
      doubleWidth_ = (param(1) & 1) != 0;
      return true;
    case 'S':
      if (!needs(1)) return false;
      script_ = (param(1) & 1) ? 2 : 1;
      return true;
    case 'T':
      script_ = 0;
      return true;
    case 'E':
      bold_ = true;
      return true;
    case 'F':
      bold_ = false;
      return true;
    case 'G':
      doubleStrike_ = true;
      return true;
    case 'H':
      doubleStrike_ = false;
      return true;
    case '4':
      italic_ = true;
      return true;
    case '5':
      italic_ = false;
      return true;
    case '-':
      if (!needs(1)) return false;
      underline_ = (param(1) & 1) != 0;
      return true;
    case '!': {
      if (!needs(1)) return false;
      // One byte replaces all these settings together: 0x24 is 4 + 32, condensed and double width
      // in pica, 84 units a character, with bold, italic and underline off.
      std::int64_t n = param(1);
      pitch_ = (n & 1) ? Pitch::elite : Pitch::pica;
      if (n & 2) noteUndrawn("ESC ! proportional");
      condensed_ = (n & 4) != 0;
      bold_ = (n & 8) != 0;
      doubleStrike_ = (n & 16) != 0;
      doubleWidth_ = (n & 32) != 0;
      italic_ = (n & 64) != 0;
      underline_ = (n & 128) != 0;
      return true;
    }
    case ' ':
      if (!needs(1)) return false;
      extraSpace_ = static_cast<std::int32_t>(param(1)) * (options_.escp2 ? 4 : 6);
      return true;
    case 't':
      if (!needs(1)) return false;
      italicTable_ = (param(1) == 0 || param(1) == '0');
      return true;
    case 'l': {
      if (!needs(1)) return false;
      std::int32_t at = static_cast<std::int32_t>(param(1)) * cellPitch();
      // Here and in ESC Q a value that would bring the margins together is ignored, so the left
      // one stays below the right one. Both are stored as distances and do not follow later pitch
      // changes.
      if (at < rightMargin_) {
        leftMargin_ = at;
        if (x_ < leftMargin_) x_ = leftMargin_;
      }
      return true;
    }
    case 'Q': {
      if (!needs(1)) return false;
      std::int32_t at = static_cast<std::int32_t>(param(1)) * cellPitch();
      if (at > leftMargin_ && at <= printableWidth) rightMargin_ = at;
      return true;
    }
    case '$': {
      if (!needs(2)) return false;
      std::int64_t at = leftMargin_ + word(1) * 12;  // 1/60 inch
      // A target at or past the right margin is ignored, not pulled back to it.
      if (at < rightMargin_) x_ = static_cast<std::int32_t>(at);
      return true;
    }
    case '\\': {
      if (!needs(2)) return false;
      // The distance is signed 16-bit: 0xFA 0xFF is 65530, read as -6, which moves 36 units to the
      // left on a 9-pin printer.
      auto step = static_cast<std::int16_t>(static_cast<std::uint16_t>(word(1)));
      std::int64_t at = x_ + std::int64_t{step} * (options_.escp2 ? 4 : 6);
      if (at >= leftMargin_ && at < rightMargin_) x_ = static_cast<std::int32_t>(at);
      return true;
    }
    case 'D': {
      if (!listDone(2, 32)) return false;
      tabStops_.clear();
      std::int64_t before = 0;
      // Stops are stored as distances from the left margin at the present pitch. The loop leaves
      // out the byte that closed the list, and a list of just NUL clears the stops.
      for (std::size_t k = 2; k < have; ++k) {
        if (c[k] == 0 || c[k] <= before) break;
        before = c[k];
        tabStops_.push_back(static_cast<std::int32_t>(c[k]) * cellPitch());
      }
      return true;
    }
    case 'B':
      if (!listDone(2, 16)) return false;
      noteUndrawn("ESC B");
      return true;
    case 'b':
      // One byte stands before the list, so its values start at index 3.
      if (!needs(1) || !listDone(3, 16)) return false;
      noteUndrawn("ESC b");
      return true;
    case 'K':
    case 'L':
    case 'Y':
    case 'Z':
      if (!needs(2)) return false;
      noteUndrawn(sequenceName(letter));
      skipPayload(static_cast<std::size_t>(word(1)));
      return true;
    case '*': {
      if (!needs(3)) return false;
      std::int64_t mode = param(1);
      // Bytes per column depend on the mode: mode 39 with 2 columns has 2 * 3 = 6 bytes to skip.
      std::int64_t perColumn = mode >= 64 ? 6 : mode >= 32 ? 3 : 1;
      noteUndrawn("ESC *");
      skipPayload(static_cast<std::size_t>(word(2) * perColumn));
      return true;
    }
    case '^':
      if (!needs(3)) return false;
      noteUndrawn("ESC ^");
      skipPayload(static_cast<std::size_t>(word(2) * 2));
      return true;
    case '.': {
      if (!needs(6)) return false;
      std::int64_t rows = param(4);
      // Each row is padded to whole bytes: 9 dots take 2 bytes, so 2 rows take 4.
      std::int64_t bytes = rows * ((word(5) + 7) / 8);
      noteUndrawn("ESC .");
      if (param(1) == 1) {
        // The size is known only after decoding, so feed() follows the counts instead of skipping
        // a fixed number of bytes. With a size of 0 no count byte is expected.
        rasterActive_ = bytes > 0;
        rasterLeft_ = bytes;
        rasterPass_ = 0;
      } else {
        skipPayload(static_cast<std::size_t>(bytes));
      }
      return true;
    }
    case '(': {
      if (!needs(3)) return false;
      std::string name = std::string("ESC (") + static_cast<char>(c[2]);
      const std::string known = "CcVvUGi^t-BK";
      if (known.find(static_cast<char>(c[2])) != std::string::npos) {
        noteUndrawn(name);
      } else {
        noteUnknown(name);
      }
      // Unknown sequences of this form carry their length too, so their data is skipped and not
      // printed.
      skipPayload(static_cast<std::size_t>(word(2)));
      return true;
    }
    case '&': {
      if (!needs(3)) return false;
      // First and last code are both included, so A to A is one character; a reversed range gives
      // none.
      std::int64_t chars = std::max<std::int64_t>(0, param(3) - param(2) + 1);
      noteUndrawn("ESC &");
      if (options_.escp2) {
        userCharsLeft_ = chars;
      } else {
        skipPayload(static_cast<std::size_t>(chars * 12));
      }
      return true;
    }
    case ':':
      if (!needs(3)) return false;
      noteUndrawn("ESC :");
      return true;
    case 'e':
    case 'f':
    case '?':
    case 'c':
      if (!needs(2)) return false;
      noteUndrawn(sequenceName(letter));
      return true;
    case 'X':
      if (!needs(3)) return false;
      noteUndrawn("ESC X");
      return true;
    case 'p':
    case 'w':
    case 'a':
    case 'R':
    case '%':
    case 'I':
    case 'm':
    case '/':
    case 'h':
      if (!needs(1)) return false;
      noteUndrawn(sequenceName(letter));
      return true;
    default:
      // No parameters are assumed, so the bytes that follow are read as ordinary input.
      noteUnknown(sequenceName(letter));
      return true;
  }
}

void EscpInterpreter::carriageReturn() {
  // CR prints the line: CAN cannot take it back after this.
  commitLine();
  x_ = leftMargin_;
  doubleWidthLine_ = false;
}

void EscpInterpreter::lineFeed() {
  carriageReturn();
  moveDown(lineSpacing_);
}

void EscpInterpreter::moveDown(std::int64_t units) {
  commitLine();
  y_ += units;
  // With a form of 1080 units and a skip of 360, the fourth line feed of 180 reaches 720 and jumps
  // to 1080. The loop below then makes that the new top of form.
  if (skipOverPerforation_ > 0 && y_ >= formTop_ + formLength_ - skipOverPerforation_ &&
      y_ < formTop_ + formLength_) {
    y_ = formTop_ + formLength_;
  }
  while (y_ >= formTop_ + formLength_) formTop_ += formLength_;
  deliverPassedSheets();
}

void EscpInterpreter::formFeed() {
  commitLine();
  carriageReturn();
  // Even at the top of a form this goes on by a whole form. With forms of 5940 units, the second
  // form feed on letter paper reaches 11880, the top of the next sheet.
  formTop_ += formLength_;
  y_ = formTop_;
  deliverPassedSheets();
}

void EscpInterpreter::commitLine() {
  for (GlyphRun& run : line_) {
    run.y = 0;
    placeRun(run);
  }
  line_.clear();
}

// The index counts sheets from 0 on the whole paper and must not be below firstOpen_. Sheets
// missing in between are added blank, so that numbers stay consecutive.
Sheet& EscpInterpreter::openSheet(std::int64_t index) {
  while (static_cast<std::int64_t>(open_.size()) <= index - firstOpen_) {
    Sheet sheet;
    sheet.number = firstOpen_ + static_cast<std::int64_t>(open_.size()) + 1;
    open_.push_back(std::move(sheet));
  }
  return open_[static_cast<std::size_t>(index - firstOpen_)];
}

void EscpInterpreter::placeRun(const GlyphRun& run) {
  // Whether a blank-only run is drawn at all depends on underlining; drop the rest here.
  if (!(run.style & styleUnderline) && run.codes.find_first_not_of(' ') == std::string::npos) {
    return;
  }
  std::int64_t index = y_ / paperLength_;
  std::int64_t top = index * paperLength_;
  // Subscript counts with the full height because it stands in the lower part of the cell. At
  // 11790 on letter paper a superscript run ends at 11880, right at the cut, and stays on one
  // sheet; a normal one ends at 11925 and goes on both.
  std::int64_t height = (run.style & styleSuperscript) ? scriptCellHeight : normalCellHeight;
  Sheet& sheet = openSheet(index);
  sheet.runs.push_back(run);
  sheet.runs.back().y = static_cast<std::int32_t>(y_ - top);
  if (y_ + height > top + paperLength_) {
    // It reaches over the cut: the next sheet shows the rest of it.
    Sheet& next = openSheet(index + 1);
    next.runs.push_back(run);
    next.runs.back().y = static_cast<std::int32_t>(y_ - top - paperLength_);
  }
}

// Hands the first open sheet to the sink (a blank one when nothing was drawn on it).
void EscpInterpreter::deliverFirstOpenSheet() {
  if (open_.empty()) {
    Sheet blank;
    blank.number = firstOpen_ + 1;
    sink_.takeSheet(blank);
  } else {
    sink_.takeSheet(open_.front());
    open_.pop_front();
  }
  ++sheetsDelivered_;
  // Moves together with the removal from open_, so the front of the queue remains sheet
  // firstOpen_.
  ++firstOpen_;
}

// A sheet is finished once the head stands at or below its lower edge, as ESC j cannot return to
// it afterwards.
void EscpInterpreter::deliverPassedSheets() {
  while (y_ >= (firstOpen_ + 1) * paperLength_) deliverFirstOpenSheet();
}

// Must run while command_ still holds the sequence. The full size is kept beside the countdown so
// that noteCutShort() can say how much came.
void EscpInterpreter::skipPayload(std::size_t bytes) {
  payloadLeft_ = bytes;
  payloadSize_ = bytes;
  if (bytes > 0) payloadOf_ = commandName();
}

std::string EscpInterpreter::commandName() const {
  if (command_.size() < 2) return "ESC";
  if (command_[1] == '(' && command_.size() >= 3) {
    return std::string("ESC (") + static_cast<char>(command_[2]);
  }
  return sequenceName(command_[1]);
}

void EscpInterpreter::noteCutShort() {
  auto count = [](std::size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  // The tests follow the order of feed(), so the innermost unfinished part is reported. If 2 of 4
  // bytes of ESC K came, the text ends in "2 of its 4 bytes came".
  if (payloadLeft_ > 0) {
    cutShort_ = "it ends inside the data of " + payloadOf_ + ": " +
                std::to_string(payloadSize_ - payloadLeft_) + " of its " +
                count(payloadSize_, "byte") + " came";
  } else if (rasterActive_) {
    cutShort_ = "it ends inside the compressed data of ESC .";
  } else if (userCharsLeft_ > 0) {
    cutShort_ =
        "it ends inside ESC &: " + count(static_cast<std::size_t>(userCharsLeft_), "character") +
        " still to be defined";
  } else if (command_.size() == 1) {
    cutShort_ = "it ends in a lone ESC";
  } else if (!command_.empty()) {
    cutShort_ =
        "it ends inside " + commandName() + ": " + count(command_.size(), "byte") + " of it came";
  }
}

void EscpInterpreter::finish() {
  commitLine();
  // Has to come before command_ is cleared, since it reads the unfinished sequence from there.
  noteCutShort();
  command_.clear();
  std::int64_t last = -1;
  for (std::size_t k = 0; k < open_.size(); ++k) {
    if (!open_[k].runs.empty()) last = firstOpen_ + static_cast<std::int64_t>(k);
  }
  std::int64_t current = y_ / paperLength_;
  // Moving into a sheet is enough to keep it, even if it is blank. After a form feed to its very
  // top y_ equals that top, and the sheet is left out unless something was drawn on it.
  if (y_ > current * paperLength_) last = std::max(last, current);
  if (sheetsDelivered_ == 0) last = std::max(last, firstOpen_);
  while (firstOpen_ <= last) deliverFirstOpenSheet();
}

}  // namespace lptview
