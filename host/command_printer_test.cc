#include "host/command_printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "host/posix_requests.h"
#include "testing/fake_clock.h"

namespace host {
namespace {

using namespace std::chrono_literals;

// Looks again every step until ready() holds or limit has passed; whether it held.
template <class Ready>
bool pollUntil(std::chrono::seconds limit, Ready ready,
               std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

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
    long pid = 0;
    // A generous limit: a loaded machine may take long to start a shell.
    bool written = pollUntil(60s, [&] {
      std::FILE* f = std::fopen(path.c_str(), "r");
      if (f == nullptr) return false;
      int got = std::fscanf(f, "%ld\n", &pid);
      std::fclose(f);
      return got == 1 && pid > 0;
    });
    if (!written) ADD_FAILURE() << "the command wrote no pid into " << path;
    return written ? static_cast<pid_t>(pid) : 0;
  }

  // The command is still there after the printer gave up waiting for it, and gone, reaped,
  // once the job is given up.
  void expectStoppedOnlyWhenGivenUp(pid_t pid) {
    EXPECT_TRUE(printer_.running());
    EXPECT_EQ(kill(pid, 0), 0) << "still there until the job is given up";
    printer_.abandon();
    EXPECT_FALSE(printer_.running());
    EXPECT_NE(kill(pid, 0), 0) << "stopped and reaped";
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
  std::string command = "echo $$ > " + dir_ + "/pid; exec tail -f /dev/null";
  ASSERT_EQ(printer_.start(command), PrinterStatus::ok);
  pid_t pid = pidFrom("pid");
  ASSERT_GT(pid, 0);
  noteRequest(breakRequest);
  EXPECT_EQ(printer_.end(), PrinterStatus::interrupted);
  expectStoppedOnlyWhenGivenUp(pid);
}

// A command that takes nothing: the writer's thread fills the pipe and the program waits for
// room until a request comes, and so does the wait for the rest at the job's end. The job given
// up stops the command, the thread waiting on the full pipe.
// Waits until the pipe on the standard input of process pid holds all it can: seen through a
// descriptor of its own, which reads nothing.
bool pipeFull(pid_t pid) {
  int fd = open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  const int size = fcntl(fd, F_GETPIPE_SZ);
  bool full = pollUntil(60s, [&] {
    int held = 0;
    // A write fills the pages of a pipe as far as they go; the last may keep some room.
    return ioctl(fd, FIONREAD, &held) == 0 && held > size - 2 * PIPE_BUF;
  });
  close(fd);
  return full;
}

TEST_F(CommandPrinterTest, ARequestEndsTheWaitForAStalledCommand) {
  std::string command = "echo $$ > " + dir_ + "/pid; exec sleep 300";
  ASSERT_EQ(printer_.start(command), PrinterStatus::ok);
  pid_t pid = pidFrom("pid");
  ASSERT_GT(pid, 0);
  const std::string bytes(8 << 20, 'x');  // more than the pipe and the writer hold
  auto written = std::async(std::launch::async, [&] {
    std::string_view data = bytes;
    return printer_.write(data);
  });
  ASSERT_TRUE(pipeFull(pid)) << "the command's pipe never filled";
  noteRequest(breakRequest);
  ASSERT_EQ(written.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(written.get(), PrinterStatus::interrupted);
  EXPECT_EQ(printer_.finish(), PrinterStatus::interrupted);
  EXPECT_EQ(printer_.end(), PrinterStatus::interrupted);
  expectStoppedOnlyWhenGivenUp(pid);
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

// Whether the process has group as its process group; alive: not a zombie.
bool inGroup(const std::filesystem::path& process, pid_t group, bool& alive) {
  // Read without a stream: a process that ends between the open and the read fails the read
  // (ESRCH), which an ifstream's buffer throws rather than ends on.
  std::string stat;
  if (std::FILE* file = std::fopen((process / "stat").c_str(), "r")) {
    char bytes[1024];
    stat.assign(bytes, std::fread(bytes, 1, sizeof bytes, file));
    std::fclose(file);
  }
  std::size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return false;  // it has gone
  char state = 0;
  long parent = 0, itsGroup = 0;
  if (std::sscanf(stat.c_str() + nameEnd + 1, " %c %ld %ld", &state, &parent, &itsGroup) != 3) {
    return false;
  }
  alive = state != 'Z';
  return itsGroup == group;
}

// Whether any process is still in the group once a job has ended: at once, a zombie too. Where
// we could not be the subreaper that waits for the group (qemu-user refuses that), whether one
// still lives after a wait: a killed process dies, and init collects it, in its own time.
bool groupHasMembers(pid_t group) {
  int subreaper = 0;
  prctl(PR_GET_CHILD_SUBREAPER, &subreaper);
  auto members = [&] {
    bool any = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      bool alive = false;
      if (inGroup(entry.path(), group, alive) && (alive || subreaper != 0)) any = true;
    }
    return any;
  };
  if (subreaper != 0) return members();
  return !pollUntil(
      30s, [&] { return !members(); }, 20ms);
}

TEST_F(CommandPrinterTest, NoProcessOfTheCommandsGroupOutlivesAnyEnd) {
  // Each command leaves a process behind in its group: one that holds the printer input
  // without reading it (a background job's own standard input is /dev/null), or one that never
  // saw it.
  const std::string holder = "exec 3<&0; sleep 300 <&3 & exec 3<&-; ";
  const std::string deaf = "trap '' TERM; sleep 300 & ";
  struct Case {
    const char* what;
    std::string command;
    std::size_t bytes;  // what is written before the end
    PrinterStatus written, ended;
  };
  const Case cases[] = {
      {"a failing end", holder + "head -c 10 > /dev/null; exit 1", 100, PrinterStatus::ok,
       PrinterStatus::fault},
      {"a good end", holder + "head -c 10 > /dev/null", 100, PrinterStatus::ok, PrinterStatus::ok},
      // More than the pipe holds (1 MB).
      {"a command that stopped reading", "sleep 300 & head -c 10 > /dev/null; exit 1", 4 << 20,
       PrinterStatus::fault, PrinterStatus::fault},
      // Ended while its input is held: nothing else takes the job, so it must not wait.
      {"a command that ended on a full pipe", holder + "head -c 10 > /dev/null; exit 1", 4 << 20,
       PrinterStatus::fault, PrinterStatus::fault},
      {"one deaf to SIGTERM", deaf + "head -c 10 > /dev/null; exit 1", 100, PrinterStatus::ok,
       PrinterStatus::fault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string command = "echo $$ > " + dir_ + "/pid; " + c.command;
    ASSERT_EQ(printer_.start(command), PrinterStatus::ok);
    pid_t group = pidFrom("pid");
    ASSERT_GT(group, 0);
    std::string bytes(c.bytes, 'x');
    // A write that waits for ever is broken off late, and counts as a failure.
    auto written = std::async(std::launch::async, [&] {
      std::string_view data = bytes;
      return printer_.write(data);
    });
    if (written.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the write waits on a command that has ended";
      noteRequest(breakRequest);
    }
    EXPECT_EQ(written.get(), c.written);
    if (c.written == PrinterStatus::ok) {
      EXPECT_EQ(printer_.end(), c.ended);
      EXPECT_FALSE(groupHasMembers(group)) << "an ended job";
    }
    printer_.abandon();
    EXPECT_FALSE(printer_.running());
    EXPECT_FALSE(groupHasMembers(group));
    kill(-group, SIGKILL);  // what a failure left
    takeRequests();
    drainWakeups();
    std::filesystem::remove(dir_ + "/pid");
  }
}

}  // namespace
}  // namespace host
