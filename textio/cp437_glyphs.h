// The code page 437 glyphs, for the frame renderer's inner loop, and the way back from a code
// point to its byte.
#pragma once

#include <array>
#include <string>

namespace textio {

struct GlyphTable {
  std::array<std::string, 256> utf8;
  std::array<char32_t, 256> codePoint{};
  // By code point, the byte of 80h-FFh with that glyph, or 0; the highest is U+25A0.
  static constexpr char32_t highLimit = 0x25A1;
  std::array<unsigned char, highLimit> highByte{};

  GlyphTable();
};

const GlyphTable& glyphTable();

}  // namespace textio
