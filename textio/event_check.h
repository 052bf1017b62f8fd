// The break, pause and printer-echo keys take effect at the start of every operation of this
// layer that a program calls. That is as good as a check before every statement of the
// program: whatever a statement can show, print, read or fail with goes through one of those
// operations, the statements in between (assignments, comparisons, loop steps) can neither be
// seen nor fail, and no loop of a program runs long without calling one, so a pause or a break
// is never kept waiting past the next thing the user could notice.
#pragma once

#include "host/pending_requests.h"

namespace textio {

void serviceRequests();

inline void checkEvents() {
  if (host::pendingRequests.load(std::memory_order_relaxed) != 0) [[unlikely]] {
    serviceRequests();
  }
}

}  // namespace textio
