// The start-up handshake and the watchdog, on a clock of the test's own (nothing here sleeps for real).
#include <gtest/gtest.h>

#include <map>

#include "dispatch.h"
#include "license.h"
#include "startup.h"
#include "test_support.h"

namespace brenza::startup {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when the code under test sleeps or waits, running scheduled actions on the way.
class FakeTimer final : public Timer {
 public:
  // The clock starts 1000 s past the epoch so that tests can set it before start, as far back as
  // -5 s, without going below zero.
  Instant start = Instant{} + 1000s;
  Instant current = start;

  // Schedules an action at start plus offset. The multimap keeps actions with equal times in
  // insertion order.
  void at(Duration offset, std::function<void()> action) { actions_.emplace(start + offset, std::move(action)); }
  // Milliseconds since start, as printed in the window log; the value is negative before start.
  long long ms() const { return std::chrono::duration_cast<std::chrono::milliseconds>(current - start).count(); }

  Instant now() override { return current; }
  void sleep_for(Duration d) override { advance_to(current + d); }
  // Never blocks. Each pass runs the next scheduled action if it falls before the deadline and
  // then checks ready again. Otherwise the clock jumps to the deadline, so a paint at 2001 ms
  // lands after a 2000 ms wait has given up.
  void wait_until(std::condition_variable&, std::unique_lock<std::mutex>& lock, Instant deadline,
                  const std::function<bool()>& ready) override {
    while (!ready() && current < deadline) {
      auto next = actions_.begin();
      if (next == actions_.end() || next->first >= deadline) {
        current = deadline;
        return;
      }
      // The action takes the state's lock itself.
      lock.unlock();
      advance_to(next->first);
      lock.lock();
    }
  }

 private:
  // Runs each action due by target in time order. Each node is extracted first, so an action may
  // schedule more. The clock only moves forward, because a test may already have set it past an
  // action's time.
  void advance_to(Instant target) {
    while (!actions_.empty() && actions_.begin()->first <= target) {
      auto node = actions_.extract(actions_.begin());
      current = std::max(current, node.key());
      node.mapped()();
    }
    current = std::max(current, target);
  }
  std::multimap<Instant, std::function<void()>> actions_;
};

// Logs each window operation as "<ms since start> <operation>".
class FakeWindows final : public Windows {
 public:
  explicit FakeWindows(FakeTimer& timer) : timer_(timer) {}
  bool has_main = true, has_splash = true;
  std::optional<std::string> show_error;
  std::vector<std::string> log;

  // Any label other than kMain is answered with has_splash.
  bool exists(const std::string& label) override { return label == kMain ? has_main : has_splash; }
  bool emit(const std::string& label, const std::string& event, const std::string& payload) override {
    note("emit " + label + " " + event + " " + payload);
    return true;
  }
  // When show_error is set, show fails without logging anything.
  Result<void> show(const std::string& label) override {
    if (show_error) return Error::message(*show_error);
    note("show " + label);
    return {};
  }
  void focus(const std::string& label) override { note("focus " + label); }
  void destroy(const std::string& label) override {
    note("destroy " + label);
    // Destroying the splash makes later exists checks report it gone.
    if (label == kSplash) has_splash = false;
  }

