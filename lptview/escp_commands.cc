// The escape sequences: for each byte after ESC, how many bytes it takes and what it does.
#include <algorithm>
#include <array>
#include <cstdio>

#include "lptview/escp_interpreter.h"

namespace lptview {

namespace {

// A space would be invisible in a message, so it is written in hexadecimal like the control bytes:
// ESC 0x20.
std::string sequenceName(std::uint8_t c) {
  char name[16];
  if (c > 0x20 && c < 0x7F) {
    std::snprintf(name, sizeof name, "ESC %c", c);
  } else {
    std::snprintf(name, sizeof name, "ESC 0x%02X", c);
  }
  return name;
}

// The bytes of a sequence from ESC on; parameter 1 is the byte after the command's own.
struct Sequence {
  // A reference to the interpreter's own buffer, not a copy: it must not outlive the call that
  // made it.
  const std::vector<std::uint8_t>& bytes;

  std::int64_t param(std::size_t k) const { return static_cast<std::int64_t>(bytes[1 + k]); }
  // Low byte first: the bytes 0x2C 0x01 give 44 + 256 * 1 = 300.
  std::int64_t word(std::size_t k) const { return param(k) + 256 * param(k + 1); }
  std::uint8_t letter() const { return bytes[1]; }
};

// Tab lists end with NUL, with a value not above the one before, or when full.
bool listDone(const Sequence& s, std::size_t first, std::size_t maxValues) {
  // Compares only the last two bytes, so it has to be asked after each byte that arrives. first is
  // the index of the first value. With 8 16 24 0 the NUL ends the list; with 8 16 5 the 5 ends it
  // and is consumed too.
  std::size_t have = s.bytes.size();
  if (have <= first) return false;
  std::size_t values = have - first;
  std::uint8_t last = s.bytes[have - 1];
  if (last == 0) return true;
  if (values >= 2 && last <= s.bytes[have - 2]) return true;
  return values >= maxValues + 1;
}

}  // namespace

// One table entry for each possible byte after ESC, so command() finds the action by index. Being
// nested, the entries' functions may use the interpreter's private members.
struct EscpInterpreter::Commands {
  using Run = void (*)(EscpInterpreter&, const Sequence&);
  // Whether a sequence of variable length has all its bytes.
  using Complete = bool (*)(const Sequence&);

  struct Entry {
    std::uint8_t params = 0;  // bytes after the command's own, when `complete` is null
    Run run = nullptr;
    Complete complete = nullptr;
  };
  using Table = std::array<Entry, 256>;

  static const Table& table() {
    static const Table commands = make();
    return commands;
  }

  // params leaves out ESC and the letter. The cast keeps the index from going negative for a char
  // above 0x7F.
  static void fixed(Table& t, std::string_view letters, std::uint8_t params, Run run) {
    for (char c : letters) t[static_cast<std::uint8_t>(c)] = {params, run, nullptr};
  }
  static void variable(Table& t, std::uint8_t letter, Complete complete, Run run) {
    t[letter] = {0, run, complete};
  }

  static void undrawn(EscpInterpreter& p, const Sequence& s) {
    p.noteUndrawn(sequenceName(s.letter()));
  }
  // The count must not be negative, since the cast would make it huge; callers build it from
  // unsigned bytes or clamp it at 0.
  static void skipSized(EscpInterpreter& p, std::int64_t bytes) {
    p.skipPayload(static_cast<std::size_t>(bytes));
  }

  // Every byte starts as an unknown command without parameters, then the groups overwrite the ones
  // they know. No letter is set by two groups, so their order does not matter.
  static Table make() {
    Table t;
    t.fill({0,
            [](EscpInterpreter& p, const Sequence& s) { p.noteUnknown(sequenceName(s.letter())); },
            nullptr});
    addHarmless(t);
    addSettings(t);
    addVertical(t);
    addHorizontal(t);
    addStyles(t);
    addUndrawn(t);
    return t;
  }

  // Sequences that change nothing a preview shows: print quality, typeface, speed, direction,
  // paper sensors, the eighth bit.
  static void addHarmless(Table& t) {
    // These still need entries: their parameter byte has to be consumed, and they would otherwise
    // be noted as unknown.
    Run none = [](EscpInterpreter&, const Sequence&) {};
    fixed(t, "<89#=>67", 0, none);
    fixed(t, "xkqrUis\x19", 1, none);
  }

