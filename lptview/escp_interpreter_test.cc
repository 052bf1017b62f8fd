#include "lptview/escp_interpreter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace lptview {
namespace {

using namespace std::string_literals;

struct Glyph {
  std::int64_t sheet;
  std::int32_t x;
  std::int32_t y;
  char code;
  std::uint8_t style;
  std::int32_t advance;
  bool operator==(const Glyph&) const = default;
};

class Collector : public SheetSink {
 public:
  void takeSheet(const Sheet& sheet) override { sheets.push_back(sheet); }
  std::vector<Sheet> sheets;

  // Every printed character, blanks left out.
  std::vector<Glyph> glyphs() const {
    std::vector<Glyph> all;
    for (const Sheet& s : sheets) {
      for (const GlyphRun& r : s.runs) {
        for (std::size_t i = 0; i < r.codes.size(); ++i) {
          if (r.codes[i] == ' ') continue;
          all.push_back({s.number, r.x + static_cast<std::int32_t>(i) * r.advance, r.y, r.codes[i],
                         r.style, r.advance});
        }
      }
    }
    return all;
  }
  std::vector<Glyph> glyphsOf(char code) const {
    std::vector<Glyph> found;
    for (const Glyph& g : glyphs()) {
      if (g.code == code) found.push_back(g);
    }
    return found;
  }
};

std::string esc(const std::string& rest) {
  return "\x1b"s + rest;
}

Collector print(const std::string& bytes, PrinterOptions options = {}) {
  Collector sink;
  EscpInterpreter printer(options, sink);
  printer.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  printer.finish();
  return sink;
}

// QUADRIX's set-up: 33-line forms, condensed elite, superscript, 6/72 inch lines, CR LF LF.
const std::string quadrixSetup =
    esc("C!") + "\x0f"s + esc("M") + esc("S0") + esc("A\x06") + "\r\n\n";

TEST(EscpPitch, CombinedModesGiveTheirWidthWhateverTheOrder) {
  struct Case {
    std::string prefix;
    std::int32_t advance;
  } cases[] = {
      {"", 72},                                 // 10 cpi
      {esc("M"), 60},                           // 12 cpi
      {esc("g"), 48},                           // 15 cpi
      {"\x0f", 42},                             // condensed pica, 17.14 cpi
      {"\x0f"s + esc("M"), 36},                 // condensed elite, 20 cpi
      {esc("M") + "\x0f", 36},                  // the same in the other order
      {esc("\x0f") + esc("M"), 36},             // ESC SI is SI
      {esc("g") + "\x0f", 48},                  // no condensed form of 15 cpi
      {"\x0f\x12", 72},                         // DC2 ends condensed
      {esc("M") + esc("P"), 72},                // back to pica
      {esc("W1"), 144},                         // double width
      {"\x0f"s + esc("M") + esc("W\x01"), 72},  // double-width condensed elite
      {esc("!\x01"), 60},                       // master select: elite
      {esc("!\x05"), 36},                       // elite and condensed
      {esc("!\x24"), 84},                       // condensed, double width
      {esc(" \x02"), 84},                       // two 1/120 inch of extra space
      {"\x0e", 144},                            // SO: double width for the line
      {"\x0e\x14", 72},                         // DC4 ends it
  };
  for (const Case& c : cases) {
    Collector sink = print(c.prefix + "AB");
    std::vector<Glyph> g = sink.glyphs();
    ASSERT_EQ(g.size(), 2u) << testing::PrintToString(c.prefix);
    EXPECT_EQ(g[0].x, 0) << testing::PrintToString(c.prefix);
    EXPECT_EQ(g[1].x, c.advance) << testing::PrintToString(c.prefix);
  }
}

TEST(EscpPitch, OneLineDoubleWidthEndsWithTheLine) {
  Collector sink = print(
      "\x0e"
      "A\r\nB");
  std::vector<Glyph> g = sink.glyphs();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].advance, 144);
  EXPECT_EQ(g[1].advance, 72);
}

