/*
 * Runs CommandPrinter against real shell commands and checks the status each end turns into, how a
 * pending request cuts the wait short, and how an abandoned job is stopped. Long-running commands
 * write their pid into a directory made afresh for each test, so that the test can probe the
 * process itself with signal 0. Pending requests are global, so they are cleared before and after
 * each test.
 */
#include "host/command_printer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/requests.h"
#include "testing/fake_clock.h"

namespace host {
namespace {

using namespace std::chrono_literals;

class CommandPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As in the programs: a command that exits before reading makes the write fail, not the
    // process die.
    signal(SIGPIPE, SIG_IGN);
    char dir[] = "/tmp/qp-command-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    takeRequests();
    drainWakeups();
  }
  void TearDown() override {
    printer_.abandon();
    takeRequests();
    drainWakeups();
    std::filesystem::remove_all(dir_);
  }

  // Waits until the command has written its pid into `name`: it has got past its set-up.
  pid_t pidFrom(const std::string& name) {
    std::string path = dir_ + "/" + name;
    // A generous limit: a loaded machine may take long to start a shell.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        long pid = 0;
        int got = std::fscanf(f, "%ld\n", &pid);
        std::fclose(f);
        // The shell creates the file before echo fills it, so an empty file is no error yet: the
        // loop looks again.
        if (got == 1 && pid > 0) return static_cast<pid_t>(pid);
      }
      usleep(1000);  // the next look at the file
    }
    ADD_FAILURE() << "the command wrote no pid into " << path;
    // Callers check for this 0 before they use kill, which would take it as their own process
    // group.
    return 0;
  }

  std::string dir_;
  testing_support::FakeClock clock_;
  CommandPrinter printer_{clock_};
};

TEST_F(CommandPrinterTest, StatusesOfTheCommandsEnd) {
  struct Case {
    const char* command;
    PrinterStatus status;
  };
  const Case cases[] = {
      {"cat > /dev/null", PrinterStatus::ok},
      {"cat > /dev/null; exit 3", PrinterStatus::fault},
      {"cat > /dev/null; exit 127", PrinterStatus::unavailable},
      {"kill -KILL $$", PrinterStatus::fault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(printer_.start(c.command), PrinterStatus::ok);
    std::string_view data = "a line\r\n";
    PrinterStatus written = printer_.write(data);
    // A command that is gone before the bytes arrive can make the write itself report the end, as
    // kill -KILL $$ may with fault; end() is then not called.
    EXPECT_TRUE(written == PrinterStatus::ok || written == c.status);
    if (written == PrinterStatus::ok) {
      EXPECT_EQ(printer_.end(), c.status);
    }
    EXPECT_FALSE(printer_.running());
  }
}

TEST_F(CommandPrinterTest, ARequestEndsTheWaitForTheCommand) {
  // exec keeps the shell's pid, so the number in the file is also that of tail, which neither
  // reads the pipe nor ends by itself.
  std::string command = "echo $$ > " + dir_ + "/pid; exec tail -f /dev/null";
  ASSERT_EQ(printer_.start(command), PrinterStatus::ok);
  pid_t pid = pidFrom("pid");
  ASSERT_GT(pid, 0);
  noteRequest(breakRequest);
  EXPECT_EQ(printer_.end(), PrinterStatus::interrupted);
  EXPECT_TRUE(printer_.running());
  EXPECT_EQ(kill(pid, 0), 0) << "still there until the job is given up";
  printer_.abandon();
  EXPECT_FALSE(printer_.running());
  EXPECT_NE(kill(pid, 0), 0) << "stopped and reaped";
}

TEST_F(CommandPrinterTest, ACommandDeafToSigtermIsKilledTwoSecondsLater) {
  // A signal the shell ignores stays ignored across exec, so tail is deaf to SIGTERM as well.
  std::string command = "trap '' TERM; echo $$ > " + dir_ + "/pid; exec tail -f /dev/null";
  ASSERT_EQ(printer_.start(command), PrinterStatus::ok);
  pid_t pid = pidFrom("pid");
  ASSERT_GT(pid, 0);
  printer_.abandon();
  EXPECT_FALSE(printer_.running());
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_GE(clock_.elapsed(), 2s);
}

}  // namespace
}  // namespace host
