// Progress publishing, the control check and error sampling of the scan engine.
#include <thread>

#include "platform/paths.h"
#include "scan/engine.h"

namespace brenza::scan {

namespace {

// The clock the program itself uses: steady time for durations and throttling, real sleeps, and
// the system clock for wall time.
class RealScanClock final : public ScanClock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
  std::uint64_t wall_millis() override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A system clock set before 1970 gives a negative count, which is reported as 0.
    return since.count() < 0 ? 0 : whole_millis(std::chrono::duration_cast<std::chrono::nanoseconds>(since));
  }
};

// The control value as a signal: a pause, an interruption, or nothing.
EngineStatus control_signal(const ScanState& state) {
  switch (state.control()) {
    case ScanControl::paused: return EngineError::pause();
    case ScanControl::cancelling: return EngineError::interrupted();
    default: return std::nullopt;
  }
}

}  // namespace

ScanClock& real_scan_clock() {
  // One process-wide instance, built on the first call.
  static RealScanClock clock;
  return clock;
}

std::uint64_t whole_millis(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return 0;
  // Truncates, so 1,999,999 ns gives 1 ms. Zero and negative durations give 0.
  return static_cast<std::uint64_t>(d.count()) / 1'000'000;
}

EngineContext::EngineContext(std::shared_ptr<ScanState> scan_state, ScanClock& scan_clock, std::uint8_t cpu_percent)
    : first_buffer(kReadBufferBytes),
      second_buffer(kReadBufferBytes),
      state(std::move(scan_state)),
      cpuPercent(cpu_percent),
      clock(scan_clock) {
  // The image starts from the current shared snapshot. All four instants share one reading, so the
  // first elapsed and stage times are 0.
  status = scan_status_snapshot(*state);
  const auto start = clock.now();
  scan_started = stage_started = last_publish = throttle_mark = start;
}

void publish_progress(EngineContext& ctx, bool forced) {
  const auto now = ctx.clock.now();
  // An unforced call within 120 ms of the last publish does nothing. The copy is made before the
  // lock so that the lock covers only the move.
  if (!forced && now - ctx.last_publish < kPublishInterval) return;
  ctx.status.elapsedMs = whole_millis(now - ctx.scan_started);
  ctx.status.stageMs = whole_millis(now - ctx.stage_started);
  ScanStatus copy = ctx.status;
  {
    std::lock_guard lock(ctx.state->status_lock);
    ctx.state->status_snapshot = std::move(copy);
  }
  ctx.last_publish = now;
}

std::uint64_t cpu_pause_millis(std::uint8_t cpu_percent) {
  if (cpu_percent == 0 || cpu_percent >= 100) return 0;
  // Pauses long enough that a 40 ms slice is cpu_percent of the cycle, 40 × (100 − p) / p. At 25
  // %: (4000 − 1000) / 25 = 120 ms. 0 and 100 or more mean no pause.
  return (4000u - 40u * cpu_percent) / cpu_percent;
}

EngineStatus scan_control_check(EngineContext& ctx) {
  publish_progress(ctx, false);
  if (auto signal = control_signal(*ctx.state)) return signal;
  if (ctx.cpuPercent >= 100) return std::nullopt;
  // The pause comes only after 40 ms of work since throttle_mark.
  if (ctx.clock.now() - ctx.throttle_mark < kWorkSlice) return std::nullopt;
  const auto deadline = ctx.clock.now() + std::chrono::milliseconds(cpu_pause_millis(ctx.cpuPercent));
  // Sleeps in steps of at most 20 ms, checking the control after each, so a pause or cancel is
  // seen within about 20 ms even during a long pause.
  for (auto now = ctx.clock.now(); now < deadline; now = ctx.clock.now()) {
    ctx.clock.sleep_for(std::min<std::chrono::nanoseconds>(deadline - now, kLongestSleep));
    if (auto signal = control_signal(*ctx.state)) return signal;
  }
  // The next slice is counted from the end of the pause.
  ctx.throttle_mark = ctx.clock.now();
  return std::nullopt;
}

EngineStatus scan_checkpoint(EngineContext& ctx) {
  EngineStatus result = scan_control_check(ctx);
  // Only a pause is handled here; an interruption or no signal passes through unchanged.
  if (!result || !result->is_pause()) return result;
  if (wait_while_paused(*ctx.state)) return EngineError::interrupted();
  // Time spent paused is not work, so the throttle slice restarts after the wait.
  ctx.throttle_mark = ctx.clock.now();
  return std::nullopt;
}

void record_scan_error(EngineContext& ctx, const std::optional<fs::path>& path, const Error& error) {
  // The count keeps growing past 20 (saturating); only the samples stop.
  ctx.status.errors = saturating_add(ctx.status.errors, 1);
  if (ctx.status.errorSamples.size() >= kMaxErrorSamples) return;
  if (path) {
    ctx.status.errorSamples.push_back(platform::display_path(*path) + " — " + error.display());
  } else {
    ctx.status.errorSamples.push_back(error.display());
  }
}

void start_stage(EngineContext& ctx, ScanStage stage, std::uint64_t total) {
  ctx.status.stage = stage;
  ctx.status.total = total;
  ctx.status.done = 0;
  ctx.stage_started = ctx.clock.now();
  publish_progress(ctx, true);
}

ScanStatus scan_status_snapshot(ScanState& state) {
  ScanStatus copy;
  {
    std::lock_guard lock(state.status_lock);
    copy = state.status_snapshot;
  }
  // A final status already says the scan is neither paused nor cancelling; the control follows it only a
  // moment later, and must not contradict it meanwhile.
  if (copy.stage >= ScanStage::completed) return copy;
  const ScanControl control = state.control();
  copy.paused = control == ScanControl::paused;
  copy.cancelling = control == ScanControl::cancelling;
  return copy;
}

bool wait_while_paused(ScanState& state) {
  ScanControl value = state.control();
  // Returns true only when the control reads cancelling, either at once or after a pause ends. A
  // resume returns false.
  if (value == ScanControl::paused) {
    std::unique_lock lock(state.control_lock);
    state.control_changed.wait(lock, [&] { return state.control() != ScanControl::paused; });
    value = state.control();
  }
  return value == ScanControl::cancelling;
}

}  // namespace brenza::scan
