// The pieces of the UTF-8 mapping that its steps share: where a mapping has come to, the table
// of what each code point prints as, the mapping on 16- or 8-byte steps that the others fall
// back on, and the steps on 32- and 64-byte vectors where an x86-64 processor has them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "textio/byte_scan.h"
#include "textio/cp437_glyphs.h"

namespace textio::utf8_steps {

// Where a mapping has come to in its text and in its room.
struct Place {
  const unsigned char* in;
  unsigned char* out;
};

unsigned char nearForm(char32_t codePoint);

// What each code point below the highest glyph's prints as, so that one look answers.
struct CharacterTable {
  std::array<unsigned char, GlyphTable::highLimit> byteOf;
  // For the 64-byte steps: U+0080, U+2000, U+2500 and U+2580 and the 127 after each.
  std::array<unsigned char, 512> wide;
  // For the 32-byte steps: U+0080 to U+00FF as eight 16-byte tables, each with the one after it
  // added bit by bit (see latinOf), and for each mask of 8 bytes the places of those it keeps.
  std::array<unsigned char, 128> latinSums;
  std::array<std::uint64_t, 256> kept8;
  CharacterTable();
};

const CharacterTable& characterTable();

// [at, end) mapped on 16- or 8-byte steps, with nothing left for another to do.
Place mapNarrow(Place at, const unsigned char* end, const CharacterTable& table);

#if defined(QP_VECTOR_AVX2)
// As far as its steps go: each leaves fewer than a step's bytes to mapNarrow.
Place mapWide(Place at, const unsigned char* end, const CharacterTable& table);
bool hasWideMapping();
Place mapAvx2(Place at, const unsigned char* end, const CharacterTable& table);
bool hasAvx2Mapping();
#endif

}  // namespace textio::utf8_steps
