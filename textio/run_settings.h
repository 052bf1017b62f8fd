// What a program's command line asks of a run, beyond what the DOS program did.
#pragma once

namespace textio {

struct RunSettings {
  // The file is standard input ("-"): commandTail gives STDIN, and its open reads standard
  // input, with 1Ah as data, as CONS: does.
  bool standardInputFile = false;
  // An input that cannot be read twice (standard input, a FIFO, a device named by its path) is
  // read to its end into a temporary copy at its first open; its later opens read the copy.
  bool keepsCopies = false;
  // --unix: a lone LF ends a line too (a CR right before it belongs to that line end).
  bool lineFeedEnds = false;
  // --unix in QUADRIX: a valid UTF-8 sequence is one character, its code page 437 byte, in the
  // lines read and in the command tail; a BOM that starts the file is dropped.
  bool utf8Characters = false;
  // --unix in PAGORA: a line written to redirected standard output ends in LF alone.
  bool lineFeedOutput = false;
};

}  // namespace textio
