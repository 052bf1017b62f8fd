#include "host/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

namespace host {
namespace {

// A file of its own (tmpfile), holding bytes, read from its start.
int fileWith(const std::string& bytes) {
  FILE* file = tmpfile();
  if (file == nullptr) return -1;
  int fd = dup(fileno(file));
  std::fclose(file);
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return -1;
    done += static_cast<std::size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Reads to the end in reads of the given sizes, taken in turn.
std::string readAll(ReadAhead& ahead, const std::vector<std::size_t>& sizes) {
  std::string out;
  std::vector<char> buffer(1 << 18);
  for (std::size_t i = 0;; ++i) {
    std::size_t size = sizes[i % sizes.size()];
    ssize_t n = ahead.read(buffer.data(), size);
    if (n <= 0) {
      EXPECT_EQ(n, 0);
      return out;
    }
    EXPECT_LE(static_cast<std::size_t>(n), size);
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

TEST(ReadAhead, GivesTheFilesBytesInOrderWhateverTheReadsSizes) {
  std::mt19937 random(29);
  // Empty, within a block, at its edges, and past the ring of 8 blocks, which then waits.
  for (std::size_t length : {0, 1, 65535, 65536, 65537, 16 * 65536 + 5, 40 * 65536 + 1}) {
    std::string bytes(length, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    for (const std::vector<std::size_t>& sizes :
         std::vector<std::vector<std::size_t>>{{65536}, {1, 4096, 100000}, {262144}, {7}}) {
      if (length > 65537 && sizes[0] == 7) continue;  // a few bytes at a time: slow, no news
      int fd = fileWith(bytes);
      ASSERT_GE(fd, 0);
      {
        ReadAhead ahead(fd);
        EXPECT_EQ(readAll(ahead, sizes), bytes) << length << " bytes";
        // The end stays the end.
        char byte;
        EXPECT_EQ(ahead.read(&byte, 1), 0);
      }
      ::close(fd);
    }
  }
}

TEST(ReadAhead, AFileThatGrowsPastWhereTheThreadEndedIsReadOn) {
  int fd = fileWith("first\r\n");
  ASSERT_GE(fd, 0);
  ReadAhead ahead(fd);
  EXPECT_EQ(readAll(ahead, {65536}), "first\r\n");
  int writer = dup(fd);
  lseek(writer, 0, SEEK_END);
  ASSERT_EQ(::write(writer, "more\r\n", 6), 6);
  ::close(writer);
  // The shared offset went to the end with the write: read from where the program stood.
  lseek(fd, 7, SEEK_SET);
  EXPECT_EQ(readAll(ahead, {65536}), "more\r\n");
  ::close(fd);
}

TEST(ReadAhead, AFailureIsGivenWhereTheThreadMetIt) {
  // A directory opens for reading; reading it fails.
  int fd = open(".", O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    ReadAhead ahead(fd);
    char buffer[16];
    errno = 0;
    EXPECT_EQ(ahead.read(buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(ahead.read(buffer, sizeof buffer), -1);
  }
  ::close(fd);
}

TEST(ReadAhead, EndsWhileItsThreadWaitsForRoom) {
  int fd = fileWith(std::string(40 * 65536, 'x'));
  ASSERT_GE(fd, 0);
  {
    ReadAhead ahead(fd);
    char buffer[10];
    EXPECT_EQ(ahead.read(buffer, sizeof buffer), 10);
  }  // joined here, the ring full or filling
  ::close(fd);
}

}  // namespace
}  // namespace host
