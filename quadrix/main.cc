#include "quadrix/job_state.h"
#include "textio/program.h"

int main(int argc, char** argv) {
  return textio::runPosixProgram(argc, argv, "QUADRIX ", quadrix::runPrintJob);
}
