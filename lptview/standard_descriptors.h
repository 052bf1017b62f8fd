// Descriptors 0, 1 and 2, open whatever the process was started with.
#pragma once

namespace lptview {

// A closed one is opened on /dev/null against its use, so that no file the run opens takes its
// number: standard input write-only (a read of it fails), standard output and standard error
// read-only (a write fails). Call first in main.
void occupyStandardDescriptors();

}  // namespace lptview
