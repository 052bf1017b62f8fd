#include "pagora/repaginate.h"
#include "textio/program.h"

int main(int argc, char** argv) {
  return textio::runPosixProgram(argc, argv, "PAGORA  ", pagora::repaginate);
}