  static void addSettings(Table& t) {
    fixed(t, "@", 0, [](EscpInterpreter& p, const Sequence&) {
      // The line is committed while its settings still stand, before reset replaces them.
      p.commitLine();
      p.reset();
    });
    fixed(t, "t", 1, [](EscpInterpreter& p, const Sequence& s) {
      p.italicTable_ = (s.param(1) == 0 || s.param(1) == '0');
    });
  }

  static void addVertical(Table& t) {
    // Two forms: ESC C n counts lines and is whole at three bytes; ESC C 0 n counts inches and
    // needs a fourth. Lines are converted at the spacing of this moment, so a later change of
    // spacing leaves the form alone. At 1/6 inch, 180 units, 66 lines make 11880 units, or 11
    // inches.
    variable(
        t, 'C',
        [](const Sequence& s) {
          std::size_t have = s.bytes.size();
          return have >= 3 && (s.param(1) != 0 || have >= 4);
        },
        [](EscpInterpreter& p, const Sequence& s) {
          if (s.param(1) == 0) {
            if (s.param(2) > 0) p.formLength_ = s.param(2) * unitsPerInchDown;
          } else {
            p.formLength_ = s.param(1) * p.lineSpacing_;
          }
          // A line spacing of 0 would give a form without length, so the paper's length stands in.
          if (p.formLength_ <= 0) p.formLength_ = p.paperLength_;
          p.formTop_ = p.y_;
          p.skipOverPerforation_ = 0;
        });
    fixed(t, "N", 1, [](EscpInterpreter& p, const Sequence& s) {
      // A skip as long as the form would leave no room to print, so it is ignored.
      if (s.param(1) > 0 && s.param(1) * p.lineSpacing_ < p.formLength_) {
        p.skipOverPerforation_ = s.param(1) * p.lineSpacing_;
      }
    });
    fixed(t, "O", 0, [](EscpInterpreter& p, const Sequence&) { p.skipOverPerforation_ = 0; });
    fixed(t, "0", 0,
          [](EscpInterpreter& p, const Sequence&) { p.lineSpacing_ = unitsPerInchDown / 8; });
    fixed(t, "1", 0,
          [](EscpInterpreter& p, const Sequence&) { p.lineSpacing_ = 7 * unitsPerInchDown / 72; });
    fixed(t, "2", 0,
          [](EscpInterpreter& p, const Sequence&) { p.lineSpacing_ = unitsPerInchDown / 6; });
    // One inch down is 1080 units, so 1/180 inch is 6 and 1/216 inch is 5. ESC 3 30 gives 180
    // units on a 24-pin printer and 150 on the other.
    fixed(t, "3", 1, [](EscpInterpreter& p, const Sequence& s) {
      p.lineSpacing_ = s.param(1) * (p.options_.escp2 ? 6 : 5);
    });
    // 1/60 inch is 18 units and 1/72 inch is 15: ESC A 12 gives 216 or 180.
    fixed(t, "A", 1, [](EscpInterpreter& p, const Sequence& s) {
      p.lineSpacing_ = s.param(1) * (p.options_.escp2 ? 18 : 15);
    });
    fixed(t, "+", 1,
          [](EscpInterpreter& p, const Sequence& s) { p.lineSpacing_ = s.param(1) * 3; });
    fixed(t, "J", 1, [](EscpInterpreter& p, const Sequence& s) {
      p.moveDown(s.param(1) * (p.options_.escp2 ? 6 : 5));
    });
    fixed(t, "j", 1, [](EscpInterpreter& p, const Sequence& s) {
      // Committed before y_ changes, so that the line stays at the height it was set. The move
      // back then stops at the form's top or at the start of sheet firstOpen_, whichever is lower
      // on the paper.
      p.commitLine();
      std::int64_t back = p.y_ - s.param(1) * 5;
      p.y_ = std::max({back, p.formTop_, p.firstOpen_ * p.paperLength_});
    });
  }

