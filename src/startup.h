// The start-up handshake: the main window is shown once the start-up page has painted (or after waiting
// for it a little), has been on screen for a short minimum time and has been told that start-up is
// complete. A watchdog shows the main window after 9 s in any case.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app.h"
#include "command.h"
#include "platform/result.h"

namespace brenza::startup {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = Clock::duration;

inline constexpr auto kPaintWaitLimit = std::chrono::seconds(2);
inline constexpr auto kMinimumSplashTime = std::chrono::seconds(1) + std::chrono::nanoseconds(50'000'000);
inline constexpr auto kPauseAfterEvent = std::chrono::milliseconds(120);
inline constexpr auto kWatchdogDelay = std::chrono::seconds(9);
inline constexpr const char* kCompleteEvent = "startup-complete";
inline constexpr const char* kSplash = "splash";
inline constexpr const char* kMain = "main";
inline constexpr const char* kNoMainWindow = "No se encontró la ventana de Brenza.";

// Time as the handshake sees it. Tests give a clock of their own so that no test sleeps for real.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual Instant now() = 0;
  virtual void sleep_for(Duration d) = 0;
  // Waits on `cv` until `ready()` or `deadline`; `lock` is held on entry and on return.
  virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Instant deadline,
                          const std::function<bool()>& ready) = 0;
};

// The steady clock, real sleeps and real waits.
Timer& real_timer();

// What the handshake does with windows. The program's implementation forwards to the host on the main
// thread; the handshake itself may run on any thread.
class Windows {
 public:
  virtual ~Windows() = default;
  virtual bool exists(const std::string& label) = 0;
  virtual bool emit(const std::string& label, const std::string& event, const std::string& payload_json) = 0;
  virtual Result<void> show(const std::string& label) = 0;
  virtual void focus(const std::string& label) = 0;
  virtual void destroy(const std::string& label) = 0;
};

// Windows of the application's host, each operation run on the main thread.
std::unique_ptr<Windows> host_windows(App& app);

// The managed start-up state.
class Startup {
 public:
  explicit Startup(Timer& timer = real_timer()) : timer_(timer) {}

  Timer& timer() { return timer_; }

 private:
  friend void mark_splash_painted(const std::string& window, Startup& startup);
  friend Result<void> finish_startup_job(Startup& startup, Windows& windows);
  friend Result<void> show_main_window(Startup& startup, Windows& windows);
  friend bool claim_finishing(const std::string& window, Startup& startup);

  Timer& timer_;
  std::mutex mutex_;
  std::condition_variable painted_cv_;
  std::optional<Instant> painted_at_;
  std::atomic<bool> finishing_{false};
  std::atomic<bool> main_shown_{false};
};

// Records the first paint of the start-up page; calls from any other window change nothing.
void mark_splash_painted(const std::string& window, Startup& startup);
// True exactly once: for the first call from the main window. Only that call runs the job.
bool claim_finishing(const std::string& window, Startup& startup);
// Waits for the paint (at most 2 s), keeps the start-up window up 1.05 s after it, tells the start-up page,
// pauses 120 ms, then shows the main window.
Result<void> finish_startup_job(Startup& startup, Windows& windows);
// Shows and focuses the main window once and destroys the start-up window.
Result<void> show_main_window(Startup& startup, Windows& windows);
// Sleeps 9 s, then shows the main window (nothing happens when it is already shown).
void startup_watchdog(Startup& startup, Windows& windows);

// Starts the watchdog as a job on the blocking pool.
void start_watchdog(App& app);

// Command bodies.
Reply splash_painted_command(App& app, const CommandCall& call, const Args& args);
// Replies at once unless this is the first call from the main window, whose reply comes from the job.
void finish_startup_handler(App& app, CommandCall&& call);

}  // namespace brenza::startup
