// Forced in ahead of a program's own sources for the break table test: every call the program
// makes into the text I/O layer is counted when the statement holding it has ended, and the
// test's hook acts at that moment. The layer's headers come first, so only the program's calls
// are wrapped.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include "textio/console.h"
#include "textio/printer_channel.h"
#include "textio/text_file_input.h"
#include "textio/text_values.h"

namespace testing_support {

// Called each time the statement holding one more layer call has ended.
extern std::function<void()> afterLayerCall;

// Lives to the end of the full expression that holds the call; not counted while a run's end
// unwinds it.
struct LayerCallProbe {
  ~LayerCallProbe();
};

}  // namespace testing_support

#define QP_PROBED(call) (static_cast<void>(::testing_support::LayerCallProbe{}), call)

#define printText(...) QP_PROBED(printText(__VA_ARGS__))
#define printInteger(...) QP_PROBED(printInteger(__VA_ARGS__))
#define printReal(...) QP_PROBED(printReal(__VA_ARGS__))
#define endLine(...) QP_PROBED(endLine(__VA_ARGS__))
#define cursorToColumnOne(...) QP_PROBED(cursorToColumnOne(__VA_ARGS__))
#define soundBell(...) QP_PROBED(soundBell(__VA_ARGS__))
#define pollKey(...) QP_PROBED(pollKey(__VA_ARGS__))
#define endProgram(...) QP_PROBED(endProgram(__VA_ARGS__))
#define setPrinterWidth(...) QP_PROBED(setPrinterWidth(__VA_ARGS__))
#define selectPrinter(...) QP_PROBED(selectPrinter(__VA_ARGS__))
#define endPrinterOutput(...) QP_PROBED(endPrinterOutput(__VA_ARGS__))
#define commandTail(...) QP_PROBED(commandTail(__VA_ARGS__))
#define openForInput(...) QP_PROBED(openForInput(__VA_ARGS__))
#define atEndOfFile(...) QP_PROBED(atEndOfFile(__VA_ARGS__))
#define readLine(...) QP_PROBED(readLine(__VA_ARGS__))
#define readLineInto(...) QP_PROBED(readLineInto(__VA_ARGS__))
#define readLineView(...) QP_PROBED(readLineView(__VA_ARGS__))
#define closeFiles(...) QP_PROBED(closeFiles(__VA_ARGS__))
#define concatText(...) QP_PROBED(concatText(__VA_ARGS__))
#define compareText(...) QP_PROBED(compareText(__VA_ARGS__))
#define charText(...) QP_PROBED(charText(__VA_ARGS__))
#define textLength(...) QP_PROBED(textLength(__VA_ARGS__))
#define findText(...) QP_PROBED(findText(__VA_ARGS__))
#define leftText(...) QP_PROBED(leftText(__VA_ARGS__))
#define overwriteText(...) QP_PROBED(overwriteText(__VA_ARGS__))
#define blanks(...) QP_PROBED(blanks(__VA_ARGS__))
#define repeatText(...) QP_PROBED(repeatText(__VA_ARGS__))
#define intToText(...) QP_PROBED(intToText(__VA_ARGS__))
#define add16(...) QP_PROBED(add16(__VA_ARGS__))
#define subtract16(...) QP_PROBED(subtract16(__VA_ARGS__))
#define addReal(...) QP_PROBED(addReal(__VA_ARGS__))
#define divideReal(...) QP_PROBED(divideReal(__VA_ARGS__))
#define realToInt16(...) QP_PROBED(realToInt16(__VA_ARGS__))
#define realToInt32(...) QP_PROBED(realToInt32(__VA_ARGS__))
#define remainder32(...) QP_PROBED(remainder32(__VA_ARGS__))
#define compareReal(...) QP_PROBED(compareReal(__VA_ARGS__))
