// The operations a program calls, and all that quadrix/ and pagora/ include of the layer besides
// the byte scanner (and, in their start-ups, textio/start_up.h). Every operation is declared
// through the list below and nowhere else, and the break-anywhere probe wraps each one from the
// same list, so that a new operation cannot escape it. Each runs the event check first.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

// The values, and the few operations that every line takes, defined inline.
#include "textio/text_file_input.h"
#include "textio/text_values.h"

// X(result, name, (parameters), (arguments)) for each operation.
#define QP_TEXTIO_OPERATIONS(X)                                                                    \
  /* the console */                                                                                \
  X(void, printText, (std::string_view text), (text))                                              \
  X(void, printInteger, (std::int16_t value), (value))                                             \
  X(void, printReal, (float value), (value))                                                       \
  X(void, endLine, (), ())                                                                         \
  X(void, cursorToColumnOne, (), ())                                                               \
  /* A status rewritten count times, as cursorToColumnOne, printText(text) and                     \
     printReal(value) each time, value counting up by 1 from first as a real does. */              \
  X(void, printStatusRun, (std::string_view text, float first, std::int32_t count),                \
    (text, first, count))                                                                          \
  /* Printer lines, each after the status of its number: printText(text), printReal(value),        \
     cursorToColumnOne() and printPrinterLine(line) for each line, value counting up by 1 from     \
     first as a real does. */                                                                      \
  X(void, printLinesWithStatus,                                                                    \
    (std::string_view text, float first, std::span<const std::string_view> lines),                 \
    (text, first, lines))                                                                          \
  X(void, soundBell, (), ())                                                                       \
  /* The next key: empty when none is waiting, else 1 byte, or 0 and a scan code. */               \
  X(Text, pollKey, (), ())                                                                         \
  /* Before a wait for a key from the terminal while the screen output goes elsewhere: what        \
     the key does, in one line on standard error when that is a terminal. */                       \
  X(void, noteKeyWait, (std::string_view note), (note))                                            \
  X(void, endProgram, (), ())                                                                      \
                                                                                                   \
  /* the printer: items go to it from selectPrinter to the next endLine or                         \
     endPrinterOutput */                                                                           \
  X(void, setPrinterWidth, (std::int16_t width), (width))                                          \
  X(void, selectPrinter, (), ())                                                                   \
  X(void, endPrinterOutput, (), ())                                                                \
  /* A printer line: selectPrinter, printText(text) and endLine in one. */                         \
  X(void, printPrinterLine, (std::string_view text), (text))                                       \
                                                                                                   \
  /* files: the name argument (leading blanks skipped, letters upper-cased), numbered              \
     slots, lines by the console device's rules; an empty list closes every slot and the           \
     printer channel */                                                                            \
  X(Text, commandTail, (), ())                                                                     \
  X(void, openForInput, (std::string_view name, std::int16_t fileNumber), (name, fileNumber))      \
  X(bool, endOfFile, (std::int16_t fileNumber), (fileNumber))                                      \
  X(Text, readLine, (std::int16_t fileNumber), (fileNumber))                                       \
  /* The next line as a view that stays valid until the slot is read or tested again;              \
     line holds it when it cannot be shown where it lies in the buffer. */                         \
  X(std::string_view, readLineView, (std::int16_t fileNumber, Text & line), (fileNumber, line))    \
  /* The same, and where the line's control bytes lie when the reader's map knows. */              \
  X(::textio::LineWithControls, readLineWithControls, (std::int16_t fileNumber, Text & line),      \
    (fileNumber, line))                                                                            \
  /* The lines that lie whole in the buffer from here on, taken as a run (BufferedLines). */       \
  X(::textio::BufferedLines, bufferedLines, (std::int16_t fileNumber), (fileNumber))               \
  X(void, closeFiles, (std::initializer_list<std::int16_t> fileNumbers), (fileNumbers))            \
  /* A filter's lines in one piece: reads up to count lines of a disk file and writes each to      \
     redirected output as printText and endLine would, those that end in CR LF and lie whole       \
     in its buffer, up to the first other line, which is left to be read; gives how many. On       \
     the screen, or with a line of the console open, it writes none. */                            \
  X(std::int16_t, copyPlainLines, (std::int16_t fileNumber, std::int16_t count),                   \
    (fileNumber, count))                                                                           \
                                                                                                   \
  /* texts */                                                                                      \
  X(Text, concatText, (std::string_view a, std::string_view b), (a, b))                            \
  /* Negative, zero or positive as a sorts before, equal to or after b (bytes unsigned). */        \
  X(int, compareText, (std::string_view a, std::string_view b), (a, b))                            \
  X(Text, charText, (int code), (code))                                                            \
  X(std::int16_t, textLength, (std::string_view text), (text))                                     \
  /* 1-based position of the first occurrence of needle, 0 when there is none. */                  \
  X(std::int16_t, findText, (std::string_view haystack, std::string_view needle),                  \
    (haystack, needle))                                                                            \
  X(Text, leftText, (std::string_view text, int count), (text, count))                             \
  X(void, overwriteText, (Text & text, int position, int count, std::string_view replacement),     \
    (text, position, count, replacement))                                                          \
  X(Text, blanks, (int count), (count))                                                            \
  X(Text, repeatText, (int count, std::string_view text), (count, text))                           \
  X(Text, intToText, (std::int16_t value), (value))                                                \
                                                                                                   \
  /* numbers: range-tested 16-bit arithmetic; single-precision arithmetic, whose                   \
     overflow or invalid result raises Overflow; rounding to nearest, ties to even */              \
  X(std::int16_t, add16, (std::int16_t a, std::int16_t b), (a, b))                                 \
  X(std::int16_t, subtract16, (std::int16_t a, std::int16_t b), (a, b))                            \
  X(float, addReal, (float a, float b), (a, b))                                                    \
  X(float, divideReal, (float a, float b), (a, b))                                                 \
  X(std::int16_t, realToInt16, (float value), (value))                                             \
  X(std::int32_t, realToInt32, (float value), (value))                                             \
  X(std::int32_t, remainder32, (std::int32_t dividend, std::int32_t divisor), (dividend, divisor)) \
  X(int, compareReal, (float a, float b), (a, b))

namespace textio {

// Its attribute cannot go through the list, which the probe's stand-ins take too.
[[noreturn]] void endProgram();

#define QP_DECLARE_OPERATION(result, name, parameters, arguments) result name parameters;
QP_TEXTIO_OPERATIONS(QP_DECLARE_OPERATION)
#undef QP_DECLARE_OPERATION

}  // namespace textio
