// Runs a program body in the frame on fake services and keeps what it produced.
#pragma once

#include <functional>
#include <string>

#include "testing/fake_clock.h"
#include "testing/fake_host.h"
#include "textio/run_settings.h"

namespace testing_support {

struct FakeRun {
  FakeStreams streams;
  FakeFileSystem files;
  FakePrinter printer;
  FakeClock clock;
  std::string moduleName = "TEST    ";
  std::string commandTail;
  textio::RunSettings settings;  // what the command line would ask (--unix)
  // When set, the run uses these instead of the fakes above (which they may wrap).
  host::StandardStreams* streamsInUse = nullptr;
  host::FileSystem* filesInUse = nullptr;
  host::PrinterPort* printerInUse = nullptr;

  // Runs body in the frame; returns the exit status.
  int operator()(std::function<void()> body);
};

}  // namespace testing_support
