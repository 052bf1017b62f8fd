// What the event check of every layer operation costs when nothing is pending, and what the hot
// console and number paths cost.
#include <benchmark/benchmark.h>

#include "textio/console.h"
#include "textio/number_form.h"

namespace {

void BM_checkEventsNothingPending(benchmark::State& state) {
  host::takeRequests();
  for (auto _ : state) {
    textio::checkEvents();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_checkEventsNothingPending);

void BM_numberFormCounter(benchmark::State& state) {
  std::string text;
  float value = 1;
  for (auto _ : state) {
    text.clear();
    textio::appendNumberForm(text, value);
    value = value < 9999999 ? value + 1 : 1;
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_numberFormCounter);

// The row progress of sheet printing: line numbers 1 to 60, written where the caller keeps them.
void BM_writeNumberFormLineNumbers(benchmark::State& state) {
  char form[textio::numberFormSize];
  float value = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(textio::writeNumberForm(form, value));
    benchmark::ClobberMemory();
    value = value < 60 ? value + 1 : 1;
  }
}
BENCHMARK(BM_writeNumberFormLineNumbers);

void BM_numberFormFraction(benchmark::State& state) {
  std::string text;
  for (auto _ : state) {
    text.clear();
    textio::appendNumberForm(text, 12345.678f);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_numberFormFraction);

}  // namespace

BENCHMARK_MAIN();
