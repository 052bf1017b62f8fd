#include "pagora/repaginate.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/run_harness.h"
#include "textio/operations.h"

namespace pagora {
namespace {

using namespace textio;

// The filter one line at a time, each read and written on its own: the plain path that the
// block path must match byte for byte.
void repaginateLineByLine() {
  openForInput(commandTail(), 1);
  Text held;
  auto writeLine = [](std::string_view text) {
    printText(text);
    endLine();
  };
  for (;;) {
    if (endOfFile(1)) break;
    for (int row = 1; row <= bodyLines; ++row) {
      if (!endOfFile(1)) writeLine(readLineView(1, held));
    }
    bool marginHasText = false;
    for (int row = 1; row <= marginLines; ++row) {
      if (endOfFile(1)) continue;
      std::string_view line = readLineView(1, held);
      if (line != "" && line != " ") {
        marginHasText = true;
        writeLine(line);
      }
    }
    if (marginHasText) {
      for (int i = 1; i <= fillerLines; ++i) writeLine(" ");
    }
  }
  closeFiles({1});
  endProgram();
}

struct Outcome {
  int status;
  std::string output;
};

Outcome run(void (*filter)(), const std::string& bytes, std::size_t blockSize) {
  testing_support::FakeRun run;
  run.files.files["/WORK/IN.TXT"] = {bytes};
  run.files.blockSize = blockSize;
  run.commandTail = "in.txt";
  int status = run(filter);
  return {status, run.streams.output};
}

// Lines of 66-line pages with every kind of line a listing holds and the ones the block path
// must leave to the line rules: lone CRs and LFs, NULs, tabs and form feeds, blank and text
// margins, high bytes.
std::string randomDocument(std::mt19937& random, int lines) {
  static const std::string ends[] = {"\r\n", "\r\n", "\r\n", "\r\n",   "\r\n",
                                     "\r\n", "\r",   "\n",   "\r\n\n", "\n\r"};
  static const char bytes[] = "abc xyz 0123 \t\f\x10\x80\xff";
  std::string out;
  for (int i = 0; i < lines; ++i) {
    std::string line;
    int row = i % 66;
    if (row >= 60 && random() % 4 != 0) {
      if (random() % 2 != 0) line.push_back(' ');
    } else {
      std::size_t length = random() % 90;
      for (std::size_t k = 0; k < length; ++k) line += bytes[random() % (sizeof bytes - 1)];
      if (random() % 40 == 0) line += '\0';
    }
    out += line;
    // Mostly CR LF: long runs of plain lines, broken now and then.
    out += random() % 8 != 0 ? std::string("\r\n") : ends[random() % std::size(ends)];
  }
  return out;
}

// The block path against the plain one: random documents and the edge cases, each read in
// buffers of many sizes, so that a buffer ends at every place of a line and of a line end.
TEST(Repaginate, BlocksMatchTheLineByLinePath) {
  std::vector<std::string> inputs = {
      "",
      "\r\n",
      "one",
      "one\r",
      "one\r\n",
      "\x1a",
      "a\r\nb\x1a\r\nc\r\n",
      std::string("a\r\n\0b\r\nc\r\n", 10),
  };
  std::string page;
  for (int i = 0; i < 60; ++i) {
    page += "body line ";
    page += std::to_string(i);
    page += "\r\n";
  }
  inputs.push_back(page + "\r\n \r\n\r\n\r\n \r\n\r\n" + page);
  inputs.push_back(page + "\r\n\r\nfooter\r\n\r\n\r\n\r\n" + page + "\r\n\r\n");
  inputs.push_back(page + page + page);
  inputs.push_back(page.substr(0, page.size() - 1));  // the last line ends in a lone CR
  std::mt19937 random(66);
  for (int i = 0; i < 6; ++i) inputs.push_back(randomDocument(random, 200 + 60 * i));
  for (const std::string& input : inputs) {
    for (std::size_t blockSize :
         {1, 2, 3, 5, 7, 13, 31, 64, 65, 127, 128, 129, 200, 511, 512, 1000, 4096, 65536}) {
      Outcome expected = run(repaginateLineByLine, input, blockSize);
      Outcome blocks = run(repaginate, input, blockSize);
      ASSERT_EQ(blocks.status, expected.status) << "block size " << blockSize;
      ASSERT_EQ(blocks.output, expected.output)
          << "block size " << blockSize << ", input of " << input.size() << " bytes";
    }
  }
}

// A line too long for a text stops both paths at the same place, with the same report.
TEST(Repaginate, ALineTooLongEndsTheRunWhereTheLinePathDoes) {
  std::string page;
  for (int i = 0; i < 70; ++i) {
    page += "line ";
    page += std::to_string(i);
    page += "\r\n";
  }
  std::string input = page + std::string(40000, 'x') + "\r\n" + page;
  Outcome expected = run(repaginateLineByLine, input, 65536);
  Outcome blocks = run(repaginate, input, 65536);
  EXPECT_EQ(expected.status, 1);
  EXPECT_EQ(blocks.status, expected.status);
  EXPECT_EQ(blocks.output, expected.output);
}

}  // namespace
}  // namespace pagora
