/*
 * Fills the service table for one run from the fakes or their replacements, clears the noted
 * requests, and hands the frame a plain function that finds the caller's body through a file-level
 * pointer, set only while the run lasts.
 */
#include "testing/run_harness.h"

#include "host/requests.h"
#include "textio/program.h"

namespace testing_support {

namespace {
std::function<void()>* current = nullptr;
void trampoline() {
  (*current)();
}
}  // namespace

int FakeRun::operator()(std::function<void()> body) {
  textio::ProgramServices services;
  services.console.streams = streamsInUse ? streamsInUse : &streams;
  services.console.clock = &clock;
  services.files = filesInUse ? filesInUse : &files;
  services.printer = printerInUse ? printerInUse : &printer;
  current = &body;
  host::resetRequests();
  int status = textio::runProgram(services, moduleName, commandTail, trampoline, settings);
  current = nullptr;
  return status;
}

}  // namespace testing_support
