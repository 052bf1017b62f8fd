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
};

}  // namespace textio
