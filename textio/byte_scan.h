// Byte scanning for every layer above: the first byte of a small set, below a limit or at or
// above one, copying up to the first below a limit, copying a short range, and a bitmap of
// where the bytes of a set lie. Each call reads and
// writes only inside the ranges it is given; no padding is asked of the caller. Two implementations
// give the same answers: a portable one, and one on 16-byte vectors where the processor has them
// (QP_NO_VECTOR leaves them out).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(QP_NO_VECTOR) && defined(__SSE2__)
#define QP_VECTOR_SSE2 1
#include <emmintrin.h>
#if defined(__GNUC__) && defined(__x86_64__)
// 32-byte vectors for the maps of a buffer, where the processor says it has them.
#define QP_VECTOR_AVX2 1
#include <immintrin.h>
#endif
#elif !defined(QP_NO_VECTOR) && defined(__ARM_NEON) && defined(__aarch64__)
#define QP_VECTOR_NEON 1
#include <arm_neon.h>
#endif

namespace textio::scan {

// One to four bytes; a set of fewer repeats one of them.
struct ByteSet {
  unsigned char a, b, c, d;
};
constexpr ByteSet anyOf(char a) {
  auto x = static_cast<unsigned char>(a);
  return {x, x, x, x};
}
constexpr ByteSet anyOf(char a, char b) {
  auto x = static_cast<unsigned char>(a), y = static_cast<unsigned char>(b);
  return {x, y, y, y};
}
constexpr ByteSet anyOf(char a, char b, char c) {
  auto x = static_cast<unsigned char>(a), y = static_cast<unsigned char>(b);
  auto z = static_cast<unsigned char>(c);
  return {x, y, z, z};
}
constexpr ByteSet anyOf(char a, char b, char c, char d) {
  return {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
          static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
}

namespace portable {

inline bool inSet(unsigned char x, ByteSet set) {
  return x == set.a || x == set.b || x == set.c || x == set.d;
}

// Where the first byte of set lies in [p, p + size), or size.
inline std::size_t findAny(const char* p, std::size_t size, ByteSet set) noexcept {
  if (set.a == set.d && set.b == set.d && set.c == set.d) {
    if (size == 0) return 0;  // p may be null
    const void* at = std::memchr(p, set.a, size);
    return at == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(at) - p);
  }
  std::size_t i = 0;
  while (i != size && !inSet(static_cast<unsigned char>(p[i]), set)) ++i;
  return i;
}

// Where the first byte below limit lies in [p, p + size), or size.
inline std::size_t findBelow(const char* p, std::size_t size, unsigned char limit) noexcept {
  std::size_t i = 0;
  while (i != size && static_cast<unsigned char>(p[i]) >= limit) ++i;
  return i;
}

// Sets bit i % 64 of bits[i / 64] where p[i] is in set, and of controls[i / 64] where p[i] is
// below 20h unless controls is null, for every i below size, and clears the others of the
// (size + 63) / 64 words of each; answers whether any byte is 80h or above.
inline bool markAny(const char* p, std::size_t size, ByteSet set, std::uint64_t* bits,
                    std::uint64_t* controls) noexcept {
  unsigned char all = 0;
  for (std::size_t w = 0; w * 64 < size; ++w) {
    std::uint64_t word = 0, low = 0;
    const std::size_t end = size - w * 64 < 64 ? size - w * 64 : 64;
    for (std::size_t i = 0; i < end; ++i) {
      const auto x = static_cast<unsigned char>(p[w * 64 + i]);
      word |= std::uint64_t{inSet(x, set)} << i;
      low |= std::uint64_t{x < 0x20} << i;
      all |= x;
    }
    bits[w] = word;
    if (controls != nullptr) controls[w] = low;
  }
  return (all & 0x80) != 0;
}

// Copies [in, in + size) to out.
inline void copyBytes(const char* in, std::size_t size, char* out) noexcept {
  if (size != 0) std::memcpy(out, in, size);
}

// Where the first byte at or above low lies in [p, p + size), or size.
inline std::size_t findAtLeast(const char* p, std::size_t size, unsigned char low) noexcept {
  std::size_t i = 0;
  while (i != size && static_cast<unsigned char>(p[i]) < low) ++i;
  return i;
}

// Copies the bytes of [in, in + size) before the first one below limit to out, which has room
// for size bytes, and gives their count; the bytes of out past the count are left undefined.
inline std::size_t copyUntilBelow(const char* in, std::size_t size, unsigned char limit,
                                  char* out) noexcept {
  std::size_t n = findBelow(in, size, limit);
  if (n != 0) std::memcpy(out, in, n);
  return n;
}

// Copies [in, in + size) to out, which has room for size bytes, when none of its bytes lies
// below limit, and tells whether none does; when one does, out's bytes are left undefined.
inline bool copyIfNoneBelow(const char* in, std::size_t size, unsigned char limit,
                            char* out) noexcept {
  return copyUntilBelow(in, size, limit, out) == size;
}

}  // namespace portable

#if defined(QP_VECTOR_SSE2) || defined(QP_VECTOR_NEON)
#define QP_VECTOR 1
namespace vector {

#if defined(QP_VECTOR_SSE2)
using Bytes = __m128i;
inline Bytes load(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store(char* p, Bytes v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline Bytes splat(unsigned char x) {
  return _mm_set1_epi8(static_cast<char>(x));
}
inline Bytes equal(Bytes v, Bytes key) {
  return _mm_cmpeq_epi8(v, key);
}
inline Bytes either(Bytes x, Bytes y) {
  return _mm_or_si128(x, y);
}
// All bits set in the bytes of v at or below top (unsigned).
inline Bytes atMost(Bytes v, Bytes top) {
  return _mm_cmpeq_epi8(_mm_min_epu8(v, top), v);
}
// All bits set in the bytes of v at or above low (unsigned).
inline Bytes atLeast(Bytes v, Bytes low) {
  return _mm_cmpeq_epi8(_mm_max_epu8(v, low), v);
}
// Bit i set where byte i of a compare result is set.
inline unsigned marks(Bytes m) {
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
// The 8 bytes at p, then the 8 at q.
inline Bytes loadPair8(const char* p, const char* q) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)));
}
// The 4 bytes at p, then the 4 at q; the 8 lanes after them are not to be looked at.
inline Bytes loadPair4(const char* p, const char* q) {
  std::uint32_t x, y;
  std::memcpy(&x, p, 4);
  std::memcpy(&y, q, 4);
  return _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(x)),
                            _mm_cvtsi32_si128(static_cast<int>(y)));
}
#else
using Bytes = uint8x16_t;
inline Bytes load(const char* p) {
  return vld1q_u8(reinterpret_cast<const unsigned char*>(p));
}
inline void store(char* p, Bytes v) {
  vst1q_u8(reinterpret_cast<unsigned char*>(p), v);
}
inline Bytes splat(unsigned char x) {
  return vdupq_n_u8(x);
}
inline Bytes equal(Bytes v, Bytes key) {
  return vceqq_u8(v, key);
}
inline Bytes either(Bytes x, Bytes y) {
  return vorrq_u8(x, y);
}
inline Bytes atMost(Bytes v, Bytes top) {
  return vcleq_u8(v, top);
}
inline Bytes atLeast(Bytes v, Bytes low) {
  return vcgeq_u8(v, low);
}
inline unsigned marks(Bytes m) {
  // Each byte keeps its own bit, then the bits of each half are summed into one byte.
  static const unsigned char weights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                            1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t bits = vandq_u8(m, vld1q_u8(weights));
  return vaddv_u8(vget_low_u8(bits)) | (static_cast<unsigned>(vaddv_u8(vget_high_u8(bits))) << 8);
}
inline Bytes loadPair8(const char* p, const char* q) {
  return vcombine_u8(vld1_u8(reinterpret_cast<const unsigned char*>(p)),
                     vld1_u8(reinterpret_cast<const unsigned char*>(q)));
}
inline Bytes loadPair4(const char* p, const char* q) {
  std::uint32_t x, y;
  std::memcpy(&x, p, 4);
  std::memcpy(&y, q, 4);
  uint32x2_t pair = vset_lane_u32(y, vdup_n_u32(x), 1);
  return vcombine_u8(vreinterpret_u8_u32(pair), vdup_n_u8(0));
}
#endif

