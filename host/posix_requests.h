// What host's own files need of the requests: the wakeup descriptor, the signals and the helper
// threads. Nothing above host/ includes it: the layer sees no descriptor and no signal.
#pragma once

#include <signal.h>

#include <functional>
#include <thread>

#include "host/requests.h"

namespace host {

// Descriptor that becomes readable when a request is noted; blocking host calls poll it so
// that a break ends a wait. Drained by drainWakeups.
int wakeDescriptor() noexcept;
void drainWakeups() noexcept;

// The signals that mean a fault of the thread they arrive on; their handler must run there.
inline constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGQUIT, SIGTRAP};

// A thread for the host's own work. The signals stay with the main thread, whose waits they
// must interrupt, except the crash signals, and SIGTTOU: a write to the terminal from the
// background stops the job under `stty tostop` as any program's would.
std::thread startHelperThread(std::function<void()> body);

// Installs the SIGINT, SIGTERM and SIGHUP handlers and ignores SIGPIPE and SIGXFSZ. Idempotent.
void installSignalHandlers() noexcept;

}  // namespace host
