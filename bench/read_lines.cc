// Reads the file named on the command line to its end through the text file layer, the way
// both programs do (the end test before every read), and writes the number of lines and bytes
// read. Lines are read as PAGORA reads them, in place in the input buffer; "--copies" makes a
// new text per line, as readLine does.
#include <cstdint>
#include <string>
#include <vector>

#include "host/posix_services.h"
#include "textio/console.h"
#include "textio/program.h"
#include "textio/start_up.h"
#include "textio/text_file_input.h"

namespace {

bool copies = false;

void body() {
  using namespace textio;
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;
  openForInput(commandTail(), 1);
  Text line;
  for (;;) {
    if (atEndOfFile(1) != 0) break;
    if (copies) {
      Text fresh = readLine(1);
      bytes += fresh.size();
    } else {
      bytes += readLineView(1, line).size();
    }
    ++lines;
  }
  closeFiles({1});
  printText(std::to_string(lines) + " lines " + std::to_string(bytes) + " bytes");
  endLine();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--copies") {
    copies = true;
    --argc;
    ++argv;
    argv[0] = argv[-1];
  }
  std::vector<std::string> operands(argv + 1, argv + argc);
  host::PosixServices posix = host::posixServices();
  return textio::runOnPosix(posix, "READLNS ", textio::commandTailOf(operands), body);
}
