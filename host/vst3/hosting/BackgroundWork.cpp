/*
 * Polls the scheduler state of the process's other threads through Linux's /proc until two
 * successive looks find none running or in uninterruptible sleep, or until the limit passes; the
 * caller is not told which.
 */
#include "host/vst3/hosting/BackgroundWork.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace vst3host {

void waitForBackgroundWork(double limit) {
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  const auto othersRunning = [self] {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    bool running = false;
    while (const dirent* e = readdir(tasks)) {
      const long tid = std::strtol(e->d_name, nullptr, 10);
      // The entries "." and ".." parse to 0 and drop out here.
      if (tid <= 0 || tid == self) continue;
      char stat[512] = {};
      if (FILE* f = std::fopen(("/proc/self/task/" + std::string(e->d_name) + "/stat").c_str(), "r")) {
        const size_t n = std::fread(stat, 1, sizeof stat - 1, f);
        std::fclose(f);
        // A thread name may itself contain ')', so the search starts from the end: in "12 (a) b) S
        // 1" state[2] is 'S'.
        const char* state = std::strrchr(stat, ')');
        if (n > 0 && state && (state[2] == 'R' || state[2] == 'D')) running = true;
      }
    }
    closedir(tasks);
    return running;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
  // Two quiet looks in a row, so that a task between two steps is not mistaken for finished.
  for (int quiet = 0; quiet < 2 && std::chrono::steady_clock::now() < until;) {
    quiet = othersRunning() ? 0 : quiet + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace vst3host
