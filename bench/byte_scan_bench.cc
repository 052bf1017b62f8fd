// The byte scanner's two forms side by side on ranges of the sizes the programs scan: status
// texts (8 to 15 bytes), lines (40, 80) and a long run (1000); the bytes, and the copy's
// output, stay in the cache.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "textio/byte_scan.h"

namespace {

using namespace textio::scan;

// A range with no byte that stops the scan, so that every byte is looked at.
std::string plainText(std::size_t size) {
  // The bytes cycle from '!' (33) to 'z' (122), since % binds before +: byte 89 is 'z' and byte 90
  // is '!' again. All the limits and byte sets below rely on that span. A wider one would let a
  // scan stop early and time only part of the range.
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('!' + i % 90);
  return text;
}

// The scan is a template argument, not a run-time pointer, so each form gets a loop of its own in
// which the compiler can inline it.
template <std::size_t (*Find)(const char*, std::size_t, ByteSet)>
void BM_findLineEnd(benchmark::State& state) {
  std::string text = plainText(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Makes the compiler assume the text may have changed, or it could work out the result once
    // and move the scan out of the loop.
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(Find(text.data(), text.size(), anyOf('\r', '\n', '\0', '\x1a')));
  }
}

// The same search with a set of one byte, to set against the set of four above.
template <std::size_t (*Find)(const char*, std::size_t, ByteSet)>
void BM_findOneByte(benchmark::State& state) {
  std::string text = plainText(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(Find(text.data(), text.size(), anyOf('\f')));
  }
}

template <std::size_t (*Find)(const char*, std::size_t, unsigned char)>
void BM_findBelow(benchmark::State& state) {
  std::string text = plainText(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    // The lowest byte of the text is 33, so a limit of 32 is just missed and the scan runs to the
    // end.
    benchmark::DoNotOptimize(Find(text.data(), text.size(), 32));
  }
}

// The UTF-8 look's skip over ASCII.
template <std::size_t (*Find)(const char*, std::size_t, unsigned char)>
void BM_findAtLeast(benchmark::State& state) {
  std::string text = plainText(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(Find(text.data(), text.size(), 0x80));
  }
}

template <std::size_t (*Copy)(const char*, std::size_t, unsigned char, char*)>
void BM_copyUntilBelow(benchmark::State& state) {
  std::string text = plainText(static_cast<std::size_t>(state.range(0)));
  // As large as the text, because with no byte under the limit the copy writes the full size.
  std::string out(text.size(), ' ');
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(Copy(text.data(), text.size(), 14, out.data()));
    benchmark::ClobberMemory();
  }
}

// Copy answers with a bool here, not a length. No byte is under 32, so it is the path that copies
// everything that gets timed.
template <bool (*Copy)(const char*, std::size_t, unsigned char, char*)>
void BM_copyIfNoneBelow(benchmark::State& state) {
  std::string text = plainText(static_cast<std::size_t>(state.range(0)));
  std::string out(text.size(), ' ');
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(Copy(text.data(), text.size(), 32, out.data()));
    benchmark::ClobberMemory();
  }
}

// The line reader's map of a full 64 KB buffer.
template <bool (*Mark)(const char*, std::size_t, ByteSet, std::uint64_t*, std::uint64_t*)>
void BM_markBuffer(benchmark::State& state) {
  std::string text = plainText(1 << 16);
  // One bit for each byte: 65536 / 64 gives 1024 words in each map. The division is exact; a size
  // that is no multiple of 64 would need one word more.
  std::vector<std::uint64_t> bits(text.size() / 64), controls(text.size() / 64);
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(Mark(text.data(), text.size(), anyOf('\r', '\n', '\0', '\x1a'),
                                  bits.data(), controls.data()));
    benchmark::ClobberMemory();
  }
}
// These take no Arg, as the buffer's size is fixed in the function.
BENCHMARK(BM_markBuffer<portable::markAny>);
#if defined(QP_VECTOR)
BENCHMARK(BM_markBuffer<vector::markAnyNarrow>);
BENCHMARK(BM_markBuffer<vector::markAny>);
#endif

// Into a slot of a page line's size, where the compiler knows the copy is short.
template <void (*Copy)(const char*, std::size_t, char*)>
void BM_copyIntoSlot(benchmark::State& state) {
  std::string text = plainText(static_cast<std::size_t>(state.range(0)));
  // Nothing checks the size against the slot, so an Arg over 80 would write past its end.
  std::array<char, 80> slot{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    Copy(text.data(), text.size(), slot.data());
    // Copy returns nothing, so the slot's address is handed over instead; with the clobber after
    // it, the stores count as used.
    benchmark::DoNotOptimize(slot.data());
    benchmark::ClobberMemory();
  }
}

// Gives memcpy the parameter order and void result that the template asks for.
inline void memcpyIntoSlot(const char* in, std::size_t size, char* out) {
  std::memcpy(out, in, size);
}

// Begins with "->" and so has to follow BENCHMARK(...) directly, before the semicolon.
#define SLOT_SIZES ->Arg(8)->Arg(15)->Arg(40)->Arg(79)
BENCHMARK(BM_copyIntoSlot<memcpyIntoSlot>) SLOT_SIZES;
#if defined(QP_VECTOR)
BENCHMARK(BM_copyIntoSlot<vector::copyBytes>) SLOT_SIZES;
#endif

#define SIZES ->Arg(8)->Arg(15)->Arg(40)->Arg(80)->Arg(1000)
BENCHMARK(BM_findLineEnd<portable::findAny>) SIZES;
BENCHMARK(BM_findOneByte<portable::findAny>) SIZES;
BENCHMARK(BM_findBelow<portable::findBelow>) SIZES;
BENCHMARK(BM_findAtLeast<portable::findAtLeast>) SIZES;
BENCHMARK(BM_copyUntilBelow<portable::copyUntilBelow>) SIZES;
#if defined(QP_VECTOR)
// The same sizes as the portable runs, so that the results pair up.
BENCHMARK(BM_findLineEnd<vector::findAny>) SIZES;
BENCHMARK(BM_findOneByte<vector::findAny>) SIZES;
BENCHMARK(BM_findBelow<vector::findBelow>) SIZES;
BENCHMARK(BM_findAtLeast<vector::findAtLeast>) SIZES;
BENCHMARK(BM_copyUntilBelow<vector::copyUntilBelow>) SIZES;
BENCHMARK(BM_copyIfNoneBelow<vector::copyIfNoneBelow>)->Arg(40)->Arg(112)->Arg(160);
// Adds 112 and 160, which SIZES lacks; with its 40, both copies can be compared at the same three
// sizes.
BENCHMARK(BM_copyUntilBelow<vector::copyUntilBelow>)->Arg(112)->Arg(160);
#endif

}  // namespace

BENCHMARK_MAIN();
