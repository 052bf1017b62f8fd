/*
 * Drives the printer port against a FIFO whose reader takes bytes only when told, and against a
 * spool file. Time in the FIFO tests is a fake clock's: callbacks set with at() drain the FIFO or
 * note a request at a chosen moment while write is waiting. What the reader got is then compared
 * with the front of the job that write took from its argument. Requests and wakeups belong to the
 * whole process, so the fixture clears them on both sides of each test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/clock.h"
#include "host/posix_requests.h"
#include "host/printer_port.h"
#include "testing/fake_clock.h"

namespace host {
namespace {

using namespace std::chrono_literals;

// A FIFO standing for the printer, with a reader that reads only when told.
class StalledFifo : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/qp-printer-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/printer.fifo";
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    // Non-blocking, so the open succeeds with no writer yet, and readAll ends when the FIFO is
    // empty instead of hanging the test.
    reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader_, 0);
    setenv("LPT1", path_.c_str(), 1);
    takeRequests();
    drainWakeups();
    // Far more than a Linux pipe holds by default (65536 bytes), so one write cannot finish
    // without a reader. The letters repeat every 23 bytes, which shares no factor with a page
    // size: a lost or doubled page shows as wrong letters.
    for (std::size_t i = 0; i < 300000; ++i) job_.push_back(static_cast<char>('A' + i % 23));
  }

  void TearDown() override {
    port_->close();
    unsetenv("LPT1");
    takeRequests();
    drainWakeups();
    ::close(reader_);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }

  // What the reader can take now.
  std::string readAll() {
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = ::read(reader_, buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  testing_support::FakeClock clock_;
  // Stays below clock_, which must exist before this initializer runs.
  std::unique_ptr<PrinterPort> port_ = newPosixPrinterPort(clock_);
  std::string dir_, path_, job_;
  int reader_ = -1;
};

TEST_F(StalledFifo, NoProgressForThirtySecondsIsATimeoutWithTheRestHeld) {
  ASSERT_EQ(port_->open(), PrinterStatus::ok);
  EXPECT_FALSE(port_->isSpoolFile());
  std::string_view rest = job_;
  EXPECT_EQ(port_->write(rest), PrinterStatus::offline);  // a FIFO tells no status
  EXPECT_EQ(clock_.elapsed(), 30s);
  std::string got = readAll();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.size() + rest.size(), job_.size());
  EXPECT_EQ(got, job_.substr(0, got.size()));
}

TEST_F(StalledFifo, ARequestEndsTheWaitAndTheStallCountsOnAcrossCalls) {
  ASSERT_EQ(port_->open(), PrinterStatus::ok);
  clock_.at(10s, [] { noteRequest(echoRequest); });
  std::string_view rest = job_;
  EXPECT_EQ(port_->write(rest), PrinterStatus::interrupted);
  EXPECT_EQ(clock_.elapsed(), 10s);
  EXPECT_EQ(takeRequests(), echoRequest);
  std::size_t held = rest.size();
  EXPECT_GT(held, 0u);
  EXPECT_EQ(port_->write(rest), PrinterStatus::offline);
  // The 10 s stalled in the first call count: 20 s more make 30, not 40.
  EXPECT_EQ(clock_.elapsed(), 30s);
  EXPECT_EQ(rest.size(), held);
}

TEST_F(StalledFifo, ProgressStartsTheThirtySecondsAgain) {
  ASSERT_EQ(port_->open(), PrinterStatus::ok);
  std::string got;
  clock_.at(20s, [&] { got += readAll(); });
  std::string_view rest = job_;
  EXPECT_EQ(port_->write(rest), PrinterStatus::offline);
  // The read at 20 s makes room, bytes move, and a fresh 30 s begins: 20 + 30 = 50.
  EXPECT_EQ(clock_.elapsed(), 50s);
  got += readAll();
  EXPECT_EQ(got, job_.substr(0, job_.size() - rest.size()));
}

TEST_F(StalledFifo, AReaderThatKeepsReadingGetsEverything) {
  ASSERT_EQ(port_->open(), PrinterStatus::ok);
  std::string got;
  // Reads come at 5, 10, up to 95 s, each gap well under 30 s. With 65536 bytes a fill, five fills
  // cover the 300000.
  for (int second = 1; second < 20; ++second) {
    clock_.at(std::chrono::seconds(second * 5), [&] { got += readAll(); });
  }
  std::string_view rest = job_;
  EXPECT_EQ(port_->write(rest), PrinterStatus::ok);
  EXPECT_TRUE(rest.empty());
  got += readAll();
  EXPECT_EQ(got, job_);
}

TEST(PosixPrinterPort, ASpoolFileIsEmptiedOncePerRun) {
  namespace fs = std::filesystem;
  fs::path spool = fs::temp_directory_path() / ("qp-spool-" + std::to_string(getpid()));
  std::ofstream(spool) << "left over from an earlier run";
  ASSERT_EQ(setenv("LPT1", spool.c_str(), 1), 0);
  std::unique_ptr<PrinterPort> port = newPosixPrinterPort(systemClock());
  // Two open and close rounds on one port: the first must drop the old contents, the second must
  // keep "first ".
  for (std::string_view piece : {"first ", "second"}) {
    ASSERT_EQ(port->open(), PrinterStatus::ok);
    EXPECT_EQ(port->write(piece), PrinterStatus::ok);
    port->close();
  }
  unsetenv("LPT1");
  std::ifstream in(spool, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first second");
  fs::remove(spool);
}

}  // namespace
}  // namespace host
