#include "lptview/interruption.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace lptview::interruption {

namespace {

struct Listed {
  std::recursive_mutex mutex;
  std::vector<std::string> paths;
  bool outputInPlace = false;
};

Listed& listed() {
  static Listed* state = new Listed;  // never destroyed: the signal thread may outlive main
  return *state;
}

void removePath(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    unlink(path.c_str());
    return;
  }
  if (DIR* folder = opendir(path.c_str())) {
    while (dirent* entry = readdir(folder)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((path + "/" + name).c_str());
    }
    closedir(folder);
  }
  rmdir(path.c_str());
}

// The ones that end the run when they come; one the process was started with ignored (as
// nohup ignores SIGHUP) stays ignored.
sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  return set;
}

void takeOne(sigset_t set) {
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  Listed& state = listed();
  // Held to the end: no file can be listed, and no output put in place, after this.
  state.mutex.lock();
  if (state.outputInPlace) {
    state.mutex.unlock();
    return;
  }
  for (const std::string& path : state.paths) removePath(path);
  // Ended by the signal itself, as without this thread: the shell sees which one.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  raise(signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  _exit(128 + signal);
}

}  // namespace

void takeSignals() {
  sigset_t set = endingSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(takeOne, set).detach();
}

std::unique_lock<std::recursive_mutex> hold() {
  return std::unique_lock<std::recursive_mutex>(listed().mutex);
}

void addTemporary(const std::string& path) {
  listed().paths.push_back(path);
}

void dropTemporary(const std::string& path) {
  std::vector<std::string>& paths = listed().paths;
  auto found = std::find(paths.rbegin(), paths.rend(), path);
  if (found != paths.rend()) paths.erase(std::next(found).base());
}

void removeTemporary(const std::string& path) {
  auto lock = hold();
  removePath(path);
  dropTemporary(path);
}

void outputInPlace() {
  listed().outputInPlace = true;
}

}  // namespace lptview::interruption
