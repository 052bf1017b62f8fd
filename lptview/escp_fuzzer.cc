// Any byte stream, fed whole or in two pieces split anywhere, gives the same sheets; sheets
// come numbered one after another and every run stands on its sheet or reaches into it from
// just above.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lptview/escp_interpreter.h"

namespace {

// Keeps a copy of each sheet, because the interpreter drops its own once takeSheet returns.
struct Collect : lptview::SheetSink {
  void takeSheet(const lptview::Sheet& sheet) override { sheets.push_back(sheet); }
  std::vector<lptview::Sheet> sheets;
};

// Runs are compared one by one, so text cut between two feeds must also come out joined into the
// same runs.
bool same(const std::vector<lptview::Sheet>& a, const std::vector<lptview::Sheet>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].number != b[i].number || a[i].runs.size() != b[i].runs.size()) return false;
    for (std::size_t k = 0; k < a[i].runs.size(); ++k) {
      const lptview::GlyphRun& x = a[i].runs[k];
      const lptview::GlyphRun& y = b[i].runs[k];
      if (x.x != y.x || x.y != y.y || x.advance != y.advance || x.style != y.style ||
          x.codes != y.codes) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  lptview::PrinterOptions options;
  // The first byte is not printed: bit 0 picks the 24-pin units, bit 1 A4 paper, and the upper six
  // bits the cut.
  options.escp2 = (data[0] & 1) != 0;
  if (data[0] & 2) options.paper = lptview::a4Paper;
  const std::uint8_t* stream = data + 1;
  std::size_t length = size - 1;
  std::int64_t paperLength =
      static_cast<std::int64_t>(options.paper.lengthInches * lptview::unitsPerInchDown + 0.5);

  Collect whole;
  {
    lptview::EscpInterpreter printer(options, whole);
    printer.feed(stream, length);
    printer.finish();
  }
  if (whole.sheets.empty()) std::abort();
  for (std::size_t i = 0; i < whole.sheets.size(); ++i) {
    if (whole.sheets[i].number != static_cast<std::int64_t>(i) + 1) std::abort();
    for (const lptview::GlyphRun& run : whole.sheets[i].runs) {
      if (run.codes.empty() || run.advance <= 0 || run.x < 0) std::abort();
      // A run repeated on the next sheet starts less than one normal cell, 135 units, above its
      // top, so y can go down to -134.
      if (run.y < -135 || run.y >= paperLength) std::abort();
    }
  }

  Collect split;
  {
    lptview::EscpInterpreter printer(options, split);
    // The modulus is length + 1 so that the second piece may be empty: with a first byte of 4 and
    // 10 stream bytes, 7919 % 11 is 10.
    std::size_t cut = length == 0 ? 0 : (data[0] >> 2) * 7919u % (length + 1);
    printer.feed(stream, cut);
    printer.feed(stream + cut, length - cut);
    printer.finish();
  }
  if (!same(whole.sheets, split.sheets)) std::abort();
  return 0;
}
