#include "textio/utf8_characters.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "textio/utf8_steps.h"

namespace textio {

namespace utf8_steps {

namespace {

// The range of the byte right after lead in a valid sequence: narrower after E0h and F0h (no
// overlong form), EDh (no surrogate) and F4h (nothing past U+10FFFF).
inline void secondByteRange(unsigned char lead, unsigned char& low, unsigned char& high) {
  low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
}

// The code point of the valid sequence at [p, end), and its length; 0 when none starts there
// (no overlong form, surrogate or code point past U+10FFFF).
inline std::size_t decode(const unsigned char* p, const unsigned char* end, char32_t& codePoint) {
  const unsigned char lead = *p;
  // Most characters of a Latin text: two bytes.
  if (lead >= 0xC2 && lead <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
    codePoint = static_cast<char32_t>((lead & 0x1F) << 6 | (p[1] & 0x3F));
    return 2;
  }
  std::size_t length;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  unsigned char low, high;
  secondByteRange(lead, low, high);
  if (static_cast<std::size_t>(end - p) < length) return 0;
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = p[i];
    if (b < low || b > high) return 0;
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (b & 0x3F);
  }
  codePoint = value;
  return length;
}

constexpr std::uint64_t highBits = 0x8080808080808080;

}  // namespace

// The near forms, for a code point code page 437 has no byte of 80h-FFh for.
unsigned char nearForm(char32_t codePoint) {
  switch (codePoint) {
    case U'\u2018':
    case U'\u2019':
    case U'\u201A':
    case U'\u2032':
      return '\'';
    case U'\u201C':
    case U'\u201D':
    case U'\u201E':
    case U'\u2033':
      return '"';
    case U'\u2212':
      return '-';
    case U'\u2026':
      return '.';
    default:
      return codePoint >= U'\u2010' && codePoint <= U'\u2015' ? '-' : '?';
  }
}

CharacterTable::CharacterTable() {
  const GlyphTable& glyphs = glyphTable();
  for (char32_t c = 0; c < GlyphTable::highLimit; ++c) {
    byteOf[c] = glyphs.highByte[c] != 0 ? glyphs.highByte[c] : nearForm(c);
  }
  const char32_t starts[] = {0x80, 0x2000, 0x2500, 0x2580};
  for (std::size_t i = 0; i < latinSums.size(); ++i) {
    latinSums[i] =
        static_cast<unsigned char>(byteOf[0x80 + i] ^ (i + 16 < 128 ? byteOf[0x80 + i + 16] : 0));
  }
  for (unsigned m = 0; m < 256; ++m) {
    std::uint64_t places = 0x8080808080808080;  // a shuffle gives 0 for the rest
    for (unsigned i = 0, n = 0; i < 8; ++i) {
      if ((m >> i & 1) == 0) continue;
      places = (places & ~(0xFFull << 8 * n)) | std::uint64_t{i} << 8 * n;
      ++n;
    }
    kept8[m] = places;
  }
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char32_t c = starts[i / 128] + i % 128;
    wide[i] = c < GlyphTable::highLimit ? byteOf[c] : nearForm(c);
  }
}

const CharacterTable& characterTable() {
  static const CharacterTable table;
  return table;
}

inline unsigned char characterOf(char32_t codePoint, const CharacterTable& table) {
  return codePoint < GlyphTable::highLimit ? table.byteOf[codePoint] : nearForm(codePoint);
}

