#include "host/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/requests.h"
#include "testing/fake_clock.h"

namespace host {
namespace {

// A pseudo-terminal in raw mode: what is written to master arrives as the terminal's input.
struct RawPty {
  int master = -1, slave = -1;
  RawPty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios modes{};
    tcgetattr(slave, &modes);
    // In the default modes input would be held back until a newline and echoed to master, where
    // the tests expect only what the code under test wrote.
    cfmakeraw(&modes);
    tcsetattr(slave, TCSANOW, &modes);
  }
  ~RawPty() {
    close(slave);
    close(master);
  }
};

TEST(CursorPositionReport, AnswerAmongTypedKeys) {
  RawPty pty;
  ASSERT_GE(pty.slave, 0);
  // The arrow key's ESC [A begins like the answer but must stay among the keys, in order, with the
  // "c" typed after it.
  std::string typed = "ab\x1b[A\x1b[12;34Rc";
  ASSERT_EQ(write(pty.master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  int row = 0, column = 0;
  std::string typeAhead;
  EXPECT_TRUE(queryCursorPosition(pty.slave, pty.slave, std::chrono::milliseconds(500), row, column,
                                  typeAhead));
  EXPECT_EQ(row, 12);
  EXPECT_EQ(column, 34);
  EXPECT_EQ(typeAhead, "ab\x1b[Ac");
  char asked[16] = {};
  EXPECT_EQ(read(pty.master, asked, sizeof asked), 4);
  EXPECT_EQ(std::string(asked), "\x1b[6n");
}

TEST(CursorPositionReport, NoAnswerInTime) {
  RawPty pty;
  ASSERT_GE(pty.slave, 0);
  ASSERT_EQ(write(pty.master, "x", 1), 1);
  int row = 7, column = 7;
  std::string typeAhead;
  testing_support::FakeClock clock;
  EXPECT_FALSE(queryCursorPosition(pty.slave, pty.slave, std::chrono::milliseconds(100), row,
                                   column, typeAhead, clock));
  // Exactly the wait asked for: reading the "x" neither ends it nor starts it anew.
  EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(100));
  EXPECT_EQ(row, 7);
  EXPECT_EQ(typeAhead, "x");
}

// Numbers that do not repeat make a lost, doubled or swapped piece show in the comparison:
// numbered(8, 3) is "8 9 10 ".
std::string numbered(int from, int count) {
  std::string bytes;
  for (int i = from; i < from + count; ++i) bytes += std::to_string(i) + ' ';
  return bytes;
}

TEST(TerminalWriter, EverythingArrivesInOrderThroughASlowReader) {
  RawPty pty;
  ASSERT_GE(pty.slave, 0);
  // Far more than the terminal holds, in pieces of many sizes, one past the queue's limit.
  std::vector<std::string> pieces;
  std::string sent;
  for (int i = 0; i < 300; ++i) pieces.push_back(numbered(i * 1000, 1 + (i * 37) % 1000));
  // 120000 numbers of seven digits and a space are 960000 bytes, well over the queue's 262144, so
  // this write has to wait for the thread to take them.
  pieces.push_back(numbered(1000000, 120000));
  for (const std::string& piece : pieces) sent += piece;
  std::string got;
  std::thread reader([&] {
    char buffer[1000];
    while (got.size() < sent.size()) {
      pollfd p{pty.master, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;  // nothing more comes
      // Keeps the reader behind the writer, so that the terminal fills and the writer has to poll
      // for room.
      usleep(100);
      ssize_t n = read(pty.master, buffer, sizeof buffer);
      if (n <= 0) return;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  });
  TerminalWriter writer;
  writer.start(pty.slave);
  for (const std::string& piece : pieces) writer.write(piece);
  // stop drops what is still queued, so drain has to come first.
  writer.drain();
  writer.stop();
  reader.join();
  EXPECT_EQ(got.size(), sent.size());
  // Compared this way, a failure does not print over a million bytes.
  EXPECT_TRUE(got == sent);
}

TEST(TerminalWriter, AnEndingRunGivesUpATerminalThatTakesNothing) {
  RawPty pty;
  ASSERT_GE(pty.slave, 0);
  testing_support::FakeClock clock;
  TerminalWriter writer;
  writer.start(pty.slave, clock);
  // Nobody reads the terminal: what it holds fills, the rest waits in the queue.
  std::string bytes(200000, 'x');
  writer.write(bytes);
  // The fake second passes at once: let the writer's thread reach the terminal first.
  pollfd arrived{pty.master, POLLIN, 0};
  ASSERT_EQ(poll(&arrived, 1, 60000), 1);
  runEnding.store(true);
  writer.drain();  // gives up after a second without progress
  auto gaveUpAt = clock.elapsed();
  // At least, not exactly: bytes the terminal takes during the wait start the second again.
  EXPECT_GE(gaveUpAt, std::chrono::seconds(1));
  writer.write("more");
  writer.drain();  // no second wait
  EXPECT_EQ(clock.elapsed(), gaveUpAt);
  // Ends the writer's thread before master is emptied, or it could fill the room made by the reads
  // below.
  writer.stop();
  // The flag is shared by the whole process and would change how later tests wait.
  runEnding.store(false);
  int flags = fcntl(pty.master, F_GETFL);
  // Lets the loop below end once the terminal is empty, instead of blocking.
  fcntl(pty.master, F_SETFL, flags | O_NONBLOCK);
  std::size_t held = 0;
  char buffer[4096];
  for (ssize_t n; (n = read(pty.master, buffer, sizeof buffer)) > 0;) {
    held += static_cast<std::size_t>(n);
  }
  EXPECT_GT(held, 0u);
  EXPECT_LT(held, bytes.size());
}

// The reader thread's events, each with the fake time it came at. A sequence is pending from
// its ESC until its '~'.
class RecordedEvents final : public TerminalEvents {
 public:
  explicit RecordedEvents(testing_support::FakeClock& clock) : clock_(clock) {}

  bool received(std::string_view bytes) override {
    sequence_ += bytes;
    record("read " + std::string(bytes));
    bool pending = sequence_[0] == '\x1b' && sequence_.back() != '~';
    if (!pending) sequence_.clear();
    return pending;
  }
  void sequenceTimedOut() override {
    sequence_.clear();
    record("timeout");
  }
  void tick() override {
    std::lock_guard lock(mutex_);
    lastTick_ = clock_.elapsed();
    changed_.notify_all();
  }
  void hungUp() override { record("hangup"); }

  // The events, once the ticks have reached the fake time until.
  std::vector<std::string> until(Clock::Duration until) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return lastTick_ >= until; });
    return events_;
  }

 private:
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    auto at = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.elapsed());
    events_.push_back(std::to_string(at.count()) + " " + event);
  }

  testing_support::FakeClock& clock_;
  std::string sequence_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Clock::Duration lastTick_{};
  std::vector<std::string> events_;
};

