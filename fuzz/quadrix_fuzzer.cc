// A whole QUADRIX job on arbitrary input: no printed line holds more than 160 printable bytes,
// no tab reaches the printer, every row has its heading, empty line and 60 text lines, and
// every line of the file comes out on a logical page, in order.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/reference_lines.h"
#include "quadrix/job_state.h"
#include "testing/run_harness.h"

namespace {

std::string trimmed(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// The stored form of a line on its page: tabs as blanks to the next 8-column stop, cut to
// 79, the first FF and the first 10h blanked.
std::string stored(const std::string& raw) {
  std::string line;
  for (char c : raw) {
    if (c == '\t') {
      line.append(8 - line.size() % 8, ' ');
    } else {
      line += c;
    }
    if (line.size() >= 79) break;
  }
  if (line.size() > 79) line.resize(79);
  for (char code : {'\f', '\x10'}) {
    std::size_t at = line.find(code);
    if (at != std::string::npos) line[at] = ' ';
  }
  return line;
}

std::vector<std::string> splitPrinterLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(bytes.substr(start));
      return lines;
    }
    lines.emplace_back(bytes.substr(start, end - start));
    start = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 200000) return 0;  // a few sheets are enough to cover every path
  testing_support::FakeRun run;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  run.files.files["/WORK/F"] = {bytes};
  run.files.blockSize = 4096;
  run.commandTail = "f";
  run.streams.input = "x";
  run.moduleName = "QUADRIX ";
  int status = run(quadrix::runPrintJob);

  fuzzing::ReferenceLines input = fuzzing::referenceLines(bytes, false);
  if (input.tooLong) {
    if (status != 1 || !run.printer.bytes.empty()) std::abort();  // stopped in the pre-scan
    return 0;
  }
  if (status != 0) std::abort();

  const std::string& out = run.printer.bytes;
  std::string_view setup =
      "\x1b"
      "C\x21\x0f\x1bM\x1bS0\x1b"
      "A\x06\r\n\n";
  if (out.compare(0, setup.size(), setup) != 0 || !out.ends_with("\x1b@")) std::abort();
  std::string_view body(out);
  body = body.substr(setup.size(), body.size() - setup.size() - 2);

  if (body.find('\t') != std::string_view::npos) std::abort();  // tabs are blanks on the page
  for (const std::string& line : splitPrinterLines(body)) {
    std::size_t printable = 0;
    for (unsigned char c : line) printable += c >= 32;
    if (printable > 160) std::abort();
  }

  // A CR inside a line splits it on the printer; the page structure is then not recoverable.
  for (const std::string& line : input.lines) {
    if (line.find('\r') != std::string::npos) return 0;
  }

  std::vector<std::string> printed = splitPrinterLines(body);
  std::vector<std::string> pageLines;  // in logical page order
  std::size_t i = 0;
  while (i < printed.size() && printed[i].find_first_not_of('\f') != std::string::npos) {
    std::string_view heading = printed[i];
    while (heading.starts_with('\f')) heading.remove_prefix(1);
    if (!heading.starts_with("Printing pages ") || heading.size() != 160) std::abort();
    if (i + 61 >= printed.size() || !printed[i + 1].empty()) std::abort();
    std::vector<std::string> left, right;
    for (std::size_t k = 0; k < 60; ++k) {
      const std::string& line = printed[i + 2 + k];
      if (line.size() < 81 || line.compare(79, 2, "| ") != 0) std::abort();
      left.push_back(trimmed(std::string_view(line).substr(0, 79)));
      right.push_back(trimmed(std::string_view(line).substr(81)));
    }
    pageLines.insert(pageLines.end(), left.begin(), left.end());
    pageLines.insert(pageLines.end(), right.begin(), right.end());
    i += 62;
  }
  // What is left is the form feeds after the last row.
  if (i + 1 != printed.size() || printed[i].find_first_not_of('\f') != std::string::npos) {
    std::abort();
  }

  std::vector<std::string> expected, got;
  for (const std::string& line : input.lines) {
    std::string s = trimmed(stored(line));
    if (!s.empty()) expected.push_back(s);
  }
  for (const std::string& line : pageLines) {
    if (!line.empty()) got.push_back(line);
  }
  if (expected != got) std::abort();
  return 0;
}
