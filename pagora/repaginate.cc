#include "pagora/repaginate.h"

#include <cstdint>

#include "textio/console.h"
#include "textio/text_file_input.h"

namespace pagora {

using namespace textio;

namespace {

void writeLine(const Text& text) {
  checkEvents();
  printText(text);
  checkEvents();
  endLine();
}

bool isBlankMarginLine(const Text& text) {
  return compareText(text, "") == 0 || compareText(text, " ") == 0;
}

}  // namespace

void repaginate() {
  checkEvents();
  Text fileName = commandTail();
  checkEvents();
  openForInput(fileName, 1);
  Text lineText;
  const Text filler = " ";
  // Every block is processed: the DOS program stopped silently after block 999999.
  for (std::uint64_t blockNumber = 1;; ++blockNumber) {
    checkEvents();
    if (atEndOfFile(1) != 0) break;
    for (int rowNumber = 1; rowNumber <= bodyLines; ++rowNumber) {
      checkEvents();
      if (~atEndOfFile(1) != 0) {
        checkEvents();
        readLineInto(1, lineText);
        writeLine(lineText);
      }
    }
    checkEvents();
    bool marginHasText = false;
    for (int rowNumber = 1; rowNumber <= marginLines; ++rowNumber) {
      checkEvents();
      if (~atEndOfFile(1) != 0) {
        checkEvents();
        readLineInto(1, lineText);
        checkEvents();
        if (!isBlankMarginLine(lineText)) {
          marginHasText = true;
          writeLine(lineText);
        }
      }
    }
    checkEvents();
    if (marginHasText) {
      for (int fillerNumber = 1; fillerNumber <= fillerLines; ++fillerNumber) writeLine(filler);
    }
  }
  checkEvents();
  closeFiles({1});
  checkEvents();
  endProgram();
}

}  // namespace pagora
