// lptview: draws the sheets an ESC/P printer would print from the bytes sent to it.

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <csignal>

#include "lptview/command_line.h"
#include "lptview/interruption.h"
#include "lptview/standard_descriptors.h"
#include "lptview/viewer.h"

int main(int argc, char** argv) {
  lptview::occupyStandardDescriptors();
  // A file past `ulimit -f` is a write that fails with EFBIG, named as any other.
  std::signal(SIGXFSZ, SIG_IGN);
  lptview::interruption::takeSignals();
  lptview::CommandLine line = lptview::readCommandLine(argc, argv);
  int status = line.run ? lptview::runViewer(line.settings) : line.status;
  // cairo and fontconfig keep fonts for the life of the process; give them back so that a
  // leak checker sees only what this program lost.
  cairo_debug_reset_static_data();
  FcFini();
  return status;
}