  static void addHorizontal(Table& t) {
    fixed(t, "P", 0, [](EscpInterpreter& p, const Sequence&) { p.pitch_ = Pitch::pica; });
    fixed(t, "M", 0, [](EscpInterpreter& p, const Sequence&) { p.pitch_ = Pitch::elite; });
    fixed(t, "g", 0, [](EscpInterpreter& p, const Sequence&) { p.pitch_ = Pitch::fifteen; });
    fixed(t, "\x0F", 0, [](EscpInterpreter& p, const Sequence&) { p.condensed_ = true; });
    fixed(t, "\x0E", 0, [](EscpInterpreter& p, const Sequence&) { p.doubleWidthLine_ = true; });
    // Only the lowest bit counts, so the digits '0' (48) and '1' (49) work like the bytes 0 and 1.
    // ESC S and ESC - read theirs the same way.
    fixed(t, "W", 1,
          [](EscpInterpreter& p, const Sequence& s) { p.doubleWidth_ = (s.param(1) & 1) != 0; });
    fixed(t, " ", 1, [](EscpInterpreter& p, const Sequence& s) {
      p.extraSpace_ = static_cast<std::int32_t>(s.param(1)) * (p.options_.escp2 ? 4 : 6);
    });
    // The column becomes a distance at the current pitch, so later pitch changes do not move the
    // margin. Here and in ESC Q a value that would not keep the left margin below the right one is
    // ignored.
    fixed(t, "l", 1, [](EscpInterpreter& p, const Sequence& s) {
      std::int32_t at = static_cast<std::int32_t>(s.param(1)) * p.cellPitch();
      if (at < p.rightMargin_) {
        p.leftMargin_ = at;
        if (p.x_ < p.leftMargin_) p.x_ = p.leftMargin_;
      }
    });
    fixed(t, "Q", 1, [](EscpInterpreter& p, const Sequence& s) {
      std::int32_t at = static_cast<std::int32_t>(s.param(1)) * p.cellPitch();
      if (at > p.leftMargin_ && at <= printableWidth) p.rightMargin_ = at;
    });
    fixed(t, "$", 2, [](EscpInterpreter& p, const Sequence& s) {
      std::int64_t at = p.leftMargin_ + s.word(1) * 12;  // 1/60 inch
      if (at < p.rightMargin_) p.x_ = static_cast<std::int32_t>(at);
    });
    // The word is a signed 16-bit step: 0xF6 0xFF is 65526, read as -10, which moves 40 units left
    // on a 24-pin printer. A target outside the margins leaves x_ as it was.
    fixed(t, "\\", 2, [](EscpInterpreter& p, const Sequence& s) {
      auto step = static_cast<std::int16_t>(static_cast<std::uint16_t>(s.word(1)));
      std::int64_t at = p.x_ + std::int64_t{step} * (p.options_.escp2 ? 4 : 6);
      if (at >= p.leftMargin_ && at < p.rightMargin_) p.x_ = static_cast<std::int32_t>(at);
    });
    variable(
        t, 'D', [](const Sequence& s) { return listDone(s, 2, 32); },
        [](EscpInterpreter& p, const Sequence& s) {
          // The new list replaces the old one, so ESC D 0 clears all stops. The byte that ended
          // the list by not rising is no stop: 8 16 5 sets columns 8 and 16.
          p.tabStops_.clear();
          std::int64_t before = 0;
          for (std::size_t k = 2; k < s.bytes.size(); ++k) {
            std::uint8_t stop = s.bytes[k];
            if (stop == 0 || stop <= before) break;
            before = stop;
            p.tabStops_.push_back(static_cast<std::int32_t>(stop) * p.cellPitch());
          }
        });
  }

  static void addStyles(Table& t) {
    fixed(t, "S", 1,
          [](EscpInterpreter& p, const Sequence& s) { p.script_ = (s.param(1) & 1) ? 2 : 1; });
    fixed(t, "T", 0, [](EscpInterpreter& p, const Sequence&) { p.script_ = 0; });
    fixed(t, "E", 0, [](EscpInterpreter& p, const Sequence&) { p.bold_ = true; });
    fixed(t, "F", 0, [](EscpInterpreter& p, const Sequence&) { p.bold_ = false; });
    fixed(t, "G", 0, [](EscpInterpreter& p, const Sequence&) { p.doubleStrike_ = true; });
    fixed(t, "H", 0, [](EscpInterpreter& p, const Sequence&) { p.doubleStrike_ = false; });
    fixed(t, "4", 0, [](EscpInterpreter& p, const Sequence&) { p.italic_ = true; });
    fixed(t, "5", 0, [](EscpInterpreter& p, const Sequence&) { p.italic_ = false; });
    fixed(t, "-", 1,
          [](EscpInterpreter& p, const Sequence& s) { p.underline_ = (s.param(1) & 1) != 0; });
    // Sets these styles all at once, so a clear bit turns its style off. 41 is 32 + 8 + 1: double
    // width, bold and elite, with condensed, double strike, italic and underline off.
    fixed(t, "!", 1, [](EscpInterpreter& p, const Sequence& s) {
      std::int64_t n = s.param(1);
      p.pitch_ = (n & 1) ? Pitch::elite : Pitch::pica;
      if (n & 2) p.noteUndrawn("ESC ! proportional");
      p.condensed_ = (n & 4) != 0;
      p.bold_ = (n & 8) != 0;
      p.doubleStrike_ = (n & 16) != 0;
      p.doubleWidth_ = (n & 32) != 0;
      p.italic_ = (n & 64) != 0;
      p.underline_ = (n & 128) != 0;
    });
  }

