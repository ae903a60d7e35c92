// The elastic pool for blocking work: a job never waits for a free thread (a thread is added when all are
// busy) and idle threads retire after a while, so a scan or a stuck network mount never starves other calls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace brenza {

class BlockingPool {
 public:
  explicit BlockingPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Waits for the threads to finish their current jobs; queued jobs still run first.
  ~BlockingPool();

  // Runs `job` on a pool thread. The job must not throw: callers wrap their bodies in a guard. When no
  // thread can be started for it, throws std::system_error and keeps nothing of the job (it never runs).
  void submit(std::function<void()> job);

  std::size_t threads() const;

 private:
  void worker();

  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace brenza
