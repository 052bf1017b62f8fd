// PAGORA's output is every body line, every margin line with text and the filler after such a
// margin, each ending in CR LF, as the plain rules say.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/reference_lines.h"
#include "pagora/repaginate.h"
#include "testing/run_harness.h"

namespace {

void appendWritten(std::string& out, const std::string& line) {
  for (char c : line) {
    if (c == '\r' || c == '\n') {
      out += "\r\n";
    } else if (c != '\0') {
      out += c;
    }
  }
  out += "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testing_support::FakeRun run;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  run.files.files["/WORK/F"] = {bytes};
  run.files.blockSize = 4096;
  run.commandTail = "f";
  int status = run(pagora::repaginate);

  fuzzing::ReferenceLines input = fuzzing::referenceLines(bytes, false);
  std::string expected;
  const auto& lines = input.lines;
  for (std::size_t block = 0; block < lines.size(); block += 66) {
    bool marginHasText = false;
    for (std::size_t row = 0; row < 66 && block + row < lines.size(); ++row) {
      const std::string& line = lines[block + row];
      if (row < 60) {
        appendWritten(expected, line);
      } else if (line != "" && line != " ") {
        marginHasText = true;
        appendWritten(expected, line);
      }
    }
    // A line too long to read stops the run before a block it falls in is finished.
    bool cutShort = input.tooLong && block + 66 > lines.size();
    if (marginHasText && !cutShort) {
      for (int i = 0; i < 54; ++i) expected += " \r\n";
    }
  }
  if (input.tooLong) {
    // The lines before the failure are out; the report follows them.
    if (status != 1 || run.streams.output.compare(0, expected.size(), expected) != 0 ||
        run.streams.output.find("Illegal function call", expected.size()) == std::string::npos) {
      std::abort();
    }
    return 0;
  }
  if (status != 0 || run.streams.output != expected) std::abort();
  return 0;
}
