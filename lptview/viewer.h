// One run of lptview: the spool read, interpreted and drawn into the output.
#pragma once

#include "lptview/command_line.h"

namespace lptview {

// The exit status: 0 when the output was written, 1 when it was not, 2 when the settings
// cannot make one.
int runViewer(const ViewerSettings& settings);

}  // namespace lptview
