// What a job's own input and output cost with no work at all: reads a file as many times as
// the job does, in the blocks the file layer reads, and writes as many bytes as the job wrote
// to each of its outputs, in the blocks the job's writers use, each output on a thread of its
// own as the programs write their spool and their redirected output, so that the reading and
// the writings overlap. A job in steps that wait for each other (QUADRIX's pre-scan and the
// print after its key) gives each step after "--": a step starts when the one before is done,
// and an output named again goes on where it stood. bench/compare.py sets each program's time
// against it.
//
//   io_floor [--block BYTES] INPUT READS [OUTPUT BYTES]... [-- READS [OUTPUT BYTES]...]...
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

void writeBytes(int fd, const char* path, unsigned long long bytes, std::size_t block,
                const std::vector<char>& sample) {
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
}

struct Output {
  const char* path;
  int fd;
};

// The output's descriptor, opened (and emptied) the first time it is named.
int outputFd(std::vector<Output>& outputs, const char* path) {
  for (const Output& output : outputs) {
    if (std::strcmp(output.path, path) == 0) return output.fd;
  }
  int fd = std::strcmp(path, "-") == 0 ? 1 : ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail(path);
  outputs.push_back({path, fd});
  return fd;
}

// One step: its reads on this thread, each of its outputs on a thread of its own. One thread
// wrote every output before, one after the other, which the job never waits for: for a 40 MB
// listing's job its floor was 51.6 ms, against 34.1 ms so in one step, and 49.4 ms in its two.
void runStep(const char* input, char** args, int count, std::size_t block,
             const std::vector<char>& sample, std::vector<Output>& outputs) {
  long reads = std::strtol(args[0], nullptr, 10);
  std::vector<std::thread> writers;
  for (int i = 1; i + 1 < count; i += 2) {
    int fd = outputFd(outputs, args[i]);
    unsigned long long bytes = std::strtoull(args[i + 1], nullptr, 10);
    const char* path = args[i];
    writers.emplace_back([=, &sample] { writeBytes(fd, path, bytes, block, sample); });
  }
  std::vector<char> unused;
  for (long i = 0; i < reads; ++i) readOnce(input, unused, false);
  for (std::thread& writer : writers) writer.join();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t block = 1 << 18;  // the spool writer's block
  int at = 1;
  if (argc > 2 && std::strcmp(argv[1], "--block") == 0) {
    block = std::strtoull(argv[2], nullptr, 10);
    at = 3;
  }
  // The steps: each is READS and its OUTPUT BYTES pairs, an odd count of arguments.
  std::vector<std::pair<int, int>> steps;
  for (int from = at + 1; from <= argc;) {
    int to = from;
    while (to < argc && std::strcmp(argv[to], "--") != 0) ++to;
    steps.push_back({from, to - from});
    from = to + 1;
  }
  bool usable = argc - at >= 2 && block != 0;
  for (auto [from, count] : steps) usable = usable && count % 2 == 1;
  if (!usable) {
    std::fprintf(stderr,
                 "usage: io_floor [--block BYTES] INPUT READS [OUTPUT BYTES]... "
                 "[-- READS [OUTPUT BYTES]...]...\n");
    return 2;
  }
  const char* input = argv[at];
  // The bytes written are the input's first block, read here once more for the writers.
  std::vector<char> sample;
  readOnce(input, sample, true);
  std::vector<Output> outputs;
  for (auto [from, count] : steps) runStep(input, argv + from, count, block, sample, outputs);
  for (const Output& output : outputs) {
    if (output.fd != 1) ::close(output.fd);
  }
  return 0;
}
