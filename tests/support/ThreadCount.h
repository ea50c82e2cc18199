#pragma once

#include <string>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>

// Threads of this process, from the system's thread list.
inline int thread_count()
{
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if(snapshot == INVALID_HANDLE_VALUE)
  {
    return 0;
  }
  int count = 0;
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  for(BOOL more = Thread32First(snapshot, &e); more; more = Thread32Next(snapshot, &e))
  {
    count += e.th32OwnerProcessID == GetCurrentProcessId();
  }
  CloseHandle(snapshot);
  return count;
}

inline void usleep(unsigned microseconds)
{
  std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}
#else
#include <dirent.h>
#include <unistd.h>

#include <sys/syscall.h>

// Threads of this process, from its task list. A sanitizer may start a thread of its own when the program creates
// its first one; a thread created, joined and gone from the list before the first count keeps that one out of every
// difference. (When no thread can be created, there is nothing to keep out.)
inline int thread_count()
{
  static const bool runtime_threads_started = [] {
    pid_t tid = 0;
    try
    {
      std::thread([&tid] { tid = static_cast<pid_t>(syscall(SYS_gettid)); }).join();
    }
    catch(const std::system_error&)
    {
      return false;
    }
    const std::string entry = "/proc/self/task/" + std::to_string(tid);
    for(int k = 0; k < 1000 && access(entry.c_str(), F_OK) == 0; ++k)
    {
      usleep(5000);
    }
    return true;
  }();
  (void)runtime_threads_started;
  int count = 0;
  if(DIR* tasks = opendir("/proc/self/task"))
  {
    while(const dirent* e = readdir(tasks))
    {
      count += e->d_name[0] != '.';
    }
    closedir(tasks);
  }
  return count;
}
#endif

// The thread count once it is `expected`, or after five seconds: a joined thread leaves the task list a
// moment after the join returns, and on a loaded machine that moment can be long.
inline int thread_count_settling_at(int expected)
{
  int count = thread_count();
  for(int k = 0; k < 1000 && count != expected; ++k)
  {
    usleep(5000);
    count = thread_count();
  }
  return count;
}
