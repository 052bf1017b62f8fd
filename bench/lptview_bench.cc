// lptview's two halves on a stream laid out as QUADRIX prints: the ESC/P interpreter alone,
// and the interpreter with the PDF drawing on one thread and on several.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <thread>

#include "lptview/escp_interpreter.h"
#include "lptview/output_file.h"
#include "lptview/pdf_writer.h"

namespace {

std::string quadrixStream(int sheets) {
  // The literal is cut after these escapes because C and A are hex digits: "\x1bC" in one piece
  // would be read as a single, longer escape.
  std::string s =
      "\x1b"
      "C!\x0f\x1bM\x1bS0\x1b"
      "A\x06\r\n\n";
  int page = 1;
  for (int sheet = 0; sheet < sheets; ++sheet) {
    // Each row takes two pages, so a sheet takes four: sheet 0 has 1 to 4, sheet 1 starts at 5.
    for (int row = 0; row < 2; ++row, page += 2) {
      std::string heading = "Printing pages " + std::to_string(page) + " thru " +
                            std::to_string(page + 1) + " of LISTING.TXT ";
      heading.resize(160, '-');
      s += heading + "\r\n\r\n";
      for (int i = 1; i <= 60; ++i) {
        std::string left = "    if (count_" + std::to_string(i) + " > limit) { return x; }";
        left.resize(79, ' ');
        // 79 columns and the two of "| " put the right page's text at offset 81. It is not padded,
        // so line lengths vary with the numbers.
        s += left + "| " + "  static int table[" + std::to_string(i * page) + "];\r\n";
      }
      s += "\f";
    }
  }
  return s + "\x1b@";
}

// Stands in for the PDF writer so that interpreting is timed alone; the sum of runs gives the loop
// a result to keep.
class NullSink : public lptview::SheetSink {
 public:
  void takeSheet(const lptview::Sheet& sheet) override { runs += sheet.runs.size(); }
  std::size_t runs = 0;
};

void BM_Interpret(benchmark::State& state) {
  std::string stream = quadrixStream(64);
  for (auto _ : state) {
    // Sink and interpreter are new in each pass, so no printer state carries over; building them
    // is part of the time.
    NullSink sink;
    lptview::EscpInterpreter printer({}, sink);
    printer.feed(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
    printer.finish();
    benchmark::DoNotOptimize(sink.runs);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  // The 64 must match the sheets asked of quadrixStream above.
  state.counters["sheets/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 64), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Interpret)->Unit(benchmark::kMillisecond);

void BM_DrawPdf(benchmark::State& state) {
  const int sheets = 256;
  std::string stream = quadrixStream(sheets);
  int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    lptview::OutputFile out("/dev/null");
    lptview::PdfWriter pdf(out, lptview::PageSetup{}, "bench", threads);
    lptview::EscpInterpreter printer({}, pdf);
    printer.feed(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
    printer.finish();
    // The order matters: the interpreter finishes first, while its sink can still take sheets,
    // then the PDF, and only then is the file committed.
    pdf.finish();
    out.commit();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["sheets/s"] = benchmark::Counter(static_cast<double>(state.iterations() * sheets),
                                                  benchmark::Counter::kIsRate);
}
// One thread, then the processor's count held to 2 to 16: 8 stays 8, 64 becomes 16, and 0
// (unknown) becomes 2. Real time is used because the main thread's CPU time would leave out work
// done on other threads.
BENCHMARK(BM_DrawPdf)
    ->Arg(1)
    ->Arg(static_cast<int>(std::max(2u, std::min(16u, std::thread::hardware_concurrency()))))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
