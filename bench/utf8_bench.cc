// UTF-8 mapped to code page 437 characters, a 64 KB read at a time, with each of the steps the
// processor has (64, 32, 16 bytes), on the listing's ASCII, with every e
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

template <textio::Utf8Steps Steps>
void BM_map(benchmark::State& state) {
  if (!textio::utf8StepsHere(Steps)) {
    state.SkipWithError("the processor has no such vectors");
    return;
  }
  const std::string text = block(static_cast<int>(state.range(0)));
  std::string out(text.size(), '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(textio::utf8ToCp437With(Steps, text.data(), text.size(), out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_map<textio::Utf8Steps::sixtyFour>)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_map<textio::Utf8Steps::thirtyTwo>)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_map<textio::Utf8Steps::sixteen>)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
