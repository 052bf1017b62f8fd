#include "lptview/escp_interpreter.h"

#include <algorithm>
#include <cmath>

namespace lptview {

namespace {

constexpr std::uint8_t ESC = 0x1B;

// The height of a character cell, 1/1080 inch: nine dots of 1/72 inch; super- and subscript
// characters are two thirds of it, in the upper or the lower part.
constexpr std::int64_t normalCellHeight = 135;
constexpr std::int64_t scriptCellHeight = 90;

constexpr std::int32_t defaultTabEvery = 8 * 72;  // eight pica columns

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
