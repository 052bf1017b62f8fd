/*
 * Starts the four-up print job by handing runPrintJob() to runPosixProgram(), whose return value
 * becomes the exit status.
 */
#include "quadrix/job_state.h"
#include "textio/program.h"

namespace {

// The doubled backslash prints as a single one, so the sed command can be copied from the screen
// as it stands.
constexpr char usage[] =
    "Usage: quadrix FILE\n"
    "Print a plain-text listing four-up on an Epson-compatible (ESC/P) printer: four\n"
    "logical pages of 60 lines of up to 79 columns on each sheet. The file is read once\n"
    "first, to report the lines that will be cut and to count the sheets; at the prompt\n"
    "ESC stops and any other key prints.\n"
    "\n"
    "The printer is what the environment variable LPT1 names: a printer device, a FIFO,\n"
    "a spool file (LPT1=job.prn quadrix FILE) or, after a |, a command that takes the\n"
    "printer bytes (LPT1='|lp -o raw -d QUEUE'); unset, /dev/usb/lp0, then /dev/lp0.\n"
    "Lines end with CR LF or CR; convert a Unix file with: sed 's/$/\\r/'\n"
    "See quadrix(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // One blank pads the name to eight characters.
  return textio::runPosixProgram(argc, argv, {"QUADRIX ", usage, quadrix::runPrintJob, true});
}
