// Clocks for scan tests: one that moves only when the engine sleeps, and one that holds the scan job at
// its start until the test lets it go. Nothing here sleeps for real.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include "scan/clock.h"
#include "scan/options.h"

namespace brenza::scan::test {

using namespace std::chrono_literals;

class FakeScanClock final : public ScanClock {
 public:
  Instant start = Instant{} + 1000s;

  // Runs `action` once the clock reaches start + `offset`.
  void at(std::chrono::nanoseconds offset, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    actions_.emplace(start + offset, std::move(action));
  }
  void advance(std::chrono::nanoseconds d) { move_to(now() + d); }
  std::chrono::nanoseconds elapsed() { return now() - start; }
  std::chrono::nanoseconds slept() {
    std::lock_guard lock(mutex_);
    return slept_;
  }
  int sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  Instant now() override {
    std::lock_guard lock(mutex_);
    return current_;
  }
  void sleep_for(std::chrono::nanoseconds d) override {
    {
      std::lock_guard lock(mutex_);
      slept_ += d;
      ++sleeps_;
    }
    move_to(now() + d);
  }
  std::uint64_t wall_millis() override { return 1'700'000'000'000; }

 private:
  void move_to(Instant target) {
    for (;;) {
      std::function<void()> action;
      {
        std::lock_guard lock(mutex_);
        if (actions_.empty() || actions_.begin()->first > target) break;
        auto first = actions_.begin();
        if (first->first > current_) current_ = first->first;
        action = std::move(first->second);
        actions_.erase(first);
      }
      action();
    }
    std::lock_guard lock(mutex_);
    if (target > current_) current_ = target;
  }

  std::mutex mutex_;
  Instant current_ = start;
  std::chrono::nanoseconds slept_{0};
  int sleeps_ = 0;
  std::multimap<Instant, std::function<void()>> actions_;
};

// The real clock, except that the first reading waits until `open()`: the scan job is held at its very
// start, so the test acts on a scan that is certainly running. With `fail` set, that reading throws.
class GateClock final : public ScanClock {
 public:
  void open(bool fail = false) {
    std::lock_guard lock(mutex_);
    open_ = true;
    fail_ = fail;
    cv_.notify_all();
  }
  Instant now() override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
    if (fail_) {
      fail_ = false;
      throw std::runtime_error("fallo simulado");
    }
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::nanoseconds) override {}
  std::uint64_t wall_millis() override { return 1'700'000'000'000; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  bool fail_ = false;
};

// Options that pass validation: one root, standard mode, recursive.
inline Options valid_options(const std::filesystem::path& root) {
  Options o;
  o.roots = {root};
  o.recursive = true;
  o.mode = Mode::standard;
  o.sampleKib = 64;
  o.filters.minCopies = 2;
  return o;
}

}  // namespace brenza::scan::test
