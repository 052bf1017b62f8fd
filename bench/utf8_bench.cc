// UTF-8 mapped to code page 437 characters, a 64 KB read at a time, in both forms: the 64-byte
// steps where the processor has them and the 16-byte ones, on the listing's ASCII, with every e
// an é, and with most letters and lines' rules multi-byte (bench/unix_text.py's three forms).
#include <benchmark/benchmark.h>

#include <string>

#include "textio/utf8_characters.h"

namespace {

std::string block(int form) {
  const std::string line = "  template<typename _Tp> inline bool operator==(const list<_Tp>& x,";
  std::string text;
  while (text.size() < 65536) {
    for (char c : line) {
      if (form >= 1 && c == 'e') {
        text += "\xc3\xa9";
      } else if (form == 2 && (c == 'a' || c == 'o' || c == 'i')) {
        text += "\xc3\xb3";
      } else if (form == 2 && c == '=') {
        text += "\xe2\x94\x80";
      } else {
        text += c;
      }
    }
    text += '\n';
  }
  text.resize(65536);
  return text;
}

template <std::size_t (*Map)(const char*, std::size_t, char*)>
void BM_map(benchmark::State& state) {
  const std::string text = block(static_cast<int>(state.range(0)));
  std::string out(text.size(), '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(Map(text.data(), text.size(), out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_map<textio::utf8ToCp437>)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_map<textio::utf8ToCp437Narrow>)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
