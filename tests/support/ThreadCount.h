#pragma once

#include <dirent.h>
#include <unistd.h>

// Threads of this process, from its task list.
inline int thread_count()
{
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
