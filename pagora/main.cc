/*
 * Hands repaginate() to runPosixProgram() as a callback, and the runner's return value becomes the
 * exit status.
 */
#include "pagora/repaginate.h"
#include "textio/program.h"

namespace {

constexpr char usage[] =
    "Usage: pagora FILE > OUT\n"
    "Write a text laid out in 66-line pages (60 lines of body, then a 6-line bottom\n"
    "margin) to standard output as 60-line pages, leaving out the blank margin lines.\n"
    "\n"
    "Lines end with CR LF or CR; convert a Unix file with: sed 's/$/\\r/'\n"
    "See pagora(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Two blanks pad the name to eight characters.
  return textio::runPosixProgram(argc, argv, {"PAGORA  ", usage, pagora::repaginate, false});
}