TEST(EscpColumns, SeparatorOfAFourUpLineStandsInOneColumn) {
  std::string stream = quadrixSetup;
  const char* lefts[] = {
      "", "x", "int main(void)",
      "a line of exactly seventy-nine characters.................................."};
  for (const char* left : lefts) {
    std::string line = left;
    line.resize(79, ' ');
    stream += line + "| right page text\r\n";
  }
  Collector sink = print(stream);
  std::vector<Glyph> bars = sink.glyphsOf('|');
  ASSERT_EQ(bars.size(), 4u);
  for (const Glyph& bar : bars) EXPECT_EQ(bar.x, 79 * 36);
  // Each line 1/12 inch below the one before, the first two lines below the top of form.
  for (std::size_t i = 0; i < bars.size(); ++i) {
    EXPECT_EQ(bars[i].y, static_cast<std::int32_t>(180 + 90 * i));
    EXPECT_EQ(bars[i].style, styleSuperscript);
  }
}

TEST(EscpColumns, LineLongerThanTheRightMarginGoesOnTheNextLine) {
  // 160 columns of condensed elite fill the 8-inch line exactly; the 161st wraps.
  std::string line(160, 'a');
  line += "b";
  Collector sink = print("\x0f"s + esc("M") + line);
  std::vector<Glyph> g = sink.glyphs();
  ASSERT_EQ(g.size(), 161u);
  EXPECT_EQ(g[159].x, 159 * 36);
  EXPECT_EQ(g[159].y, 0);
  EXPECT_EQ(g[160].x, 0);
  EXPECT_EQ(g[160].y, 180);
}

TEST(EscpColumns, BackspaceTabsMarginsAndAbsolutePositions) {
  struct Case {
    std::string bytes;
    std::int32_t xOfZ;
  } cases[] = {
      {"ab\bZ", 72},                // BS steps back one character
      {"\bZ", 0},                   // but not past the left margin
      {"a\tZ", 8 * 72},             // default stops every 8 pica columns
      {esc("M") + "a\tZ", 8 * 72},  // which stay put when the pitch changes
      {esc("D\x03\x05") + std::string(1, '\0') + "\t\tZ", 5 * 72},  // ESC D sets stops
      {esc("l\x04") + "Z", 4 * 72},                                 // left margin in columns
      {esc("l\x04") + "abc\rZ", 4 * 72},                            // CR returns to it
      {esc("$\x0a") + std::string(1, '\0') + "Z", 10 * 12},         // ESC $ in 1/60 inch
      {"abc"s + esc("\\\xfa\xff") + "Z", 3 * 72 - 6 * 6},           // ESC \ back 6/120 inch
      {"abc\x18Z", 0},                                              // CAN drops the unprinted line
  };
  for (const Case& c : cases) {
    std::vector<Glyph> z = print(c.bytes).glyphsOf('Z');
    ASSERT_EQ(z.size(), 1u) << testing::PrintToString(c.bytes);
    EXPECT_EQ(z[0].x, c.xOfZ) << testing::PrintToString(c.bytes);
  }
  EXPECT_TRUE(print("abc\x18Z").glyphsOf('a').empty());
  EXPECT_EQ(print("abc\r\x18Z").glyphsOf('a').size(), 1u) << "CR has printed the line";
}