// The first marked byte of a range of 4 to 15 bytes, or size: its first and last 8 bytes (4
// when shorter than 8), overlapping, make one vector, so that no loop runs over them.
template <bool Copy, typename Match>
inline std::size_t scanShort(const char* in, std::size_t size, char* out, Match match) {
  const std::size_t half = size >= 8 ? 8 : 4;
  const std::size_t last = size - half;
  if constexpr (Copy) {
    std::memcpy(out, in, half);
    std::memcpy(out + last, in + last, half);
  }
  unsigned m = marks(match(half == 8 ? loadPair8(in, in + last) : loadPair4(in, in + last)));
  const unsigned halfMask = (1u << half) - 1;
  if (unsigned first = m & halfMask) return static_cast<std::size_t>(std::countr_zero(first));
  unsigned second = (m >> half) & halfMask;
  return second != 0 ? last + static_cast<std::size_t>(std::countr_zero(second)) : size;
}

// The marks of the first 64 bytes of a range of 16 or more, bit i for byte i: four pieces, each
// at 16 * k or, past the end, at the range's last 16 bytes, so that a range of up to 64 bytes
// is scanned with no branch on its length. PAGORA, 400 MB paged file (hyperfine): 452 and 488 ms
// against 479 and 520 ms without; callgrind's simulated mispredicts 189k against 256k per 5 MB.
template <bool Copy, typename Match>
inline std::uint64_t marksOfHead(const char* in, std::size_t size, char* out, Match match) {
  std::uint64_t all = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t at = 16 * k + 16 <= size ? 16 * k : size - 16;
    Bytes v = load(in + at);
    if constexpr (Copy) store(out + at, v);
    all |= std::uint64_t{marks(match(v))} << at;
  }
  return all;
}