Place mapNarrow(Place at, const unsigned char* end, const CharacterTable& table) {
  // Locals, which no byte written can alias.
  const unsigned char* p = at.in;
  unsigned char* out = at.out;
  // The sequence at p (a byte of 80h or above there) as its one byte, or the byte as it is.
  auto character = [&] {
    char32_t codePoint = 0;
    const std::size_t length = decode(p, end, codePoint);
    *out++ = length == 0 ? *p : characterOf(codePoint, table);
    p += length == 0 ? 1 : length;
  };
  // A two-byte sequence at p: most characters of a Latin text.
  auto twoBytes = [&] {
    const unsigned lead = p[0], next = p[1];
    if (lead - 0xC2 > 0xDF - 0xC2 || (next & 0xC0) != 0x80) return false;
    *out++ = table.byteOf[(lead & 0x1F) << 6 | (next & 0x3F)];  // below U+0800
    p += 2;
    return true;
  };
#ifdef QP_VECTOR
  // Plain bytes go sixteen at a time, stored whole where they go, where the processor has
  // vectors, else eight: on bench/unix_text.py's listing with every e an é, QUADRIX -u runs 1.21
  // times the instructions of the ASCII listing and takes 1.50 times as long for the job, 1.32
  // and 1.75 for the pre-scan; 1.25 and 1.65, 1.37 and 1.94 with eight at a time.
  const scan::vector::Bytes highByte = scan::vector::splat(0x80);
  while (end - p >= 16) {
    const scan::vector::Bytes v = scan::vector::load(reinterpret_cast<const char*>(p));
    scan::vector::store(reinterpret_cast<char*>(out), v);  // out is no further than p
    const unsigned high = scan::vector::marks(scan::vector::atLeast(v, highByte));
    if (high == 0) {
      out += 16;
      p += 16;
      continue;
    }
    const auto plain = static_cast<unsigned>(std::countr_zero(high));
    out += plain;
    p += plain;
    if (plain < 15 && twoBytes()) continue;
    character();
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      // out is no further into its room than p into the text: the 8 bytes fit.
      std::memcpy(out, &word, 8);
      const std::uint64_t high = word & highBits;
      if (high == 0) {
        out += 8;
        p += 8;
        continue;
      }
      const auto plain = static_cast<unsigned>(std::countr_zero(high)) / 8;
      out += plain;
      p += plain;
      if (plain < 7 && twoBytes()) continue;
      character();
    }
  }
  while (p != end) {
    if (*p < 0x80) {
      *out++ = *p++;
    } else {
      character();
    }
  }
  return {p, out};
}

}  // namespace utf8_steps

using namespace utf8_steps;

unsigned char cp437CharacterOf(char32_t codePoint) {
  return characterOf(codePoint, characterTable());
}

bool utf8StepsHere(Utf8Steps steps) {
  switch (steps) {
    case Utf8Steps::sixteen:
      return true;
#if defined(QP_VECTOR_AVX2)
    case Utf8Steps::thirtyTwo:
      return hasAvx2Mapping();
    case Utf8Steps::sixtyFour:
      return hasWideMapping();
#endif
    default:
      return false;
  }
}

std::size_t utf8ToCp437With([[maybe_unused]] Utf8Steps steps, const char* text, std::size_t size,
                            char* to) {
  const CharacterTable& table = characterTable();
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  auto* out = reinterpret_cast<unsigned char*>(to);
  Place at{p, out};
#if defined(QP_VECTOR_AVX2)
  if (steps == Utf8Steps::sixtyFour) at = mapWide(at, p + size, table);
  if (steps == Utf8Steps::thirtyTwo) at = mapAvx2(at, p + size, table);
#endif
  return static_cast<std::size_t>(mapNarrow(at, p + size, table).out - out);
}

std::size_t utf8ToCp437(const char* text, std::size_t size, char* to) {
  static const Utf8Steps best = utf8StepsHere(Utf8Steps::sixtyFour)   ? Utf8Steps::sixtyFour
                                : utf8StepsHere(Utf8Steps::thirtyTwo) ? Utf8Steps::thirtyTwo
                                                                      : Utf8Steps::sixteen;
  return utf8ToCp437With(best, text, size, to);
}

std::size_t unfinishedSequence(const char* text, std::size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t k = 1; k <= 3 && k <= size; ++k) {
    const unsigned char* lead = p + size - k;
    if (*lead >= 0x80 && *lead < 0xC0) continue;  // a continuation byte: the lead is before it
    const std::size_t need = *lead >= 0xF0 ? 4 : *lead >= 0xE0 ? 3 : 2;
    if (*lead < 0xC2 || *lead > 0xF4 || need <= k) return 0;
    // The bytes after the lead must be what it takes next.
    unsigned char low, high;
    secondByteRange(*lead, low, high);
    for (std::size_t i = 1; i < k; ++i) {
      if (lead[i] < low || lead[i] > high) return 0;
      low = 0x80;
      high = 0xBF;
    }
    return k;
  }
  return 0;
}

}  // namespace textio
