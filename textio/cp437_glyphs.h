// The code page 437 glyphs, for the frame renderer's inner loop.
#pragma once

#include <array>
#include <string>

namespace textio {

struct GlyphTable {
  std::array<std::string, 256> utf8;
  std::array<char32_t, 256> codePoint{};

  GlyphTable();
};

const GlyphTable& glyphTable();

}  // namespace textio