// Runs match over [in, in + size) (the first 64 bytes as above when Head), 16 bytes at a time,
// the last 16 overlapping the ones before, copying each piece to out when Copy: the index of
// the first marked byte, or size. A range of fewer than 4 bytes is left to the portable form.
// Only the copy of a filter's lines takes the head: QUADRIX's scans measured no faster with it
// (hyperfine, 40 MB listing: 232 and 235 ms against 225 and 221) and ran 8% more instructions.
template <bool Copy, typename Match, bool Head = false>
inline std::size_t scanPieces(const char* in, std::size_t size, char* out, Match match) {
  if (size < 16) return scanShort<Copy>(in, size, out, match);
  std::size_t at = 0;
  if constexpr (Head) {
    if (std::uint64_t head = marksOfHead<Copy>(in, size, out, match)) {
      return static_cast<std::size_t>(std::countr_zero(head));
    }
    if (size <= 64) return size;
    at = 64;
  }
  for (; at + 16 <= size; at += 16) {
    Bytes v = load(in + at);
    if constexpr (Copy) store(out + at, v);
    if (unsigned m = marks(match(v))) return at + static_cast<std::size_t>(std::countr_zero(m));
  }
  if (at == size) return size;
  const std::size_t last = size - 16;
  Bytes v = load(in + last);
  if constexpr (Copy) store(out + last, v);
  unsigned m = marks(match(v)) >> (at - last);
  return m != 0 ? at + static_cast<std::size_t>(std::countr_zero(m)) : size;
}

// bench/byte_scan_bench: a 40-byte line's end in 3.2 ns against 25 ns for the byte loop, and
// one byte in 3.1 ns against memchr's 3.5 ns; memchr wins on long runs (10 ns against 35 at 1000).
inline std::size_t findAny(const char* p, std::size_t size, ByteSet set) noexcept {
  const bool oneByte = set.a == set.d && set.b == set.d && set.c == set.d;
  if (size < 4 || (oneByte && size >= 256)) return portable::findAny(p, size, set);
  if (oneByte) {
    const Bytes key = splat(set.a);
    return scanPieces<false>(p, size, nullptr, [&](Bytes v) { return equal(v, key); });
  }
  const Bytes a = splat(set.a), b = splat(set.b), c = splat(set.c), d = splat(set.d);
  return scanPieces<false>(p, size, nullptr, [&](Bytes v) {
    return either(either(equal(v, a), equal(v, b)), either(equal(v, c), equal(v, d)));
  });
}

