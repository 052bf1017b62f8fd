// UTF-8 mapped 64 bytes at a step, where the processor has AVX-512 VBMI2.
#include <bit>
#include <cstdint>

#include "textio/utf8_steps.h"

#if defined(QP_VECTOR_AVX2)
#include <immintrin.h>

namespace textio::utf8_steps {

#define QP_WIDE_TARGET gnu::target("avx512f,avx512bw,avx512vbmi,avx512vbmi2")

namespace {

// The characters a 64-byte step maps in its vectors, each by a 128-byte table: a Latin text's
// two-byte ones, and the three-byte punctuation, box drawing and blocks that code page 437 has.
// With the bytes the steps compare with, each in every lane, which are kept in registers.
struct WideTables {
  __m512i low[4], high[4];
  __m512i lastBit, sixBits, follow, c2, e2, x80, x94, x96;
};

[[QP_WIDE_TARGET]] inline __m512i everyLane(unsigned char b) {
  __m512i v = _mm512_set1_epi8(static_cast<char>(b));
  // Else each step makes it anew, 7 of its 30 vector operations: bench/utf8_bench maps 64 KB
  // with every e an é in 2.7 us against 3.2 us.
  asm("" : "+v"(v));
  return v;
}

[[QP_WIDE_TARGET]] inline WideTables wideTables(const CharacterTable& table) {
  WideTables tables;
  for (int t = 0; t < 4; ++t) {
    tables.low[t] = _mm512_loadu_si512(table.wide.data() + 128 * t);
    tables.high[t] = _mm512_loadu_si512(table.wide.data() + 128 * t + 64);
  }
  tables.lastBit = everyLane(0xFE);
  tables.sixBits = everyLane(0x3F);
  tables.follow = everyLane(0xC0);
  tables.c2 = everyLane(0xC2);
  tables.e2 = everyLane(0xE2);
  tables.x80 = everyLane(0x80);
  tables.x94 = everyLane(0x94);
  tables.x96 = everyLane(0x96);
  return tables;
}

[[QP_WIDE_TARGET]] inline std::uint64_t equal(__m512i v, __m512i b) {
  return _mm512_cmpeq_epi8_mask(v, b);
}

// The bytes of 80h to BFh, which follow a lead: below C0h as signed bytes.
[[QP_WIDE_TARGET]] inline std::uint64_t following(__m512i v, const WideTables& tables) {
  return _mm512_cmplt_epi8_mask(v, tables.follow);
}

[[QP_WIDE_TARGET]] inline std::uint64_t atLeast(__m512i v, unsigned char low) {
  return _mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(low)));
}

// The last two bytes of a sequence as a table index: the first one's last bit, the other's six.
[[QP_WIDE_TARGET]] inline __m512i tableIndex(__m512i first, __m512i last,
                                             const WideTables& tables) {
  return _mm512_ternarylogic_epi32(last, _mm512_slli_epi16(first, 6), tables.sixBits, 0xE4);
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
  const std::uint64_t latin =
      equal(_mm512_and_si512(v, tables.lastBit), tables.c2) & following(next, tables);
  WideStep step{
      _mm512_mask_mov_epi8(
          v, latin,
          _mm512_permutex2var_epi8(tables.low[0], tableIndex(v, next, tables), tables.high[0])),
      latin, latin << 1, latin >> 63};
  if constexpr (!Threes) return step;
  const __m512i last = _mm512_loadu_si512(p + 2);
  const std::uint64_t three = equal(v, tables.e2) & following(last, tables);
  const __m512i second = _mm512_and_si512(next, tables.lastBit);
  const std::uint64_t punctuation = three & equal(second, tables.x80);  // U+2000 to U+207F
  const std::uint64_t box = three & equal(second, tables.x94);          // U+2500 to U+257F
  const std::uint64_t blocks = three & equal(second, tables.x96);       // U+2580 to U+25FF
  const std::uint64_t threes = punctuation | box | blocks;
  const __m512i index = tableIndex(next, last, tables);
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

}  // namespace

// 64 bytes at a step where the processor has 64-byte vectors with byte permutes and compression.
// A step's sequences may end in the next one's first two bytes, so that the steps go on by 64
// whatever the bytes; a step with a byte of 80h or above that no table maps goes through
// mapNarrow, up to where a sequence no longer runs past it. bench/unix_text.py: with every e an
// é, the job takes 1.01 to 1.06 times the ASCII listing's time and the pre-scan 1.04 to 1.12,
// against 1.54 and 1.92 on 16-byte steps; bench/utf8_bench: 64 KB in 2.7 us against 22 us.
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
      if (!threes && equal(v, tables.e2) != 0) {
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

}  // namespace textio::utf8_steps

#endif
