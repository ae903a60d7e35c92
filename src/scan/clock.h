// Time as the scan sees it: the monotonic clock of its durations and CPU-limit pauses, its sleeps, and the
// wall clock of its end time. Tests give a clock of their own so that nothing sleeps for real.
#pragma once

#include <chrono>
#include <cstdint>

namespace brenza::scan {

class ScanClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~ScanClock() = default;
  virtual Instant now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
  // Milliseconds since 1970-01-01 00:00 UTC by the system clock; 0 when it reads earlier.
  virtual std::uint64_t wall_millis() = 0;
};

ScanClock& real_scan_clock();

// Whole milliseconds of a duration (seconds x 1000 + nanoseconds / 1,000,000, truncated); 0 when negative.
std::uint64_t whole_millis(std::chrono::nanoseconds d);

}  // namespace brenza::scan
