#include "textio/utf8_characters.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "textio/byte_scan.h"
#include "textio/cp437_glyphs.h"

#if defined(QP_VECTOR_AVX2)
#include <immintrin.h>
#endif

namespace textio {

namespace {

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
  unsigned char low = 0x80, high = 0xBF;  // the range of the byte after the lead
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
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

// What each code point below the highest glyph's prints as, so that one look answers.
struct CharacterTable {
  std::array<unsigned char, GlyphTable::highLimit> byteOf;
  // For the 64-byte steps: U+0080, U+2000, U+2500 and U+2580 and the 127 after each.
  std::array<unsigned char, 512> wide;
  CharacterTable() {
    const GlyphTable& glyphs = glyphTable();
    for (char32_t c = 0; c < GlyphTable::highLimit; ++c) {
      byteOf[c] = glyphs.highByte[c] != 0 ? glyphs.highByte[c] : nearForm(c);
    }
    const char32_t starts[] = {0x80, 0x2000, 0x2500, 0x2580};
    for (std::size_t i = 0; i < wide.size(); ++i) {
      const char32_t c = starts[i / 128] + i % 128;
      wide[i] = c < GlyphTable::highLimit ? byteOf[c] : nearForm(c);
    }
  }
};

const CharacterTable& characterTable() {
  static const CharacterTable table;
  return table;
}

inline unsigned char characterOf(char32_t codePoint, const CharacterTable& table) {
  return codePoint < GlyphTable::highLimit ? table.byteOf[codePoint] : nearForm(codePoint);
}

// The mapping on 16- or 8-byte steps.
// Where a mapping has come to in its text and in its room.
struct Place {
  const unsigned char* in;
  unsigned char* out;
};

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

#if defined(QP_VECTOR_AVX2)
#define QP_WIDE_TARGET gnu::target("avx512f,avx512bw,avx512vbmi,avx512vbmi2")

// The characters a 64-byte step maps in its vectors, each by a 128-byte table: a Latin text's
// two-byte ones, and the three-byte punctuation, box drawing and blocks that code page 437 has.
struct WideTables {
  __m512i low[4], high[4];
};

[[QP_WIDE_TARGET]] inline WideTables wideTables(const CharacterTable& table) {
  WideTables tables;
  for (int t = 0; t < 4; ++t) {
    tables.low[t] = _mm512_loadu_si512(table.wide.data() + 128 * t);
    tables.high[t] = _mm512_loadu_si512(table.wide.data() + 128 * t + 64);
  }
  return tables;
}

[[QP_WIDE_TARGET]] inline std::uint64_t bytesIn(__m512i v, unsigned char mask,
                                                unsigned char value) {
  return _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(mask))),
                                _mm512_set1_epi8(static_cast<char>(value)));
}

// The bytes of 80h to BFh, which follow a lead: below C0h as signed bytes.
[[QP_WIDE_TARGET]] inline std::uint64_t following(__m512i v) {
  return _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xC0)));
}

[[QP_WIDE_TARGET]] inline std::uint64_t atLeast(__m512i v, unsigned char low) {
  return _mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(low)));
}

// The last two bytes of a sequence as a table index: the first one's last bit, the other's six.
[[QP_WIDE_TARGET]] inline __m512i tableIndex(__m512i first, __m512i last) {
  return _mm512_ternarylogic_epi32(last, _mm512_slli_epi16(first, 6), _mm512_set1_epi8(0x3F), 0xE4);
}

// The step's 64 bytes at p with each sequence of the tables as its byte on its lead, the masks
// of those leads and of their other bytes, and of the next step's bytes that end them.
struct WideStep {
  __m512i mapped;
  std::uint64_t leads, others, owed;
};

template <bool Threes>
[[QP_WIDE_TARGET]] inline WideStep wideStep(const unsigned char* p, const WideTables& tables) {
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i next = _mm512_loadu_si512(p + 1);
  const std::uint64_t latin = bytesIn(v, 0xFE, 0xC2) & following(next);
  WideStep step{
      _mm512_mask_mov_epi8(
          v, latin, _mm512_permutex2var_epi8(tables.low[0], tableIndex(v, next), tables.high[0])),
      latin, latin << 1, latin >> 63};
  if constexpr (!Threes) return step;
  const __m512i last = _mm512_loadu_si512(p + 2);
  const std::uint64_t three = bytesIn(v, 0xFF, 0xE2) & following(last);
  const std::uint64_t punctuation = three & bytesIn(next, 0xFE, 0x80);  // U+2000 to U+207F
  const std::uint64_t box = three & bytesIn(next, 0xFE, 0x94);          // U+2500 to U+257F
  const std::uint64_t blocks = three & bytesIn(next, 0xFE, 0x96);       // U+2580 to U+25FF
  const std::uint64_t threes = punctuation | box | blocks;
  const __m512i index = tableIndex(next, last);
  step.mapped = _mm512_mask_mov_epi8(
      step.mapped, punctuation, _mm512_permutex2var_epi8(tables.low[1], index, tables.high[1]));
  step.mapped = _mm512_mask_mov_epi8(
      step.mapped, box, _mm512_permutex2var_epi8(tables.low[2], index, tables.high[2]));
  step.mapped = _mm512_mask_mov_epi8(
      step.mapped, blocks, _mm512_permutex2var_epi8(tables.low[3], index, tables.high[3]));
  step.leads |= threes;
  step.others |= threes << 1 | threes << 2;
  step.owed |= threes >> 63 | threes >> 62;
  return step;
}

