// Waiting for the scan engine's thread to reach a state, instead of sleeping for a time that is only
// usually long enough.
#pragma once

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace brenza::test {

// The calling thread's number, to hand to `wait_until_blocked`.
inline pid_t current_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Returns once the thread `tid` of this process is blocked in a futex wait, as a scan thread is while it
// waits out a pause on the scan's condition variable. The kernel shows the system call a blocked thread is
// in at /proc/self/task/TID/syscall ("running" while it runs).
inline void wait_until_blocked(pid_t tid) {
  const std::string file = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  for (;;) {
    std::ifstream in(file);
    if (!in) {
      ADD_FAILURE() << "cannot read " << file;
      return;
    }
    long number = -1;
    if (in >> number && number == SYS_futex) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace brenza::test