// bench/byte_scan_bench: 2.3 ns against 14 ns for the byte loop on 40 bytes, 0.9 against 9 on 15.
inline std::size_t findBelow(const char* p, std::size_t size, unsigned char limit) noexcept {
  if (size < 4 || limit == 0) return portable::findBelow(p, size, limit);
  const Bytes top = splat(static_cast<unsigned char>(limit - 1));
  return scanPieces<false>(p, size, nullptr, [&](Bytes v) { return atMost(v, top); });
}

// bench/byte_scan_bench: 25 ns against 574 ns for the byte loop on 1000 bytes.
inline std::size_t findAtLeast(const char* p, std::size_t size, unsigned char low) noexcept {
  if (size < 4) return portable::findAtLeast(p, size, low);
  const Bytes bottom = splat(low);
  return scanPieces<false>(p, size, nullptr, [&](Bytes v) { return atLeast(v, bottom); });
}

// The whole words of markAny's maps; gives the number of bytes they cover.
template <bool Controls>
inline std::size_t markWords(const char* p, std::size_t size, ByteSet set, std::uint64_t* bits,
                             std::uint64_t* controls, Bytes& all) noexcept {
  const Bytes a = splat(set.a), b = splat(set.b), c = splat(set.c), d = splat(set.d);
  const Bytes control = splat(0x1f);
  std::size_t w = 0;
  for (; w * 64 + 64 <= size; ++w) {
    std::uint64_t word = 0, low = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      Bytes v = load(p + w * 64 + 16 * k);
      Bytes hits = either(either(equal(v, a), equal(v, b)), either(equal(v, c), equal(v, d)));
      word |= std::uint64_t{marks(hits)} << (16 * k);
      if constexpr (Controls) low |= std::uint64_t{marks(atMost(v, control))} << (16 * k);
      all = either(all, v);
    }
    bits[w] = word;
    if constexpr (Controls) controls[w] = low;
  }
  return w * 64;
}

#if defined(QP_VECTOR_AVX2)
// markWords on 32-byte vectors; anyHigh is set where a byte of 80h or above is among them.
template <bool Controls>
[[gnu::target("avx2")]] inline std::size_t markWordsWide(const char* p, std::size_t size,
                                                         ByteSet set, std::uint64_t* bits,
                                                         std::uint64_t* controls,
                                                         bool& anyHigh) noexcept {
  const __m256i a = _mm256_set1_epi8(static_cast<char>(set.a));
  const __m256i b = _mm256_set1_epi8(static_cast<char>(set.b));
  const __m256i c = _mm256_set1_epi8(static_cast<char>(set.c));
  const __m256i d = _mm256_set1_epi8(static_cast<char>(set.d));
  const __m256i control = _mm256_set1_epi8(0x1f);
  __m256i all = _mm256_setzero_si256();
  std::size_t w = 0;
  for (; w * 64 + 64 <= size; ++w) {
    std::uint64_t word = 0, low = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + w * 64 + 32 * k));
      const __m256i hits =
          _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, a), _mm256_cmpeq_epi8(v, b)),
                          _mm256_or_si256(_mm256_cmpeq_epi8(v, c), _mm256_cmpeq_epi8(v, d)));
      word |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hits))} << (32 * k);
      if constexpr (Controls) {
        const __m256i below = _mm256_cmpeq_epi8(_mm256_min_epu8(v, control), v);
        low |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(below))} << (32 * k);
      }
      all = _mm256_or_si256(all, v);
    }
    bits[w] = word;
    if constexpr (Controls) controls[w] = low;
  }
  anyHigh = _mm256_movemask_epi8(all) != 0;
  return w * 64;
}