TEST(EscpVertical, LineSpacingCommands) {
  struct Case {
    std::string set;
    std::int32_t spacing;
    bool escp2 = false;
  } cases[] = {
      {"", 180},                       // 1/6 inch
      {esc("0"), 135},                 // 1/8
      {esc("1"), 105},                 // 7/72
      {esc("A\x06"), 90},              // 6/72
      {esc("A\x06"), 108, true},       // 6/60 on ESC/P2
      {esc("3\x18"), 120},             // 24/216
      {esc("3\x18"), 144, true},       // 24/180
      {esc("+\x3c"), 180},             // 60/360
      {esc("A\x06") + esc("2"), 180},  // ESC 2 back to 1/6
  };
  for (const Case& c : cases) {
    PrinterOptions options;
    options.escp2 = c.escp2;
    std::vector<Glyph> z = print(c.set + "\nZ\nZ", options).glyphsOf('Z');
    ASSERT_EQ(z.size(), 2u);
    EXPECT_EQ(z[0].y, c.spacing) << testing::PrintToString(c.set);
    EXPECT_EQ(z[1].y - z[0].y, c.spacing) << testing::PrintToString(c.set);
    EXPECT_EQ(z[0].x, 0) << "LF returns the carriage";
  }
  std::vector<Glyph> j = print("a"s + esc("J\x36") + "Z").glyphsOf('Z');
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].y, 54 * 5);  // ESC J: 54/216 inch, the carriage stays
  EXPECT_EQ(j[0].x, 72);
}

TEST(EscpForms, TwoThirtyThreeLineFormsMakeOneSheet) {
  // The form is 33 lines of 1/6 inch, though the lines printed on it are 1/12 inch.
  std::string row = "heading\r\n\r\n";
  for (int i = 0; i < 60; ++i) row += "text\r\n";
  Collector sink = print(quadrixSetup + row + "\f"s + row + "\f"s + row + "\f\f"s + esc("@"));
  ASSERT_EQ(sink.sheets.size(), 2u);
  std::vector<Glyph> h = sink.glyphsOf('h');
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].sheet, 1);
  EXPECT_EQ(h[0].y, 180);
  EXPECT_EQ(h[1].sheet, 1);
  EXPECT_EQ(h[1].y, 5940);  // 5.5 inches: the middle of the sheet
  EXPECT_EQ(h[2].sheet, 2);
  EXPECT_EQ(h[2].y, 0);
  std::vector<Glyph> t = sink.glyphsOf('t');
  EXPECT_EQ(t.back().y, 61 * 90) << "62 lines of 1/12 inch on the last form";
}

TEST(EscpForms, FormLengthCountsTheSpacingInForceWhenSet) {
  // 33 lines at 1/12 inch are 2.75 inches; a later ESC 2 does not change that.
  Collector sink = print(esc("A\x06") + esc("C!") + esc("2") + "\fZ");
  std::vector<Glyph> z = sink.glyphsOf('Z');
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(z[0].y, 2970);
  // ESC C NUL n counts inches, and the line where it arrives is the new top of form.
  z = print("\n"s + esc("C") + std::string(1, '\0') + "\x02\fZ").glyphsOf('Z');
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(z[0].y, 180 + 2160);
}

TEST(EscpForms, InitialisingMakesTheHeadsLineTheTopOfAFormOfThePapersLength) {
  // 6-line forms from the third line; ESC @ on the sixth: the next form starts a paper length
  // below the sixth line, on the second sheet, not six lines below the third.
  Collector sink = print("\n\n"s + esc("C\x06") + "\n\n\n" + esc("@") + "\fZ");
  std::vector<Glyph> z = sink.glyphsOf('Z');
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(z[0].sheet, 2);
  EXPECT_EQ(z[0].y, 5 * 180);
}

TEST(EscpForms, SkipOverPerforationJumpsToTheNextForm) {
  // 6-line forms with a 2-line skip: the fourth line feed reaches the skip and lands on the
  // next top of form.
  Collector sink = print(esc("C\x06") + esc("N\x02") + "\n\n\n\nZ");
  std::vector<Glyph> z = sink.glyphsOf('Z');
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(z[0].y, 6 * 180);
}

