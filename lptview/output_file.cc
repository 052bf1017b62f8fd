/*
 * Writes an output through a stdio stream, by one of three routes that the constructor picks:
 * standard output, straight through the path, or a temporary file that is later renamed over the
 * target. An empty temporary_ marks the first two, and the later steps branch on it. finishWriting
 * must close the file before putInPlace renames it; putInPlace calls it if the caller has not.
 */
#include "lptview/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "lptview/interruption.h"

namespace lptview {

std::string baseOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string temporaryPatternBeside(const std::string& path) {
  std::size_t slash = path.rfind('/');
  // "a/b.pdf" gives "a/.b.pdf.XXXXXX". Staying in the same folder matters because rename cannot
  // cross file systems.
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return folder + "/." + baseOf(path) + ".XXXXXX";
}

// umask can only be read by setting it: once, before threads make files at the same time.
unsigned OutputFile::newFileMode() {
  static const mode_t mode = [] {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

void OutputFile::fail(int error) const {
  throw std::runtime_error("cannot write " + name_ + ": " + std::strerror(error));
}

OutputFile::OutputFile(const std::string& path)
    : path_(path), name_(path == "-" ? "standard output" : path) {
  if (path == "-") {
    standardOutput_ = true;
    stream_ = stdout;
    return;
  }
  struct stat named {};
  bool exists = lstat(path.c_str(), &named) == 0;
  if (!exists && errno != ENOENT) fail(errno);
  std::string replaced = path;
  mode_t mode = static_cast<mode_t>(newFileMode());
  if (exists && S_ISLNK(named.st_mode)) {
    struct stat target {};
    char real[PATH_MAX];
    if (stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
        realpath(path.c_str(), real) != nullptr) {
      // The resolved path is what gets renamed over; renaming over the given path would replace
      // the link itself.
      replaced = real;
      mode = target.st_mode & 07777;
    } else {
      replaced.clear();  // a device, a FIFO, a link to nothing yet: through the link
    }
  } else if (exists && S_ISDIR(named.st_mode)) {
    fail(EISDIR);
  } else if (exists && !S_ISREG(named.st_mode)) {
    replaced.clear();
  } else if (exists) {
    mode = named.st_mode & 07777;
  }

  int fd = -1;
  if (replaced.empty()) {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail(errno);
  } else {
    std::string pattern = temporaryPatternBeside(replaced);
    {
      // Listed as it is made, so that a signal finds it.
      auto lock = interruption::hold();
      fd = mkostemp(pattern.data(), O_CLOEXEC);
      if (fd < 0) fail(errno);
      interruption::addTemporary(pattern);
    }
    temporary_ = pattern;
    target_ = replaced;
    // mkostemp makes the file readable by its owner alone, so the mode of the replaced file, or
    // that of a new one, is set here. fchmod ignores the umask, which is why newFileMode has
    // already applied it.
    if (fchmod(fd, mode) != 0) {
      int error = errno;
      close(fd);
      // The destructor does not run when a constructor throws, so the temporary is removed by
      // hand.
      dropTemporaryFile();
      fail(error);
    }
  }
  stream_ = fdopen(fd, "wb");
  if (stream_ == nullptr) {
    int error = errno;
    close(fd);
    dropTemporaryFile();
    fail(error);
  }
  std::setvbuf(stream_, nullptr, _IOFBF, 1 << 20);
}

OutputFile::~OutputFile() {
  if (committed_ || standardOutput_) return;
  if (stream_) std::fclose(stream_);
  dropTemporaryFile();
}

void OutputFile::dropTemporaryFile() {
  if (temporary_.empty()) return;
  interruption::removeTemporary(temporary_);
  temporary_.clear();
}

void OutputFile::write(const void* data, std::size_t size) {
  if (size > 0 && std::fwrite(data, 1, size, stream_) != size) fail(errno);
}

void OutputFile::commit() {
  finishWriting();
  putInPlace();
}

void OutputFile::finishWriting() {
  if (written_) return;
  // Set before a step can fail: fclose gives up the stream even on an error, so a second call must
  // not reach it.
  written_ = true;
  if (standardOutput_) {
    if (std::fflush(stdout) != 0) fail(errno);
    return;
  }
  int error = 0;
  if (std::fflush(stream_) != 0) error = errno;
  // Only a file that is on the disk may take the old one's name.
  if (error == 0 && !temporary_.empty() && fsync(fileno(stream_)) != 0) error = errno;
  if (std::fclose(stream_) != 0 && error == 0) error = errno;
  stream_ = nullptr;
  if (error != 0) {
    dropTemporaryFile();
    fail(error);
  }
}

void OutputFile::putInPlace() {
  if (committed_) return;
  if (!written_) finishWriting();
  // Rename and unlisting are one step to the signal thread. The mutex is recursive, so a caller
  // may hold it already and dropTemporaryFile may take it again.
  auto lock = interruption::hold();
  committed_ = true;
  if (temporary_.empty()) return;
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    int error = errno;
    dropTemporaryFile();
    fail(error);
  }
  interruption::dropTemporary(temporary_);
  temporary_.clear();
}

}  // namespace lptview