// 64 bytes at a step where the processor has 64-byte vectors with byte permutes and compression.
// A step's sequences may end in the next one's first two bytes, so that the steps go on by 64
// whatever the bytes; a step with a byte of 80h or above that no table maps goes through
// mapNarrow, up to where a sequence no longer runs past it. bench/unix_text.py: with every e an
// é, the job takes 1.02 times the ASCII listing's time and the pre-scan 0.99 (1.10 at most in
// other runs), against 1.50 and 1.75 on 16-byte steps; bench/utf8_bench: 64 KB in 3.1 us
// against 22 us.
[[QP_WIDE_TARGET]] Place mapWide(Place at, const unsigned char* end, const CharacterTable& table) {
  const unsigned char* p = at.in;
  unsigned char* out = at.out;
  const WideTables tables = wideTables(table);
  std::uint64_t owed = 0;  // the bytes of this step that end the last one's sequences
  // Only a text with three-byte characters pays for them: from the first step with one on.
  bool threes = false;
  // A step reads the two bytes after its 64.
  while (end - p >= 66) {
    const __m512i v = _mm512_loadu_si512(p);
    const std::uint64_t high = _mm512_movepi8_mask(v);
    if (high == 0) {
      _mm512_storeu_si512(out, v);  // out is no further into its room than p into the text
      p += 64;
      out += 64;
      continue;
    }
    const WideStep step = threes ? wideStep<true>(p, tables) : wideStep<false>(p, tables);
    if ((high & ~(step.leads | step.others | owed)) != 0) {
      if (!threes && bytesIn(v, 0xFF, 0xE2) != 0) {
        threes = true;
        continue;
      }
      // A lead whose sequence could run past the step starts the next one.
      const std::uint64_t cut = (atLeast(v, 0xC2) & 1ull << 63) | (atLeast(v, 0xE0) & 3ull << 62) |
                                (atLeast(v, 0xF0) & 7ull << 61);
      const unsigned char* stop = p + std::countr_zero(cut);
      p += std::popcount(owed);
      owed = 0;
      const Place narrow = mapNarrow({p, out}, stop, table);
      p = narrow.in;
      out = narrow.out;
      continue;
    }
    const std::uint64_t kept = ~(step.others | owed);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(kept, step.mapped));
    owed = step.owed;
    p += 64;
    out += std::popcount(kept);
  }
  return {p + std::popcount(owed), out};
}

bool hasWideMapping() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi") &&
                          __builtin_cpu_supports("avx512vbmi2");
  return has;
}
#endif

}  // namespace

unsigned char cp437CharacterOf(char32_t codePoint) {
  return characterOf(codePoint, characterTable());
}

std::size_t utf8ToCp437Narrow(const char* text, std::size_t size, char* to) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  auto* out = reinterpret_cast<unsigned char*>(to);
  return static_cast<std::size_t>(mapNarrow({p, out}, p + size, characterTable()).out - out);
}

std::size_t utf8ToCp437(const char* text, std::size_t size, char* to) {
  const CharacterTable& table = characterTable();
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  auto* out = reinterpret_cast<unsigned char*>(to);
  Place at{p, out};
#if defined(QP_VECTOR_AVX2)
  if (hasWideMapping()) at = mapWide(at, p + size, table);
#endif
  return static_cast<std::size_t>(mapNarrow(at, p + size, table).out - out);
}

std::size_t unfinishedSequence(const char* text, std::size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t k = 1; k <= 3 && k <= size; ++k) {
    const unsigned char* lead = p + size - k;
    if (*lead >= 0x80 && *lead < 0xC0) continue;  // a continuation byte: the lead is before it
    const std::size_t need = *lead >= 0xF0 ? 4 : *lead >= 0xE0 ? 3 : 2;
    if (*lead < 0xC2 || *lead > 0xF4 || need <= k) return 0;
    // The bytes after the lead must be what it takes next.
    for (std::size_t i = 1; i < k; ++i) {
      unsigned char low = 0x80, high = 0xBF;
      if (i == 1 && *lead == 0xE0) low = 0xA0;
      if (i == 1 && *lead == 0xED) high = 0x9F;
      if (i == 1 && *lead == 0xF0) low = 0x90;
      if (i == 1 && *lead == 0xF4) high = 0x8F;
      if (lead[i] < low || lead[i] > high) return 0;
    }
    return k;
  }
  return 0;
}

}  // namespace textio
