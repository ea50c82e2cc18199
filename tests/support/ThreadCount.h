#pragma once

#include <dirent.h>
#include <unistd.h>

#include <thread>

// Threads of this process, from its task list. A sanitizer may start a thread of its own when the program creates
// its first one; a thread created and joined before the first count keeps that one out of every difference.
inline int thread_count()
{
  static const bool runtime_threads_started = [] {
    std::thread([] {}).join();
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

// The thread count once it is `expected`, or after a second: a joined thread leaves the task list a
// moment after the join returns.
inline int thread_count_settling_at(int expected)
{
  int count = thread_count();
  for(int k = 0; k < 200 && count != expected; ++k)
  {
    usleep(5000);
    count = thread_count();
  }
  return count;
}
