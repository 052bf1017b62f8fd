// An output that a failed run never spoils.
//
// A regular file (or a new one) is written to a temporary file in the same folder and renamed
// over the old one only when everything was written, so a failure leaves the earlier output as
// it was. A device, a FIFO or a symlink to one is written through and never unlinked; a symlink
// to a regular file keeps its link, and its target is replaced safely. "-" is standard output.
#pragma once

#include <cstdio>
#include <string>

namespace lptview {

// The name of path without its folder.
std::string baseOf(const std::string& path);
// The mkstemp or mkdtemp pattern of a hidden temporary name in path's folder, beside it.
std::string temporaryPatternBeside(const std::string& path);

class OutputFile {
 public:
  // Throws std::runtime_error ("cannot write PATH: why") when it cannot be made.
  explicit OutputFile(const std::string& path);
  ~OutputFile();  // without commit(), the temporary file goes away
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* stream() { return stream_; }
  // The output as messages name it: "standard output" for "-".
  const std::string& name() const { return name_; }
  // Writes out what is buffered and puts the file in place. Throws std::runtime_error.
  void commit();
  // commit() in two steps: the file complete on the disk, then in place of the earlier one
  // (which a caller may do under interruption::hold() with more).
  void finishWriting();
  void putInPlace();
  void write(const void* data, std::size_t size);
  // The mode of a new file under the umask; call it once before files are made on threads.
  static unsigned newFileMode();

 private:
  [[noreturn]] void fail(int error) const;
  void dropTemporaryFile();

  std::string path_;
  std::string name_;
  std::string target_;     // the file renamed over; empty when written through
  std::string temporary_;  // empty when written through
  std::FILE* stream_ = nullptr;
  bool standardOutput_ = false;
  bool written_ = false;
  bool committed_ = false;
};

}  // namespace lptview
