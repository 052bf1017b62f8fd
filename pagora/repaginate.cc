#include "pagora/repaginate.h"

#include "textio/operations.h"

namespace pagora {

using namespace textio;

namespace {

void writeLine(std::string_view text) {
  printText(text);
  endLine();
}

bool isBlankMarginLine(std::string_view text) {
  return compareText(text, "") == 0 || compareText(text, " ") == 0;
}

}  // namespace

void repaginate() {
  Text fileName = commandTail();
  openForInput(fileName, 1);
  // The line last read: a view into the input buffer where it lies there whole, else into
  // heldLine; it is written before the next read.
  std::string_view lineText;
  Text heldLine;
  const Text filler = " ";
  // Every block is processed: the DOS program stopped silently after block 999999.
  for (;;) {
    if (endOfFile(1)) break;
    // The body's plain lines go out as they lie in the input, many at once; any other line,
    // and the first of the next buffer, is read and written on its own.
    for (int rowNumber = 1; rowNumber <= bodyLines; ++rowNumber) {
      rowNumber += copyPlainLines(1, static_cast<std::int16_t>(bodyLines - rowNumber + 1));
      if (rowNumber > bodyLines) break;
      if (!endOfFile(1)) {
        lineText = readLineView(1, heldLine);
        writeLine(lineText);
      }
    }
    bool marginHasText = false;
    for (int rowNumber = 1; rowNumber <= marginLines; ++rowNumber) {
      if (!endOfFile(1)) {
        lineText = readLineView(1, heldLine);
        if (!isBlankMarginLine(lineText)) {
          marginHasText = true;
          writeLine(lineText);
        }
      }
    }
    if (marginHasText) {
      for (int fillerNumber = 1; fillerNumber <= fillerLines; ++fillerNumber) writeLine(filler);
    }
  }
  closeFiles({1});
  endProgram();
}

}  // namespace pagora