 private:
  void note(const std::string& what) { log.push_back(std::to_string(timer_.ms()) + " " + what); }
  FakeTimer& timer_;
};

TEST(Handshake, TimelineFollowsThePaint) {
  struct Case {
    const char* name;
    std::optional<Duration> paint;  // relative to the call of finish_startup
    std::vector<std::string> expected;
  };
  // Worked timeline: after a paint at time p, the event is emitted at p + 1050 ms, or at once if
  // that time has passed (-300 gives 750, -2000 gives 0, 500 gives 1550). With no paint before the
  // 2000 ms wait ends, it is emitted at 2000. Show, focus and destroy follow 120 ms after the
  // emit.
  const Case cases[] = {
      {"no paint: wait 2 s, no minimum time",
       std::nullopt,
       {"2000 emit splash startup-complete null", "2120 show main", "2120 focus main", "2120 destroy splash"}},
      {"paint 0.3 s before",
       -300ms,
       {"750 emit splash startup-complete null", "870 show main", "870 focus main", "870 destroy splash"}},
      {"paint 2 s before",
       -2000ms,
       {"0 emit splash startup-complete null", "120 show main", "120 focus main", "120 destroy splash"}},
      {"paint during the wait",
       500ms,
       {"1550 emit splash startup-complete null", "1670 show main", "1670 focus main", "1670 destroy splash"}},
      {"paint just after the wait gave up",
       2001ms,
       {"2000 emit splash startup-complete null", "2120 show main", "2120 focus main", "2120 destroy splash"}},
  };
  for (const auto& c : cases) {
    FakeTimer timer;
    Startup state(timer);
    FakeWindows windows(timer);
    // A paint before the call is recorded by moving the clock back and then restoring it. A later
    // paint is scheduled to fire inside the job's wait.
    if (c.paint && *c.paint < Duration::zero()) {
      timer.current = timer.start + *c.paint;
      mark_splash_painted(kSplash, state);
      timer.current = timer.start;
    } else if (c.paint) {
      timer.at(*c.paint, [&] { mark_splash_painted(kSplash, state); });
    }
    // The job runs only after main has claimed it.
    ASSERT_TRUE(claim_finishing(kMain, state)) << c.name;
    auto done = finish_startup_job(state, windows);
    EXPECT_TRUE(done.ok()) << c.name;
    EXPECT_EQ(windows.log, c.expected) << c.name;
  }
}

TEST(Handshake, OnlyTheFirstCallFromMainRunsTheJob) {
  FakeTimer timer;
  Startup state(timer);
  // A splash call does not take the claim, so main's first call still gets it, and only that call.
  EXPECT_FALSE(claim_finishing(kSplash, state));
  EXPECT_TRUE(claim_finishing(kMain, state));
  EXPECT_FALSE(claim_finishing(kMain, state));
}

TEST(Handshake, PaintIsRecordedOnceAndOnlyFromTheSplash) {
  FakeTimer timer;
  Startup state(timer);
  FakeWindows windows(timer);
  // Only the splash's first paint counts: the main window's would end the wait 100 ms sooner, the second
  // paint 400 ms later, and none at all after the whole 2 s wait.
  timer.current = timer.start - 600ms;
  mark_splash_painted(kMain, state);
  timer.current = timer.start - 500ms;
  mark_splash_painted(kSplash, state);
  timer.current = timer.start - 100ms;
  mark_splash_painted(kSplash, state);
  timer.current = timer.start;
  ASSERT_TRUE(claim_finishing(kMain, state));
  ASSERT_TRUE(finish_startup_job(state, windows).ok());
  ASSERT_FALSE(windows.log.empty());
  // 550 is the splash's first paint at -500 plus 1050 ms.
  EXPECT_EQ(windows.log.front(), "550 emit splash startup-complete null");
}

TEST(Handshake, WithoutASplashNothingIsEmittedAndMainShowsAtOnce) {
  FakeTimer timer;
  Startup state(timer);
  FakeWindows windows(timer);
  // With no splash, the job neither waits, emits nor destroys, even though a paint is recorded.
  // Here it also runs without a claim.
  windows.has_splash = false;
  timer.current = timer.start - 5s;
  mark_splash_painted(kSplash, state);
  timer.current = timer.start;
  ASSERT_TRUE(finish_startup_job(state, windows).ok());
  EXPECT_EQ(windows.log, (std::vector<std::string>{"0 show main", "0 focus main"}));
}

TEST(ShowMainWindow, ShowsOnceAndRetriesAfterAFailure) {
  FakeTimer timer;
  Startup state(timer);
  FakeWindows windows(timer);

  windows.has_main = false;
  // show_main_window checks that the window exists and gives its own message when it does not.
  auto missing = show_main_window(state, windows);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "No se encontró la ventana de Brenza.");

  windows.has_main = true;
  windows.show_error = "no se pudo mostrar";
  // A failed show passes its error text through and logs nothing, not even focus.
  auto failed = show_main_window(state, windows);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "no se pudo mostrar");
  EXPECT_TRUE(windows.log.empty());

  // The watchdog comes later and succeeds; the job's own attempt after it is a no-op.
  windows.show_error.reset();
  // The watchdog acts at 9000 ms on this clock and shows the window. The call after it finds the
  // window already shown and adds nothing.
  startup_watchdog(state, windows);
  EXPECT_TRUE(show_main_window(state, windows).ok());
  EXPECT_EQ(windows.log, (std::vector<std::string>{"9000 show main", "9000 focus main", "9000 destroy splash"}));
}

TEST(ShowMainWindow, JobAndWatchdogShowTheWindowOnce) {
  FakeTimer timer;
  Startup state(timer);
  FakeWindows windows(timer);
  ASSERT_TRUE(claim_finishing(kMain, state));
  ASSERT_TRUE(finish_startup_job(state, windows).ok());
  startup_watchdog(state, windows);
  std::size_t shows = 0;
  // ends_with yields a bool, which counts as 0 or 1.
  for (const auto& line : windows.log) shows += line.ends_with("show main");
  EXPECT_EQ(shows, 1u);
}

// Through the dispatcher, with the host's window operations run on the main thread.
class StartupCommands : public ::testing::Test {
 protected:
  // The Startup state uses the fixture's clock, which is declared first and so outlives app_. The
  // License state is present because every call passes through terms_gate.
  StartupCommands() : context_(config::build_app_context({})), app_(context_, shell_) {
    app_.manage(std::make_unique<Startup>(timer_));
    app_.manage(std::make_unique<license::License>());
  }
  // Sends a command with no arguments as if from the named window, through the terms gate.
  Reply call(const std::string& name, const std::string& window) {
    return test::call_and_wait([&](CommandCall&& c) { license::terms_gate(app_, std::move(c)); }, name,
                               Json::object(), window);
  }
  FakeTimer timer_;
  config::AppContext context_;
  test::RecordingShell shell_;
  App app_;
};

TEST_F(StartupCommands, PassTheGateAndReplyNull) {
  // The paint is 3 s old, well past 1050 ms, so main's finish emits without waiting on the clock.
  timer_.current = timer_.start - 3s;
  EXPECT_EQ(call("splash_painted", "splash").body, "null");
  timer_.current = timer_.start;
  EXPECT_EQ(call("finish_startup", "splash").body, "null");
  // The shell's recorded events carry no times, only label, event and payload.
  EXPECT_EQ(shell_.events.size(), 0u) << "a call from the splash does nothing";
  EXPECT_EQ(call("finish_startup", "main").body, "null");
  EXPECT_EQ(shell_.events, std::vector<std::string>{"splash startup-complete null"});
  EXPECT_EQ(call("finish_startup", "main").body, "null");
  EXPECT_EQ(shell_.events.size(), 1u) << "the second call shows nothing";
}

}  // namespace
}  // namespace brenza::startup