inline bool hasWideVectors() noexcept {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// markAny on 16-byte vectors alone.
inline bool markAnyNarrow(const char* p, std::size_t size, ByteSet set, std::uint64_t* bits,
                          std::uint64_t* controls) noexcept {
  Bytes all = splat(0);
  const std::size_t done = controls != nullptr
                               ? markWords<true>(p, size, set, bits, controls, all)
                               : markWords<false>(p, size, set, bits, controls, all);
  bool anyHigh = marks(atLeast(all, splat(0x80))) != 0;
  if (done < size) {
    anyHigh |= portable::markAny(p + done, size - done, set, bits + done / 64,
                                 controls != nullptr ? controls + done / 64 : nullptr);
  }
  return anyHigh;
}

// bench/byte_scan_bench: a 64 KB buffer mapped in 2.8 to 3.8 us against 22 us for the byte loop;
// 1.6 us against 4.0 us with 32-byte vectors (the job on a 40 MB listing: 894 M instructions
// against 964 M).
inline bool markAny(const char* p, std::size_t size, ByteSet set, std::uint64_t* bits,
                    std::uint64_t* controls) noexcept {
#if defined(QP_VECTOR_AVX2)
  if (hasWideVectors()) {
    bool anyHigh = false;
    const std::size_t done = controls != nullptr
                                 ? markWordsWide<true>(p, size, set, bits, controls, anyHigh)
                                 : markWordsWide<false>(p, size, set, bits, controls, anyHigh);
    if (done < size) {
      anyHigh |= markAnyNarrow(p + done, size - done, set, bits + done / 64,
                               controls != nullptr ? controls + done / 64 : nullptr);
    }
    return anyHigh;
  }
#endif
  return markAnyNarrow(p, size, set, bits, controls);
}

// bench/byte_scan_bench: 40 bytes into a page line's slot in 0.9 to 2.1 ns against 2.1 for memcpy;
// QUADRIX, 40 MB listing (hyperfine): 243 ms against 269 ms, where memcpy became a string move.
inline void copyBytes(const char* in, std::size_t size, char* out) noexcept {
  if (size < 4) {
    for (std::size_t i = 0; i < size; ++i) out[i] = in[i];
    return;
  }
  const Bytes none = splat(0);
  scanPieces<true>(in, size, out, [&](Bytes) { return none; });
}

// bench/byte_scan_bench: 2.5 ns against 18 ns for the loop and memcpy on 40 bytes, 1.9 against
// 13 on a 15-byte status text.
inline std::size_t copyUntilBelow(const char* in, std::size_t size, unsigned char limit,
                                  char* out) noexcept {
  if (size < 4 || limit == 0) return portable::copyUntilBelow(in, size, limit, out);
  const Bytes top = splat(static_cast<unsigned char>(limit - 1));
  auto below = [&](Bytes v) { return atMost(v, top); };
  return scanPieces<true, decltype(below), true>(in, size, out, below);
}

// Every piece is copied and looked at, with one test at the end: a printer line is printable
// whole far more often than not. bench/byte_scan_bench: 2.9 ns against 4.1 ns for
// copyUntilBelow on 112 bytes, 1.5 against 3.0 on 40.
inline bool copyIfNoneBelow(const char* in, std::size_t size, unsigned char limit,
                            char* out) noexcept {
  if (size < 16 || limit == 0) return portable::copyIfNoneBelow(in, size, limit, out);
  const Bytes top = splat(static_cast<unsigned char>(limit - 1));
  Bytes below = splat(0);
  std::size_t at = 0;
  for (; at + 16 <= size; at += 16) {
    const Bytes v = load(in + at);
    store(out + at, v);
    below = either(below, atMost(v, top));
  }
  if (at != size) {
    const Bytes v = load(in + size - 16);
    store(out + size - 16, v);
    below = either(below, atMost(v, top));
  }
  return marks(below) == 0;
}

}  // namespace vector
namespace chosen = vector;
#else
namespace chosen = portable;
#endif

// The implementation this build runs.
using chosen::copyBytes;
using chosen::copyIfNoneBelow;
using chosen::copyUntilBelow;
using chosen::findAny;
using chosen::findAtLeast;
using chosen::findBelow;
using chosen::markAny;

}  // namespace textio::scan
