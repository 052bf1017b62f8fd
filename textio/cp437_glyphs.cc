/*
 * Translates between code page 437 bytes and Unicode in both directions. One table, built on first
 * use from two strings of glyphs, holds each byte's UTF-8 text and code point, and a reverse index
 * for the bytes from 128 up; both lookups read that table.
 */
#include "textio/cp437_glyphs.h"

#include <string_view>

#include "textio/screen_model.h"

namespace textio {

namespace {

// Code page 437, each byte's glyph; 0 and 255 show as blanks.
constexpr const char* lowGlyphs = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
// The first glyph belongs to byte 127, and position alone gives the rest their bytes, so one added
// or removed shifts all that follow.
constexpr const char* highGlyphs =
    "⌂ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ ";

}  // namespace

GlyphTable::GlyphTable() {
  auto fill = [this](const char* glyphs, int first) {
    std::string_view all(glyphs);
    std::size_t i = 0;
    for (int b = first; i < all.size(); ++b) {
      std::size_t length = 1;
      unsigned char lead = static_cast<unsigned char>(all[i]);
      if (lead >= 0xF0) {
        length = 4;
      } else if (lead >= 0xE0) {
        length = 3;
      } else if (lead >= 0xC0) {
        length = 2;
      }
      utf8[b] = std::string(all.substr(i, length));
      // The mask keeps the lead byte's payload: for E2 98 BA it is 0x0F, which leaves 2, and the
      // two following bytes make it 0x263A.
      char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (all[i + k] & 0x3F);
      codePoint[b] = cp;
      i += length;
    }
  };
  fill(lowGlyphs, 0);
  for (int b = 32; b < 127; ++b) {
    utf8[b] = std::string(1, static_cast<char>(b));
    codePoint[b] = static_cast<char32_t>(b);
  }
  fill(highGlyphs, 127);
  // Shown as a blank, as the terminal's own blank; the character is the no-break space.
  codePoint[0xFF] = U'\u00A0';
  // Runs last, so that 255 is entered under the no-break space and not under the blank, which
  // belongs to 32.
  for (int b = 0x80; b < 0x100; ++b) {
    if (codePoint[b] < highLimit) highByte[codePoint[b]] = static_cast<unsigned char>(b);
  }
}

const GlyphTable& glyphTable() {
  static const GlyphTable table;
  return table;
}

std::string_view cp437Glyph(unsigned char byte) {
  return glyphTable().utf8[byte];
}

// Gives -1 where no byte shows the character. Control codes such as 10 get -1 too, since bytes 1
// to 31 are found by their glyphs.
int cp437Byte(char32_t codePoint) {
  if (codePoint >= 32 && codePoint < 127) return static_cast<int>(codePoint);
  const GlyphTable& table = glyphTable();
  if (codePoint < GlyphTable::highLimit && table.highByte[codePoint] != 0) {
    return table.highByte[codePoint];
  }
  const auto& points = table.codePoint;
  for (int b = 1; b < 32; ++b) {
    if (points[b] == codePoint) return b;
  }
  return points[127] == codePoint ? 127 : -1;
}

}  // namespace textio