// The sequence wait counts from the last byte that came: bytes 20 ms apart stay one sequence,
// and an ESC alone for 50 ms has timed out before the next byte, 60 ms on, comes.
TEST(TerminalThread, TheSequenceWaitCountsFromTheLastByte) {
  using namespace std::chrono_literals;
  struct Case {
    std::vector<std::pair<Clock::Duration, std::string>> writes;
    std::vector<std::string> events;
  } cases[] = {
      {{{0ms, "\x1b"}, {20ms, "[2"}, {40ms, "5~"}}, {"0 read \x1b", "20 read [2", "40 read 5~"}},
      {{{0ms, "\x1b"}, {60ms, "[A"}}, {"0 read \x1b", "50 timeout", "60 read [A"}},
      {{{0ms, "\x1b["}, {45ms, "1"}, {90ms, ";5"}, {130ms, "~"}},
       {"0 read \x1b[", "45 read 1", "90 read ;5", "130 read ~"}},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    testing_support::FakeClock clock;
    for (const auto& [at, bytes] : c.writes) {
      clock.at(at, [fd = fds[1], bytes = bytes] {
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      });
    }
    RecordedEvents events(clock);
    TerminalThread thread;
    thread.start(fds[0], false, 50ms, 50ms, events, clock);
    EXPECT_EQ(events.until(400ms), c.events);
    thread.stop();
    close(fds[0]);
    close(fds[1]);
  }
}

}  // namespace
}  // namespace host
