// What a job's own input and output cost with no work at all: reads a file as many times as
// the job does, in the blocks the file layer reads, and writes as many bytes as the job wrote
// to each of its outputs, in the blocks the job's writers use, on a second thread as the
// programs do, so that the reading and the writing overlap. bench/compare.py sets each
// program's time against it.
//
//   io_floor [--block BYTES] INPUT READS [OUTPUT BYTES]...
//
// An OUTPUT of "-" is standard output. The bytes written are the input's, over and over, so
// that no page of zeros makes a write cheaper than the job's.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t readBlock = 1 << 16;  // the file layer's buffer

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "io_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// Reads the whole file, or only its first block, which it keeps, when firstOnly.
void readOnce(const char* path, std::vector<char>& sample, bool firstOnly) {
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) fail(path);
  std::vector<char> buffer(readBlock);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(path);
    if (n == 0) break;
    if (firstOnly) {
      sample.assign(buffer.begin(), buffer.begin() + n);
      break;
    }
  }
  ::close(fd);
}

void writeBytes(const char* path, unsigned long long bytes, std::size_t block,
                const std::vector<char>& sample) {
  int fd = std::strcmp(path, "-") == 0 ? 1 : ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail(path);
  std::vector<char> buffer(block, ' ');
  for (std::size_t i = 0; !sample.empty() && i < block; ++i) buffer[i] = sample[i % sample.size()];
  while (bytes > 0) {
    std::size_t n = bytes < block ? static_cast<std::size_t>(bytes) : block;
    const char* p = buffer.data();
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) fail(path);
      p += w;
      n -= static_cast<std::size_t>(w);
      bytes -= static_cast<unsigned long long>(w);
    }
  }
  if (fd != 1) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t block = 1 << 18;  // the spool writer's block
  int at = 1;
  if (argc > 2 && std::strcmp(argv[1], "--block") == 0) {
    block = std::strtoull(argv[2], nullptr, 10);
    at = 3;
  }
  if (argc - at < 2 || (argc - at) % 2 != 0 || block == 0) {
    std::fprintf(stderr, "usage: io_floor [--block BYTES] INPUT READS [OUTPUT BYTES]...\n");
    return 2;
  }
  const char* input = argv[at];
  long reads = std::strtol(argv[at + 1], nullptr, 10);
  // The bytes written are the input's first block, read here once more for the writer.
  std::vector<char> sample;
  readOnce(input, sample, true);
  std::thread writer([&] {
    for (int i = at + 2; i + 1 < argc; i += 2) {
      writeBytes(argv[i], std::strtoull(argv[i + 1], nullptr, 10), block, sample);
    }
  });
  std::vector<char> unused;
  for (long i = 0; i < reads; ++i) readOnce(input, unused, false);
  writer.join();
  return 0;
}
