/*
 * Serves streams, files and the printer from strings, counting calls and failing where fields set
 * beforehand say so. Opening a file gives a new handle with a read position of its own, which read
 * moves on and close drops. The handle refers to the file's entry and does not copy it, so the
 * entry must stay in the map while it is open.
 */
#include "testing/fake_host.h"

#include <algorithm>

namespace testing_support {

host::IoStatus FakeStreams::writeOutput(std::string_view data) {
  ++writes;
  if (failWritesWith != host::IoStatus::ok) return failWritesWith;
  output.append(data);
  return host::IoStatus::ok;
}

host::IoStatus FakeStreams::readInput(char* buffer, std::size_t size, std::size_t& got) {
  got = std::min(size, input.size());
  if (got == 0) return host::IoStatus::endOfData;
  std::copy_n(input.begin(), got, buffer);
  input.erase(0, got);
  return host::IoStatus::ok;
}

host::OpenStatus FakeFileSystem::openForReading(const std::vector<std::string>& components,
                                                host::OpenedFile& file) {
  lastPath = components;
  std::string path;
  for (const auto& c : components) path += "/" + c;
  // The exact name is tried first, so it wins over another that differs only in case.
  auto it = files.find(path);
  if (it == files.end()) {
    // As on the real file system, a name differing only in ASCII case matches.
    auto fold = [](std::string s) {
      for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      return s;
    };
    it = std::find_if(files.begin(), files.end(),
                      [&](const auto& entry) { return fold(entry.first) == fold(path); });
  }
  if (it == files.end()) return host::OpenStatus::notFound;
  if (it->second.openStatus != host::OpenStatus::ok) return it->second.openStatus;
  file.handle = nextHandle_++;
  file.isDevice = it->second.isDevice;
  file.mayWait = it->second.isDevice;
  open_[file.handle] = Open{&it->second};
  ++openHandles;
  return host::OpenStatus::ok;
}

host::OpenStatus FakeFileSystem::openStandardInput(host::OpenedFile& file) {
  // Open keeps just a pointer, so the record has to outlive this call; each open fills the same
  // record anew.
  static File input;
  input.bytes = standardInput;
  input.isDevice = true;
  file.handle = nextHandle_++;
  file.isDevice = true;
  file.mayWait = true;
  open_[file.handle] = Open{&input};
  ++openHandles;
  return host::OpenStatus::ok;
}

bool FakeFileSystem::currentDirectory(std::vector<std::string>& components) {
  components = cwd;
  return cwdReadable;
}

host::IoStatus FakeFileSystem::read(int handle, char* buffer, std::size_t size, std::size_t& got) {
  // A handle that is not open makes at throw.
  Open& o = open_.at(handle);
  if (o.file->failReads) return host::IoStatus::failed;
  // With 1000 bytes, blocks of 512 and a large buffer, reads give 512, then 488, then the end of
  // data.
  got = std::min({size, blockSize, o.file->bytes.size() - o.position});
  if (got == 0) return host::IoStatus::endOfData;
  std::copy_n(o.file->bytes.begin() + static_cast<std::ptrdiff_t>(o.position), got, buffer);
  o.position += got;
  bytesDelivered += got;
  return host::IoStatus::ok;
}

void FakeFileSystem::close(int handle) {
  if (open_.erase(handle)) --openHandles;
}

host::PrinterStatus FakePrinter::open() {
  if (!available) return host::PrinterStatus::unavailable;
  isOpen = true;
  ++opens;
  return host::PrinterStatus::ok;
}

host::PrinterStatus FakePrinter::write(std::string_view& data) {
  ++writes;
  if (bytes.size() + data.size() > failAfter) {
    // With failAfter 10, 8 bytes received and 5 more coming, 2 are taken and data keeps the other
    // 3. The min keeps the subtraction from wrapping when more than failAfter bytes have already
    // arrived. A write that ends exactly at the limit still succeeds.
    std::size_t taken = failAfter - std::min(failAfter, bytes.size());
    bytes.append(data.substr(0, taken));
    data.remove_prefix(taken);
    if (onFailure) onFailure();
    return failWith;
  }
  bytes.append(data);
  data = {};
  return host::PrinterStatus::ok;
}

}  // namespace testing_support
