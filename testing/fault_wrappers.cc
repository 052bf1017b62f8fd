/*
 * Each call asks a FaultState how many bytes may still pass, hands the wrapped service at most
 * that many and counts what went through. Reads and printer writes first use up the interruptions,
 * while writeOutput does not look at them. Writes loop until their data is gone; a read makes one
 * inner call and may give less than was asked.
 */
#include "testing/fault_wrappers.h"

namespace testing_support {

host::IoStatus FaultyStreams::writeOutput(std::string_view data) {
  while (!data.empty()) {
    // Tested before each piece, so a write ending exactly on the limit succeeds. With failAfter
    // 100, 80 bytes pass, then 20 of the next 30, then failWith.
    if (output_.exhausted()) return output_.faults().failWith;
    std::size_t n = output_.allowance(data.size());
    host::IoStatus status = inner_.writeOutput(data.substr(0, n));
    if (status != host::IoStatus::ok) return status;
    output_.passed(n);
    data.remove_prefix(n);
  }
  return host::IoStatus::ok;
}

host::IoStatus FaultyStreams::finishOutput() {
  host::IoStatus status = inner_.finishOutput();
  if (status != host::IoStatus::ok) return status;
  return output_.faults().finishWith.value_or(host::IoStatus::ok);
}

host::IoStatus FaultyStreams::readInput(char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  if (input_.interrupt()) return host::IoStatus::interrupted;
  if (input_.exhausted()) return input_.faults().failWith;
  host::IoStatus status = inner_.readInput(buffer, input_.allowance(size), got);
  input_.passed(got);
  return status;
}

host::IoStatus FaultyFileSystem::read(int handle, char* buffer, std::size_t size,
                                      std::size_t& got) {
  got = 0;
  if (reads_.interrupt()) return host::IoStatus::interrupted;
  if (reads_.exhausted()) return reads_.faults().failWith;
  host::IoStatus status = inner_.read(handle, buffer, reads_.allowance(size), got);
  reads_.passed(got);
  return status;
}

host::PrinterStatus FaultyPrinter::write(std::string_view& data) {
  if (writes_.interrupt()) return host::PrinterStatus::interrupted;
  while (!data.empty()) {
    if (writes_.exhausted()) return writes_.faults().failWith;
    std::size_t n = writes_.allowance(data.size());
    std::string_view piece = data.substr(0, n);
    host::PrinterStatus status = inner_.write(piece);
    // The inner port shortens piece by what it took. That count leaves data even when the status
    // is an error, so the caller sees what remains.
    std::size_t taken = n - piece.size();
    writes_.passed(taken);
    data.remove_prefix(taken);
    if (status != host::PrinterStatus::ok) return status;
  }
  return host::PrinterStatus::ok;
}

host::PrinterStatus FaultyPrinter::finish() {
  host::PrinterStatus status = inner_.finish();
  if (status != host::PrinterStatus::ok) return status;
  return writes_.faults().finishWith.value_or(host::PrinterStatus::ok);
}

}  // namespace testing_support
