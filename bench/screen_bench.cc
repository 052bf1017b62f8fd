// What the screen costs the console on a terminal: a status line rewritten in place, and lines
// that scroll through the window and are drawn in frames.
#include <benchmark/benchmark.h>

#include <string>

#include "textio/screen_model.h"

namespace {

void BM_statusRewrite(benchmark::State& state) {
  textio::ScreenModel model(40, 120, 40, 1);
  int count = 1;
  std::string number;
  for (auto _ : state) {
    number.assign(1, ' ');
    number += std::to_string(count++);
    number.push_back(' ');
    model.cursorToColumnOne();
    model.putText("Reading record ");
    model.putText(number);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_statusRewrite);

void BM_scrolledLinesInFrames(benchmark::State& state) {
  textio::ScreenModel model(40, 120, 40, 1);
  textio::FrameRenderer renderer(model, true);
  const std::string line =
      "  template<typename _Tp, typename _Alloc = std::allocator<_Tp> > class vector : protected";
  std::string frame;
  int lines = 0;
  for (auto _ : state) {
    model.putText(line);
    model.putByte('\r');
    if (++lines % 1024 == 0) {
      frame.clear();
      renderer.render(model, frame);
      benchmark::DoNotOptimize(frame.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_scrolledLinesInFrames);

}  // namespace

BENCHMARK_MAIN();
