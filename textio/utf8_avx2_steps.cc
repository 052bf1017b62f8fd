// UTF-8 mapped 32 bytes at a step, where the processor has AVX2.
#include <bit>
#include <cstdint>

#include "textio/utf8_steps.h"

#if defined(QP_VECTOR_AVX2)
#include <immintrin.h>

namespace textio::utf8_steps {

#define QP_AVX2_TARGET gnu::target("avx2,popcnt")

namespace {

[[QP_AVX2_TARGET]] inline unsigned atLeast(__m256i v, unsigned char low) {
  const __m256i bottom = _mm256_set1_epi8(static_cast<char>(low));
  return static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(v, bottom), v)));
}

// Each 16 bytes' kept ones at out, in order; gives where they end. Writes 16 bytes from out.
[[QP_AVX2_TARGET]] inline unsigned char* squeeze(__m128i bytes, unsigned kept,
                                                 const CharacterTable& table, unsigned char* out) {
  const unsigned low = kept & 0xFF, high = kept >> 8 & 0xFF;
  const __m128i places =
      _mm_set_epi64x(static_cast<long long>(table.kept8[high] + 0x0808080808080808),
                     static_cast<long long>(table.kept8[low]));
  const __m128i squeezed = _mm_shuffle_epi8(bytes, places);
  const int lowCount = __builtin_popcount(low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), squeezed);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + lowCount),
                   _mm_unpackhi_epi64(squeezed, squeezed));
  return out + lowCount + __builtin_popcount(high);
}

// U+0080 + index (below 128) in each byte: the XOR of the sums from the index's table on, as a
// shuffle looks up nothing once the index plus its offset passes 7Fh.
[[QP_AVX2_TARGET]] inline __m256i latinOf(__m256i index, const __m256i* sums) {
  __m256i found = _mm256_setzero_si256();
  for (int t = 0; t < 8; ++t) {
    const __m256i shifted =
        _mm256_add_epi8(index, _mm256_set1_epi8(static_cast<char>(0x70 - 16 * t)));
    found = _mm256_xor_si256(found, _mm256_shuffle_epi8(sums[t], shifted));
  }
  return found;
}

}  // namespace

// 32 bytes at a step where the processor has 32-byte vectors: a Latin text's two-byte characters
// mapped in them, as mapWide does with more. bench/unix_text.py on these steps: with every e an
// é, the job takes 1.21 times the ASCII listing's time and the pre-scan 1.31, against 1.54 and
// 1.92 on 16-byte steps (1.41 and 1.70 against 2.00 and 2.66 with box drawing);
// bench/utf8_bench: 64 KB in 11 us against 22 us.
[[QP_AVX2_TARGET]] Place mapAvx2(Place at, const unsigned char* end, const CharacterTable& table) {
  const unsigned char* p = at.in;
  unsigned char* out = at.out;
  __m256i sums[8];
  for (int t = 0; t < 8; ++t) {
    sums[t] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.latinSums.data() + 16 * t)));
  }
  unsigned owed = 0;  // the bytes of this step that end the last one's sequences
  // A step reads the byte after its 32.
  while (end - p >= 33) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const auto high = static_cast<unsigned>(_mm256_movemask_epi8(v));
    if (high == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);  // out is no further than p
      p += 32;
      out += 32;
      continue;
    }
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i latinLanes = _mm256_and_si256(
        _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0xC0)), next),
        _mm256_cmpeq_epi8(_mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0xFE))),
                          _mm256_set1_epi8(static_cast<char>(0xC2))));
    const auto latin = static_cast<unsigned>(_mm256_movemask_epi8(latinLanes));
    if ((high & ~(latin | latin << 1 | owed)) != 0) {
      // A lead whose sequence could run past the step starts the next one.
      const unsigned cut = (atLeast(v, 0xC2) & 1u << 31) | (atLeast(v, 0xE0) & 3u << 30) |
                           (atLeast(v, 0xF0) & 7u << 29);
      const unsigned char* stop = p + (cut == 0 ? 32 : std::countr_zero(cut));
      const Place narrow = mapNarrow({p + std::popcount(owed), out}, stop, table);
      p = narrow.in;
      out = narrow.out;
      owed = 0;
      continue;
    }
    // The code point's low 7 bits: the lead's last bit, then the second byte's six.
    const __m256i index =
        _mm256_or_si256(_mm256_and_si256(next, _mm256_set1_epi8(0x3F)),
                        _mm256_and_si256(_mm256_slli_epi16(v, 6), _mm256_set1_epi8(0x40)));
    const __m256i mapped = _mm256_blendv_epi8(v, latinOf(index, sums), latinLanes);
    const unsigned kept = ~(latin << 1 | owed);
    out = squeeze(_mm256_castsi256_si128(mapped), kept, table, out);
    out = squeeze(_mm256_extracti128_si256(mapped, 1), kept >> 16, table, out);
    owed = latin >> 31;
    p += 32;
  }
  return {p + std::popcount(owed), out};
}

bool hasAvx2Mapping() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return has;
}

}  // namespace textio::utf8_steps

#endif
