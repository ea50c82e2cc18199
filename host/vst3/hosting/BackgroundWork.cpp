/*
 * Blocks the calling thread until two looks in a row find no other thread of the process at work,
 * or until the limit has passed. Windows judges a thread by comparing its processor time with the
 * previous look, Linux by the state that /proc reports for it. The limit is tested between looks,
 * and the caller is not told which of the two ended the wait.
 */
#include "host/vst3/hosting/BackgroundWork.h"

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>

#include <map>
#else
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace vst3host {

#ifdef _WIN32
// Windows tells no thread's state, only the processor time it has used: a thread is taken to run while its time
// grows. The time advances in clock ticks, so the looks are a tick or more apart.
void waitForBackgroundWork(double limit) {
  const DWORD self = GetCurrentThreadId(), process = GetCurrentProcessId();
  std::map<DWORD, ULONGLONG> used;
  const auto othersRunning = [&] {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    bool running = false;
    std::map<DWORD, ULONGLONG> now;
    THREADENTRY32 e{};
    e.dwSize = sizeof e;
    for (BOOL more = Thread32First(snapshot, &e); more; more = Thread32Next(snapshot, &e)) {
      if (e.th32OwnerProcessID != process || e.th32ThreadID == self) continue;
      HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, e.th32ThreadID);
      if (!thread) continue;
      FILETIME created, exited, kernel, user;
      if (GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
        const ULONGLONG t = (ULONGLONG(kernel.dwHighDateTime) << 32 | kernel.dwLowDateTime) +
                            (ULONGLONG(user.dwHighDateTime) << 32 | user.dwLowDateTime);
        now[e.th32ThreadID] = t;
        // A thread without an earlier reading counts as running, so the first look only sets the
        // baseline for threads it can read. A later look that finds the same total leaves the
        // thread quiet.
        const auto before = used.find(e.th32ThreadID);
        if (before == used.end() || before->second != t) running = true;
      }
      CloseHandle(thread);
    }
    CloseHandle(snapshot);
    // Keeping just this look's readings drops threads that have ended.
    used.swap(now);
    return running;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
  for (int quiet = 0; quiet < 2 && std::chrono::steady_clock::now() < until;) {
    quiet = othersRunning() ? 0 : quiet + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
#else
void waitForBackgroundWork(double limit) {
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  const auto othersRunning = [self] {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    bool running = false;
    while (const dirent* e = readdir(tasks)) {
      const long tid = std::strtol(e->d_name, nullptr, 10);
      // The entries "." and ".." parse to 0 and are skipped here with the calling thread.
      if (tid <= 0 || tid == self) continue;
      char stat[512] = {};
      // A thread may end after readdir listed it; the open then fails and it counts as not
      // running.
      if (FILE* f = std::fopen(("/proc/self/task/" + std::string(e->d_name) + "/stat").c_str(), "r")) {
        const size_t n = std::fread(stat, 1, sizeof stat - 1, f);
        std::fclose(f);
        // The thread name stands in parentheses and may itself contain ')', so the search starts
        // from the end. In "12 (a) b) R 1" the state letter is two characters past the last ')'.
        const char* state = std::strrchr(stat, ')');
        // D is an uninterruptible wait, typically for disk, and counts as work; an ordinary sleep
        // (S) does not.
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
#endif

}  // namespace vst3host
