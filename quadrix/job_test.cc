// The whole job's fast paths against the line rules: read one byte at a time, no line of a
// listing lies in a mapped buffer, so each is read, measured and stored the plain way. In
// buffers of other sizes, a buffer ends at every place of a line, and the bytes must not move.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quadrix/job_state.h"
#include "testing/run_harness.h"

namespace quadrix {
namespace {

struct Outcome {
  int status;
  std::string printer;
  std::string console;
};

const std::string moduleName = "QUADRIX ", fileName = "list.txt", key = "x";

Outcome runJob(const std::string& listing, std::size_t blockSize, bool unix) {
  testing_support::FakeRun run;
  // --unix: a lone LF ends a line, and UTF-8 sequences are read as code page 437 characters.
  run.settings.lineFeedEnds = run.settings.utf8Characters = unix;
  run.files.files["/WORK/LIST.TXT"] = {listing};
  run.files.blockSize = blockSize;
  run.commandTail = fileName;
  run.streams.input = key;
  run.moduleName = moduleName;
  job = JobState{};
  int status = run(runPrintJob);
  return {status, run.printer.bytes, run.streams.output};
}

// Lines of every length around the map's words and the page's width, with the bytes page
// assembly and the pre-scan act on at every kind of place, about one byte in controlEvery;
// where that is rare, most lines hold none and take the paths of such lines.
std::string randomListing(std::mt19937& random, int lines, unsigned controlEvery = 6) {
  static const char bytes[] = "abcdefgh ;{}()\t\t\f\x10\x01\x80\xe9\xc3\xa9\xe2\x80\x99";
  static const std::size_t lengths[] = {0, 1, 8, 63, 64, 65, 78, 79, 80, 81, 127, 128, 129, 200};
  std::string out;
  for (int i = 0; i < lines; ++i) {
    std::size_t length =
        random() % 3 == 0 ? lengths[random() % std::size(lengths)] : random() % 100;
    std::string line(length, 'x');
    // Mostly plain text; a few control bytes, now and then at a word's or the page's edge.
    for (std::size_t k = 0; k < length; ++k) {
      if (random() % controlEvery == 0) line[k] = bytes[random() % (sizeof bytes - 1)];
    }
    out += line;
    switch (random() % 30) {
      case 0:
        out += '\r';
        break;
      case 1:
        out += '\n';
        break;
      case 2:
        out.append("\0\r\n", 3);
        break;
      default:
        out += "\r\n";
    }
  }
  return out;
}

TEST(PrintJob, MappedBuffersGiveTheBytesOfTheLineRules) {
  std::vector<std::string> listings = {"", "one\r\n", "\f\r\n",
                                       "a\tb\fc\x10"
                                       "d\r\n"};
  // UTF-8 characters, which --unix reads as one column each: tabs after them, lines of 70 and
  // of 80 two-byte characters, a sequence split by every buffer size.
  std::string utf8;
  for (int i = 0; i < 300; ++i) {
    std::string e;
    for (int k = 0; k < (i % 3 == 0 ? 70 : i % 3 == 1 ? 80 : 5); ++k) e += "\xc3\xa9";
    utf8 += e + "\t\xe2\x80\x99x\ty" + (i % 2 == 0 ? "\r\n" : "\n");
    // Box drawing, blocks and quotes, which the vector steps map too, among others.
    for (int k = 0; k < i % 40; ++k) utf8 += k % 7 == 0 ? "\xe2\x94\xbc" : "\xe2\x94\x80";
    utf8 += "\xe2\x96\x88\xe2\x96\x91 \xe2\x80\x9cq\xe2\x80\x9d \xd0\xb0\xe2\x82\xac\n";
  }
  listings.push_back(utf8);
  // Lines that end right at the end of a full buffer.
  listings.push_back("");
  for (int i = 0; i < 1100; ++i) listings.back() += std::string(62, 'x') + "\r\n";
  std::mt19937 random(29);
  for (int i = 0; i < 4; ++i) listings.push_back(randomListing(random, 300 + 200 * i));
  for (unsigned every : {200u, 2000u}) listings.push_back(randomListing(random, 1500, every));
  for (bool unix : {false, true}) {
    for (const std::string& listing : listings) {
      Outcome plain = runJob(listing, 1, unix);
      ASSERT_EQ(plain.status, 0);
      for (std::size_t blockSize : {7, 64, 65, 100, 129, 4096, 65536}) {
        Outcome mapped = runJob(listing, blockSize, unix);
        ASSERT_EQ(mapped.status, plain.status) << "block size " << blockSize << " unix " << unix;
        ASSERT_EQ(mapped.printer, plain.printer) << "block size " << blockSize << " unix " << unix;
        ASSERT_EQ(mapped.console, plain.console) << "block size " << blockSize << " unix " << unix;
      }
    }
  }
}

}  // namespace
}  // namespace quadrix
