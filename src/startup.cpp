/*
 * Connects the start-up handshake to real time and to the application's host. Window operations go
 * through `run_on_main`, so the handshake can run on pool threads. `finish_startup_job` waits
 * under the shared mutex for the paint that `mark_splash_painted` records, keeps the start-up
 * window up, tells it start-up is complete, then calls `show_main_window`. The watchdog also calls
 * `show_main_window`, and the `main_shown_` flag lets only one of them proceed. `claim_finishing`
 * makes sure the job runs for one main-window call only.
 */
#include "startup.h"

#include <thread>

#include "dispatch.h"

namespace brenza::startup {

namespace {

class RealTimer final : public Timer {
 public:
  Instant now() override { return Clock::now(); }
  void sleep_for(Duration d) override { std::this_thread::sleep_for(d); }
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Instant deadline,
                  const std::function<bool()>& ready) override {
    cv.wait_until(lock, deadline, ready);
  }
};

class HostWindows final : public Windows {
 public:
  explicit HostWindows(App& app) : app_(app) {}
  bool exists(const std::string& label) override {
    bool found = false;
    app_.run_on_main([&] { found = app_.shell().has_window(label); });
    return found;
  }
  bool emit(const std::string& label, const std::string& event, const std::string& payload_json) override {
    bool sent = false;
    app_.run_on_main([&] { sent = app_.shell().emit_event(label, event, payload_json); });
    return sent;
  }
  Result<void> show(const std::string& label) override {
    Result<void> shown;
    app_.run_on_main([&] { shown = app_.shell().show_window(label); });
    return shown;
  }
  void focus(const std::string& label) override {
    app_.run_on_main([&] { app_.shell().focus_window(label); });
  }
  void destroy(const std::string& label) override {
    app_.run_on_main([&] { app_.shell().destroy_window(label); });
  }

 private:
  App& app_;
};

}  // namespace

Timer& real_timer() {
  static RealTimer timer;
  return timer;
}

std::unique_ptr<Windows> host_windows(App& app) { return std::make_unique<HostWindows>(app); }

void mark_splash_painted(const std::string& window, Startup& startup) {
  if (window != kSplash) return;
  {
    std::lock_guard lock(startup.mutex_);
    // Only the first paint is kept, so the minimum time on screen counts from that paint.
    if (!startup.painted_at_) startup.painted_at_ = startup.timer_.now();
  }
  // Wakes the wait in `finish_startup_job`; the lock is already released here.
  startup.painted_cv_.notify_all();
}

bool claim_finishing(const std::string& window, Startup& startup) {
  // The flag is touched only for the main window. `exchange` returns the old value, so only the
  // first such call sees false and gets true.
  return window == kMain && !startup.finishing_.exchange(true);
}

Result<void> finish_startup_job(Startup& startup, Windows& windows) {
  Timer& timer = startup.timer_;
  std::optional<Instant> painted;
  {
    std::unique_lock lock(startup.mutex_);
    const Instant deadline = timer.now() + kPaintWaitLimit;
    // When the paint is already recorded, there is no wait at all.
    if (!startup.painted_at_ && timer.now() < deadline) {
      timer.wait_until(startup.painted_cv_, lock, deadline, [&] { return startup.painted_at_.has_value(); });
    }
    // Still empty after the 2 s limit when no paint came; the minimum hold is then skipped.
    painted = startup.painted_at_;
  }
  if (painted) {
    const Duration since = timer.now() - *painted;
    // Example: painted 0.3 s ago, so it sleeps 0.75 s, making 1.05 s after the paint.
    if (since < kMinimumSplashTime) timer.sleep_for(kMinimumSplashTime - since);
  }
  if (windows.exists(kSplash)) {
    (void)windows.emit(kSplash, kCompleteEvent, "null");
    timer.sleep_for(kPauseAfterEvent);
  }
  return show_main_window(startup, windows);
}

Result<void> show_main_window(Startup& startup, Windows& windows) {
  // Already shown (by the job or the watchdog) counts as success.
  if (startup.main_shown_.exchange(true)) return {};
  if (!windows.exists(kMain)) {
    // Clears the claim so a later call, such as the watchdog's, can try again.
    startup.main_shown_.store(false);
    return Error::message(kNoMainWindow);
  }
  if (auto shown = windows.show(kMain); !shown) {
    startup.main_shown_.store(false);
    return shown;
  }
  windows.focus(kMain);
  // The start-up window is destroyed only once the main window is shown.
  if (windows.exists(kSplash)) windows.destroy(kSplash);
  return {};
}

void startup_watchdog(Startup& startup, Windows& windows) {
  startup.timer().sleep_for(kWatchdogDelay);
  (void)show_main_window(startup, windows);
}

void start_watchdog(App& app) {
  app.pool().submit([&app] {
    try {
      startup_watchdog(app.state<Startup>(), *host_windows(app));
    } catch (...) {
      // The watchdog's errors are dropped.
    }
  });
}

Reply splash_painted_command(App& app, const CommandCall& call, const Args&) {
  mark_splash_painted(call.window, app.state<Startup>());
  return Reply::null();
}

namespace {

Reply finish_startup_body(App& app, const CommandCall&, const Args&) {
  auto windows = host_windows(app);
  auto done = finish_startup_job(app.state<Startup>(), *windows);
  return done ? Reply::null() : Reply::reject(done.error().display());
}

}  // namespace

void finish_startup_handler(App& app, CommandCall&& call) {
  if (claim_finishing(call.window, app.state<Startup>())) {
    // The job blocks for up to about 3.2 s, so it runs off the main thread and replies when done.
    run_on_pool(app, std::move(call), finish_startup_body);
  } else {
    call.reply(Reply::null());
  }
}

}  // namespace brenza::startup
