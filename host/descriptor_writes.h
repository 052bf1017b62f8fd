// Writes to a descriptor and what their failures mean, for host's own files: the layer sees no
// descriptor.
#pragma once

#include <string_view>

#include "host/clock.h"
#include "host/streams.h"

namespace host {

// Writes all of bytes to fd. Once the run is ending (host::runEnding), gives up when fd takes
// nothing for a second: false then, with errno EAGAIN; other failures leave their errno.
bool writeWhileAllowed(int fd, std::string_view bytes, Clock& clock = systemClock()) noexcept;

// Maps an errno value of a failed write.
IoStatus writeFailureStatus(int error) noexcept;

}  // namespace host