  // Documented sequences this preview does not draw, skipped by their length.
  static void addUndrawn(Table& t) {
    fixed(t, "efc?", 2, undrawn);
    fixed(t, ":X", 3, undrawn);
    fixed(t, "pwaR%Im/h", 1, undrawn);
    variable(
        t, 'B', [](const Sequence& s) { return listDone(s, 2, 16); }, undrawn);
    // The list starts at index 3 because one other byte stands between the letter and the first
    // value.
    variable(
        t, 'b', [](const Sequence& s) { return listDone(s, 3, 16); }, undrawn);
    fixed(t, "KLYZ", 2, [](EscpInterpreter& p, const Sequence& s) {
      undrawn(p, s);
      skipSized(p, s.word(1));
    });
    // The count is in columns, and the mode tells how many bytes each takes. Mode 33 with 300
    // columns skips 300 * 3 = 900 bytes.
    fixed(t, "*", 3, [](EscpInterpreter& p, const Sequence& s) {
      std::int64_t mode = s.param(1);
      std::int64_t perColumn = mode >= 64 ? 6 : mode >= 32 ? 3 : 1;
      undrawn(p, s);
      skipSized(p, s.word(2) * perColumn);
    });
    fixed(t, "^", 3, [](EscpInterpreter& p, const Sequence& s) {
      undrawn(p, s);
      skipSized(p, s.word(2) * 2);
    });
    fixed(t, ".", 6, [](EscpInterpreter& p, const Sequence& s) {
      // Each row is padded to whole bytes: 24 rows of 1001 dots take 24 * 126 = 3024 bytes.
      std::int64_t bytes = s.param(4) * ((s.word(5) + 7) / 8);
      undrawn(p, s);
      // Mode 1 is run-length compressed, so this size counts the unpacked bytes and cannot be
      // skipped as input. The raster fields carry what is left instead; an empty picture leaves
      // them inactive.
      if (s.param(1) == 1) {
        p.rasterActive_ = bytes > 0;
        p.rasterLeft_ = bytes;
        p.rasterPass_ = 0;
      } else {
        skipSized(p, bytes);
      }
    });
    // The length follows the letter, so even an unknown sequence can be skipped whole; the list
    // only decides which note is made.
    fixed(t, "(", 3, [](EscpInterpreter& p, const Sequence& s) {
      std::string name = std::string("ESC (") + static_cast<char>(s.bytes[2]);
      if (std::string_view("CcVvUGi^t-BK").find(static_cast<char>(s.bytes[2])) !=
          std::string_view::npos) {
        p.noteUndrawn(name);
      } else {
        p.noteUnknown(name);
      }
      skipSized(p, s.word(2));
    });
    fixed(t, "&", 3, [](EscpInterpreter& p, const Sequence& s) {
      // Both ends count: 'A' to 'C' is 3 characters, 36 bytes at 12 each. A last character before
      // the first gives 0. ESC/P2 characters vary in size, so there only their number is kept.
      std::int64_t chars = std::max<std::int64_t>(0, s.param(3) - s.param(2) + 1);
      undrawn(p, s);
      if (p.options_.escp2) {
        p.userCharsLeft_ = chars;
      } else {
        skipSized(p, chars * 12);
      }
    });
  }
};

// Returns false, having changed nothing, while the sequence lacks bytes; the caller can add more
// and ask again. ESC $ has two parameters and runs at four bytes.
bool EscpInterpreter::command() {
  if (command_.size() < 2) return false;
  Sequence sequence{command_};
  const Commands::Entry& entry = Commands::table()[sequence.letter()];
  bool whole = entry.complete ? entry.complete(sequence) : command_.size() >= 2u + entry.params;
  if (!whole) return false;
  entry.run(*this, sequence);
  return true;
}

// Also names a sequence that is still incomplete, so each byte is read only after the size shows
// it is there.
std::string EscpInterpreter::commandName() const {
  if (command_.size() < 2) return "ESC";
  if (command_[1] == '(' && command_.size() >= 3) {
    return std::string("ESC (") + static_cast<char>(command_[2]);
  }
  return sequenceName(command_[1]);
}

}  // namespace lptview
