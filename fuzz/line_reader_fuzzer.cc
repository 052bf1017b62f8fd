// Lines read through the layer match the plain statement of the rules, whatever the bytes and
// however the reads are cut into blocks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/reference_lines.h"
#include "testing/run_harness.h"
#include "textio/operations.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  testing_support::FakeRun run;
  bool isDevice = data[0] & 0x80;
  run.files.blockSize = (data[0] & 0x7F) == 0x7F ? 65536 : (data[0] & 0x7F) + 1;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  run.files.files["/WORK/F"] = {bytes, isDevice};
  run.commandTail = "f";

  std::vector<std::string> lines;
  int status = run([&] {
    textio::openForInput(textio::commandTail(), 1);
    while (textio::atEndOfFile(1) == 0) lines.push_back(textio::readLine(1));
    textio::closeFiles({1});
  });

  fuzzing::ReferenceLines expected = fuzzing::referenceLines(bytes, isDevice);
  if (lines != expected.lines) std::abort();
  if (status != (expected.tooLong ? 1 : 0)) std::abort();
  if (expected.tooLong && run.streams.output.find("Illegal function call") == std::string::npos) {
    std::abort();
  }
  if (run.files.openHandles != 0) std::abort();  // the end closes every file
  return 0;
}
