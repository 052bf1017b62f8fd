// lptview: draws the sheets an ESC/P printer would print from the bytes sent to it.

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include "lptview/command_line.h"
#include "lptview/viewer.h"

int main(int argc, char** argv) {
  lptview::CommandLine line = lptview::readCommandLine(argc, argv);
  int status = line.run ? lptview::runViewer(line.settings) : line.status;
  // cairo and fontconfig keep fonts for the life of the process; give them back so that a
  // leak checker sees only what this program lost.
  cairo_debug_reset_static_data();
  FcFini();
  return status;
}