TEST(EscpSheets, BlankSheetsBetweenAreKeptTheEmptyOneAtTheEndIsNot) {
  EXPECT_EQ(print("a\f\f\fb\f").sheets.size(), 4u);
  Collector sink = print("a\f\f\fb\f");
  EXPECT_TRUE(sink.sheets[1].runs.empty());
  EXPECT_EQ(sink.sheets[3].number, 4);
  EXPECT_EQ(print("").sheets.size(), 1u) << "a stream that prints nothing gives a blank sheet";
  EXPECT_EQ(print("a\f\n").sheets.size(), 2u) << "the paper moved into the second sheet";
}

TEST(EscpSheets, RunOverTheCutShowsOnBothSheets) {
  // On 12-inch forms nothing stops a line at the 11-inch cut: one whose cell begins 100/1080
  // inch above it is drawn on both sheets.
  std::string bytes = esc("C") + std::string(1, '\0') + "\x0c";  // 12-inch forms
  for (int i = 0; i < 65; ++i) bytes += "\n";
  bytes += esc("J\x10") + "Z";  // 16/216 inch further: top at 11880 - 100
  Collector sink = print(bytes);
  std::vector<Glyph> z = sink.glyphsOf('Z');
  ASSERT_EQ(z.size(), 2u);
  EXPECT_EQ(z[0].sheet, 1);
  EXPECT_EQ(z[0].y, 65 * 180 + 80);
  EXPECT_EQ(z[1].sheet, 2);
  EXPECT_EQ(z[1].y, 65 * 180 + 80 - 11880);
}

TEST(EscpSheets, A4PaperIsCutLater) {
  PrinterOptions a4;
  a4.paper = a4Paper;
  std::string lines;
  for (int i = 0; i < 67; ++i) lines += "\n";
  EXPECT_EQ(print(lines + "Z", a4).sheets.size(), 1u);  // 67/6 inch < 11.69
  EXPECT_EQ(print(lines + "Z").sheets.size(), 2u);
}

TEST(EscpStyles, AttributesOnAndOff) {
  struct Case {
    std::string on;
    std::string off;
    std::uint8_t style;
  } cases[] = {
      {esc("S0"), esc("T"), styleSuperscript},
      {esc("S\x01"), esc("T"), styleSubscript},
      {esc("E"), esc("F"), styleBold},
      {esc("G"), esc("H"), styleBold},
      {esc("4"), esc("5"), styleItalic},
      {esc("-1"), esc("-\0"s), styleUnderline},
      {esc("!\x80"), esc("!\0"s), styleUnderline},
  };
  for (const Case& c : cases) {
    std::vector<Glyph> g = print(c.on + "A"s + c.off + "B").glyphs();
    ASSERT_EQ(g.size(), 2u) << testing::PrintToString(c.on);
    EXPECT_EQ(g[0].style, c.style) << testing::PrintToString(c.on);
    EXPECT_EQ(g[1].style, 0) << testing::PrintToString(c.off);
  }
  std::vector<Glyph> reset = print(esc("E") + esc("S0") + "\x0f"s + esc("@") + "A").glyphs();
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_EQ(reset[0].style, 0);
  EXPECT_EQ(reset[0].advance, 72);
}

TEST(EscpStyles, CharacterTables) {
  // The PC-437 table prints the upper half; the italic one prints italic ASCII there and
  // takes 0x80 to 0x9F as control codes.
  std::vector<Glyph> pc = print("\xc4\x8a").glyphs();
  ASSERT_EQ(pc.size(), 2u);
  EXPECT_EQ(static_cast<std::uint8_t>(pc[0].code), 0xC4);
  std::vector<Glyph> it = print(esc("t") + std::string(1, '\0') +
                                "\xc1\x8a"
                                "B")
                              .glyphs();
  ASSERT_EQ(it.size(), 2u);
  EXPECT_EQ(it[0].code, 'A');
  EXPECT_EQ(it[0].style, styleItalic);
  EXPECT_EQ(it[1].y, 180) << "0x8A is a line feed there";
}

TEST(EscpSkipping, PayloadsAreSkippedByTheirCountsAndNamed) {
  struct Case {
    std::string sequence;
    std::string name;
    bool known;
  } cases[] = {
      {esc("K\x03") + std::string(1, '\0') + "XXX", "ESC K", true},
      {esc("*\x01\x02") + std::string(1, '\0') + "XX", "ESC *", true},
      {esc("*\x27\x02") + std::string(1, '\0') + "XXXXXX", "ESC *", true},  // 24-pin: 3 a column
      {esc("^\0\x02"s) + std::string(1, '\0') + "XXXX", "ESC ^", true},
      {esc("(t\x03") + std::string(1, '\0') + "XXX", "ESC (t", true},
      {esc("(z\x02") + std::string(1, '\0') + "XX", "ESC (z", false},
      {esc(".\0\x0a\x0a\x02\x09"s) + std::string(1, '\0') + "XXXX", "ESC .", true},
      // Run-length coded: 3 literal bytes, then one byte repeated 5 times: 8 bytes, 2 rows of 4.
      {esc(".\x01\x0a\x0a\x02\x20") + std::string(1, '\0') + "\x02XXX\xfcX", "ESC .", true},
      {esc("&") + std::string(1, '\0') + "AA"s + std::string(12, 'X'), "ESC &", true},
      {esc("B\x05\x0a") + std::string(1, '\0'), "ESC B", true},
      {esc("w\x01"), "ESC w", true},
      {esc("z"), "ESC z", false},
      {esc("\x91"), "ESC 0x91", false},
  };
  for (const Case& c : cases) {
    Collector sink;
    EscpInterpreter printer({}, sink);
    std::string bytes = "a"s + c.sequence + "b";
    printer.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    printer.finish();
    std::string printed;
    for (const Glyph& g : sink.glyphs()) printed += g.code;
    EXPECT_EQ(printed, "ab") << c.name;
    const auto& counts = c.known ? printer.undrawnSequences() : printer.unknownSequences();
    auto found = counts.find(c.name);
    ASSERT_NE(found, counts.end()) << c.name;
    EXPECT_EQ(found->second, 1) << c.name;
  }
}

TEST(EscpSkipping, HarmlessModeSwitchesAreNotReported) {
  Collector sink;
  EscpInterpreter printer({}, sink);
  std::string bytes = esc("x\x01") + esc("k\x01") + esc("U\x01") + "a";
  printer.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  printer.finish();
  EXPECT_TRUE(printer.undrawnSequences().empty());
  EXPECT_TRUE(printer.unknownSequences().empty());
  EXPECT_EQ(sink.glyphs().size(), 1u);
}

TEST(EscpStreaming, PiecesOfAnySizeGiveTheSameSheets) {
  std::string stream = quadrixSetup + "heading ---\r\n\r\n"s + esc("K\x04") + std::string(1, '\0') +
                       "\x1b@\r\n"s + esc("C") + std::string(1, '\0') + "\x03"s + "text\t|\r\n" +
                       esc(".\x01\x0a\x0a\x01\x10") + std::string(1, '\0') + "\x01ZZ" +
                       "more\f\fnext sheet"s + esc("@");
  std::vector<Glyph> whole = print(stream).glyphs();
  ASSERT_FALSE(whole.empty());
  std::mt19937 random(7);
  for (int trial = 0; trial < 50; ++trial) {
    Collector sink;
    EscpInterpreter printer({}, sink);
    std::size_t at = 0;
    while (at < stream.size()) {
      std::size_t n = std::min<std::size_t>(1 + random() % 5, stream.size() - at);
      printer.feed(reinterpret_cast<const std::uint8_t*>(stream.data() + at), n);
      at += n;
    }
    printer.finish();
    ASSERT_EQ(sink.glyphs(), whole) << "trial " << trial;
  }
}

}  // namespace
}  // namespace lptview
