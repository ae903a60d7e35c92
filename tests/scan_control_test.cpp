// The scan's status record, its control checkpoint (pause, resume, cancel, CPU limit, progress
// publishing, error samples) and the lifecycle of the Scanner: starts, refusals, ids, control, lookup.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "dispatch.h"
#include "history.h"
#include "scan/engine.h"
#include "scan/scanner.h"
#include "scan_clock.h"
#include "test_support.h"

namespace brenza::scan {
namespace {

using namespace std::chrono_literals;
using test::FakeScanClock;
using test::GateClock;
using test::valid_options;

// Takes the state's control lock around set_control, the way every test here writes the control,
// including from the engine thread's clock actions and from another thread while a checkpoint
// waits.
void set_control(ScanState& state, ScanControl value) {
  std::lock_guard lock(state.control_lock);
  state.set_control(value);
}

// serialize_status writes all 25 members in one fixed order, enums by name, the unset optional
// members mediaKind and finishedAt as null and the error samples as an array.
TEST(ScanStatusJson, HasTheTwentyFiveMembersInOrder) {
  ScanStatus s;
  s.id = 7;
  s.possibleOnly = true;
  EXPECT_EQ(serialize_status(s).dump(),
            R"({"id":7,"stage":"enumerating","paused":false,"cancelling":false,"possibleOnly":true,"photos":false,)"
            R"("photosRead":0,"mediaKind":null,"mediaRead":0,"photoLimit":false,"files":0,"folders":0,"dataBytes":0,)"
            R"("readBytes":0,"groups":0,"duplicates":0,"recoverable":0,"errors":0,"skipped":0,"errorSamples":[],)"
            R"("done":0,"total":0,"elapsedMs":0,"stageMs":0,"finishedAt":null})");
  // Once set, the optional members show as values: the stage and media kind by name, finishedAt as
  // a number, and a sample's quotes escaped by the JSON writer.
  s.stage = ScanStage::mediasampling;
  s.mediaKind = MediaKind::audio;
  s.finishedAt = 12;
  s.errorSamples = {"a \"b\""};
  const auto j = serialize_status(s);
  EXPECT_EQ(j["stage"], "mediasampling");
  EXPECT_EQ(j["mediaKind"], "audio");
  EXPECT_EQ(j["finishedAt"], 12);
  EXPECT_EQ(j["errorSamples"].dump(), R"(["a \"b\""])");
}

// Each test builds an EngineContext over the shared state and the fake clock, with the CPU percent
// as the limit; the fake clock only moves when the test advances it or the engine sleeps.
class Checkpoint : public ::testing::Test {
 protected:
  EngineContext context(std::uint8_t cpu) { return EngineContext(state_, clock_, cpu); }
  FakeScanClock clock_;
  std::shared_ptr<ScanState> state_ = std::make_shared<ScanState>();
};

// The pause after 40 ms of work keeps work at the given share of time, in whole milliseconds: 25%
// gives 40·75/25 = 120, 50% gives 40, 75% gives 40·25/75 = 13.3, cut to 13, and 100% never pauses.
TEST_F(Checkpoint, CpuLimitSleepsInWholeMillisecondsAfterFortyOfWork) {
  EXPECT_EQ(cpu_pause_millis(25), 120u);
  EXPECT_EQ(cpu_pause_millis(50), 40u);
  EXPECT_EQ(cpu_pause_millis(75), 13u);
  EXPECT_EQ(cpu_pause_millis(100), 0u);

  struct Case {
    std::uint8_t cpu;
    std::chrono::nanoseconds slept;
    int sleeps;
  };
  // The pause is slept in slices of at most 20 ms: 120 ms takes six sleeps, 40 ms two, 13 ms one.
  for (const Case& c : {Case{100, 0ms, 0}, Case{75, 13ms, 1}, Case{50, 40ms, 2}, Case{25, 120ms, 6}}) {
    FakeScanClock clock;
    EngineContext ctx(state_, clock, c.cpu);
    // 39 ms of work is below the 40 ms mark, so this check must not sleep; the next millisecond
    // reaches it.
    clock.advance(39ms);
    EXPECT_FALSE(scan_control_check(ctx).has_value());
    EXPECT_EQ(clock.sleeps(), 0) << int(c.cpu);
    clock.advance(1ms);
    EXPECT_FALSE(scan_control_check(ctx).has_value());
    EXPECT_EQ(clock.slept(), c.slept) << int(c.cpu);
    EXPECT_EQ(clock.sleeps(), c.sleeps) << int(c.cpu);
    // The next pause comes only after another 40 ms of work.
    clock.advance(39ms);
    EXPECT_FALSE(scan_control_check(ctx).has_value());
    EXPECT_EQ(clock.slept(), c.slept) << int(c.cpu);
  }
}

TEST_F(Checkpoint, SignalsAreSeenAtTheNextCheckAndWithinTwentyMsOfAThrottlePause) {
  // A signal already set is answered by the next check itself, before any throttle pause.
  auto ctx = context(25);
  set_control(*state_, ScanControl::paused);
  auto signal = scan_control_check(ctx);
  ASSERT_TRUE(signal.has_value());
  EXPECT_TRUE(signal->is_pause());
  set_control(*state_, ScanControl::cancelling);
  signal = scan_control_check(ctx);
  ASSERT_TRUE(signal.has_value());
  EXPECT_TRUE(signal->is_interrupted());

  for (ScanControl requested : {ScanControl::paused, ScanControl::cancelling}) {
    FakeScanClock clock;
    auto state = std::make_shared<ScanState>();
    EngineContext c(state, clock, 25);
    clock.advance(40ms);  // the 120 ms pause runs from 40 to 160 ms
    // The request arrives at 75 ms, inside the slice slept from 60 to 80 ms; the check sees it
    // when that slice ends, long before the whole pause would end at 160 ms.
    clock.at(75ms, [&] { set_control(*state, requested); });
    auto got = scan_control_check(c);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->is_pause(), requested == ScanControl::paused);
    EXPECT_LE(clock.elapsed(), 95ms);
    // The throttle mark stays where it was: the next check pauses again at once.
    set_control(*state, ScanControl::running);
    const auto before = clock.sleeps();
    EXPECT_FALSE(scan_control_check(c).has_value());
    EXPECT_GT(clock.sleeps(), before);
  }
}

TEST_F(Checkpoint, PauseIsWaitedOutUntilResumeOrCancel) {
  for (ScanControl after : {ScanControl::running, ScanControl::cancelling}) {
    auto state = std::make_shared<ScanState>();
    FakeScanClock clock;
    EngineContext ctx(state, clock, 50);
    set_control(*state, ScanControl::paused);
    EngineStatus result;
    // scan_checkpoint blocks while the control is paused, so it runs on its own thread and the
    // main thread's change of control lets it return.
    std::thread engine([&] { result = scan_checkpoint(ctx); });
    set_control(*state, after);
    engine.join();
    if (after == ScanControl::running) {
      EXPECT_FALSE(result.has_value());
      // The wait counts as a pause: another 40 ms of work before the CPU limit sleeps.
      clock.advance(39ms);
      EXPECT_FALSE(scan_control_check(ctx).has_value());
      EXPECT_EQ(clock.sleeps(), 0);
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_TRUE(result->is_interrupted());
    }
    // Waiting out a pause or ending on a cancel records no error.
    EXPECT_EQ(ctx.status.errors, 0u);
  }
}

// The shared snapshot lags the engine's own status: a check copies it across only once 120 ms have
// passed since the last copy.
TEST_F(Checkpoint, ProgressIsPublishedEveryHundredTwentyMsAndAtStageStarts) {
  auto ctx = context(100);
  auto published = [&] { return scan_status_snapshot(*state_).files; };
  ctx.status.files = 5;
  clock_.advance(119ms);
  (void)scan_control_check(ctx);
  EXPECT_EQ(published(), 0u);
  clock_.advance(1ms);
  (void)scan_control_check(ctx);
  EXPECT_EQ(published(), 5u);
  EXPECT_EQ(scan_status_snapshot(*state_).elapsedMs, 120u);
  ctx.status.files = 6;
  clock_.advance(10ms);
  // A new stage publishes at once, 10 ms after the last copy: files 6, the stage and its total,
  // stageMs back to 0 and elapsedMs at 130.
  start_stage(ctx, ScanStage::partial, 9);
  const auto s = scan_status_snapshot(*state_);
  EXPECT_EQ(s.files, 6u);
  EXPECT_EQ(s.stage, ScanStage::partial);
  EXPECT_EQ(s.total, 9u);
  EXPECT_EQ(s.stageMs, 0u);
  EXPECT_EQ(s.elapsedMs, 130u);
}

TEST_F(Checkpoint, AFinalStatusIsNeitherPausedNorCancellingBeforeItsControlEnds) {
  // The end of a scan stores its final status first and ends its control after: a poll in between reads
  // the final status as it is, while a running scan's status follows its control.
  for (ScanStage stage : {ScanStage::hashing, ScanStage::completed, ScanStage::cancelled, ScanStage::failed}) {
    for (ScanControl control : {ScanControl::paused, ScanControl::cancelling}) {
      auto state = std::make_shared<ScanState>();
      {
        std::lock_guard lock(state->status_lock);
        state->status_snapshot.stage = stage;
      }
      set_control(*state, control);
      const ScanStatus s = scan_status_snapshot(*state);
      // Relies on the enum order: stages below completed are running, while completed, cancelled
      // and failed are final.
      const bool running = stage < ScanStage::completed;
      EXPECT_EQ(s.paused, running && control == ScanControl::paused) << kStageNames[static_cast<int>(stage)];
      EXPECT_EQ(s.cancelling, running && control == ScanControl::cancelling) << kStageNames[static_cast<int>(stage)];
    }
  }
}

TEST_F(Checkpoint, OnlyTheFirstTwentyErrorsAreSampled) {
  auto ctx = context(100);
  // A path is shown with its invalid UTF-8 byte replaced by U+FFFD, followed by " — " and the
  // system's text; an error with no path shows its message alone.
  record_scan_error(ctx, fs::path("/datos/a\xff.txt"), Error::system(ENOENT));
  record_scan_error(ctx, std::nullopt, Error::message("sin ruta"));
  EXPECT_EQ(ctx.status.errorSamples.at(0), "/datos/a\xEF\xBF\xBD.txt — " + system_error_text(ENOENT));
  EXPECT_EQ(ctx.status.errorSamples.at(1), "sin ruta");
  // Nineteen more errors make 21 counted, but samples stop at 20, so e19 is the last one kept and
  // e20 is only counted.
  for (int i = 2; i < 21; ++i) record_scan_error(ctx, std::nullopt, Error::message("e" + std::to_string(i)));
  EXPECT_EQ(ctx.status.errors, 21u);
  EXPECT_EQ(ctx.status.errorSamples.size(), 20u);
  EXPECT_EQ(ctx.status.errorSamples.back(), "e19");
}

// The Scanner with a real application and pool; the gate clock holds each scan job at its start.
class Lifecycle : public ::testing::Test {
 protected:
  // Points the app's data folder into the temporary folder and gives the root one file, so a scan
  // has something to enumerate.
  Lifecycle() : context_(config::build_app_context({})), app_(context_, shell_) {
    context_.data_base = dir_.path() / "datos";
    fs::create_directories(root());
    brenza::test::write_file(root() / "a.txt", "a");
  }
  // Opens the gate so a job still held at its start can run to its end, and waits for it before
  // the members are destroyed.
  ~Lifecycle() override {
    clock_.open();
    wait_finished();
  }
  fs::path root() const { return dir_.path() / "raiz"; }
  Result<std::uint64_t> start(Options o) { return start_scan_job(app_, scanner_, std::move(o)); }
  // Polls without sleeping or a time limit until the current status is in a final stage and the
  // scan's record reports finished; with no scan at all it returns an empty status.
  ScanStatus wait_finished() {
    for (;;) {
      auto status = current_scan_status(scanner_);
      if (!status || status->stage >= ScanStage::completed) {  // a final stage
        auto found = find_scan(scanner_, status ? status->id : 0);
        if (!found || (*found)->finished()) return status.value_or(ScanStatus{});
      }
      std::this_thread::yield();
    }
  }

  brenza::test::TempDir dir_;
  config::AppContext context_;
  brenza::test::RecordingShell shell_;
  GateClock clock_;
  Scanner scanner_{clock_};
  App app_;  // last: its pool stops before the clock and the scanner go
};

// Refusals come in a fixed order: the resource limits are checked first (CPU 30 is out of range),
// then the one-kind rule (photo similarity together with a media kind), and only a valid request
// meets the busy file-operation lock.
TEST_F(Lifecycle, RefusalsComeInOrderAndIssueNoId) {
  EXPECT_FALSE(current_scan_status(scanner_).has_value());
  EXPECT_EQ(find_scan(scanner_, 0).error().display(), kNoScan);
  EXPECT_EQ(find_scan(scanner_, 1).error().display(), kScanGone);
  {
    auto held = scanner_.try_file_operation();
    ASSERT_TRUE(held.owns_lock());
    Options invalid = valid_options(root());
    invalid.cpuPercent = 30;
    invalid.photoSimilarity = Similarity::strict;
    invalid.mediaKind = MediaKind::video;
    EXPECT_EQ(start(invalid).error().display(), "Los límites de recursos están fuera de rango.");
    invalid.cpuPercent = 50;
    EXPECT_EQ(start(invalid).error().display(), kOneKindOnly);
    EXPECT_EQ(start(valid_options(root())).error().display(), kFileOperationBusy);
  }
  auto first = start(valid_options(root()));
  ASSERT_TRUE(first.ok()) << first.error().display();
  // None of the three refused starts used an id: the first scan that starts is 1.
  EXPECT_EQ(*first, 1u);
  // The job is held at its start: the scan is running.
  EXPECT_EQ(start(valid_options(root())).error().display(), kScanRunning);
  // A running scan leaves the file-operation lock free once its start is done.
  EXPECT_TRUE(scanner_.try_file_operation().owns_lock());
  auto status = current_scan_status(scanner_);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->id, 1u);
  EXPECT_EQ(status->stage, ScanStage::enumerating);
  EXPECT_FALSE(status->finishedAt.has_value());

  clock_.open();
  wait_finished();
  auto second = start(valid_options(root()));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, 2u);
  // Starting scan 2 drops scan 1: looking it up and controlling it both answer that it is gone.
  EXPECT_EQ(find_scan(scanner_, 1).error().display(), kScanGone);
  EXPECT_EQ(control_scan_job(scanner_, 1, "cancel").error().display(), kScanGone);
}

TEST_F(Lifecycle, PauseResumeAndCancelFollowTheControlTable) {
  Options quick = valid_options(root());
  quick.mode = Mode::quick;
  ASSERT_TRUE(start(quick).ok());
  auto flags = [&] {
    auto s = current_scan_status(scanner_).value();
    return std::pair(s.paused, s.cancelling);
  };
  // Quick mode only finds possible duplicates, which the status reports from the start.
  EXPECT_TRUE(current_scan_status(scanner_)->possibleOnly);
  // Control words are case-sensitive: "Pause" is not a known command.
  EXPECT_EQ(control_scan_job(scanner_, 1, "Pause").error().display(), kBadControl);
  EXPECT_TRUE(control_scan_job(scanner_, 1, "resume").ok());  // running stays running
  EXPECT_EQ(flags(), std::pair(false, false));
  EXPECT_TRUE(control_scan_job(scanner_, 1, "pause").ok());
  EXPECT_EQ(flags(), std::pair(true, false));
  EXPECT_TRUE(control_scan_job(scanner_, 1, "cancel").ok());
  EXPECT_EQ(flags(), std::pair(false, true));
  EXPECT_TRUE(control_scan_job(scanner_, 1, "resume").ok());  // cancelling stays cancelling
  EXPECT_TRUE(control_scan_job(scanner_, 1, "pause").ok());
  EXPECT_EQ(flags(), std::pair(false, true));

  clock_.open();
  const ScanStatus end = wait_finished();
  // The cancel requested while the job was held ends the scan as cancelled; its finish time comes
  // from the gate clock's fixed wall_millis.
  EXPECT_EQ(end.stage, ScanStage::cancelled);
  EXPECT_EQ(end.errors, 0u);
  EXPECT_FALSE(end.paused);
  EXPECT_FALSE(end.cancelling);
  EXPECT_EQ(end.finishedAt, 1'700'000'000'000u);
  // Control of a finished scan changes nothing and succeeds.
  EXPECT_TRUE(control_scan_job(scanner_, 1, "pause").ok());
  EXPECT_FALSE(current_scan_status(scanner_)->paused);

  // The cancelled scan is still written to the history, with its outcome, finish time and
  // possibleOnly flag.
  auto history = history::list_history(app_);
  ASSERT_TRUE(history.ok());
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(history->at(0).outcome, history::HistoryOutcome::cancelled);
  EXPECT_EQ(history->at(0).finishedAt, end.finishedAt);
  EXPECT_TRUE(history->at(0).possibleOnly);
}

TEST_F(Lifecycle, AFaultInsideTheJobEndsTheScanAndReleasesEveryLock) {
  ASSERT_TRUE(start(valid_options(root())).ok());
  // With fail set, the job's first clock reading throws inside the job.
  clock_.open(/*fail=*/true);
  const ScanStatus end = wait_finished();
  EXPECT_EQ(end.stage, ScanStage::failed);
  EXPECT_EQ(end.errors, 1u);
  EXPECT_EQ(end.errorSamples, std::vector<std::string>{std::string(kEngineStopped)});
  EXPECT_TRUE(scanner_.try_file_operation().owns_lock());
  // The failed scan still used id 1, so the next start gets 2.
  EXPECT_EQ(*start(valid_options(root())), 2u);
}

TEST_F(Lifecycle, AJobThePoolCannotStartLeavesNoScanBehind) {
  // A child process that may start no thread at all (as an ordinary account, allowed no process beyond
  // those it has): the pool cannot start the scan's job. The child answers with the first check that
  // failed.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto run = [&]() -> int {
      // Root drops to an ordinary user id, which the process limit applies to; 77 means this
      // system cannot set up the test and it is skipped.
      if (::geteuid() == 0 && ::setuid(65534) != 0) return 77;
      rlimit limit{};
      if (::getrlimit(RLIMIT_NPROC, &limit) != 0) return 77;
      const rlim_t allowed = limit.rlim_cur;
      // With the limit at 0, no new thread can be created.
      limit.rlim_cur = 0;
      if (::setrlimit(RLIMIT_NPROC, &limit) != 0) return 77;
      try {
        (void)start(valid_options(root()));
        return 1;  // started without a thread?
      } catch (const std::system_error&) {
      }
      // After the refused start, no scan, id or status may be left, and the file-operation lock
      // must be free.
      if (find_scan(scanner_, 0).error().display() != kNoScan || find_scan(scanner_, 1).error().display() != kScanGone ||
          current_scan_status(scanner_)) {
        return 2;
      }
      if (!scanner_.try_file_operation().owns_lock()) return 3;
      // Through the dispatcher (with a Scanner of its own) the call is rejected with the text of a job that
      // did not run, on the UI thread (start_scan) as on the pool (scan_results).
      app_.manage(std::make_unique<Scanner>(clock_));
      const Json options = {{"roots", {root().string()}}, {"excluded", Json::array()}, {"recursive", true},
                            {"mode", "standard"}, {"verifyBytes", false}, {"sampleKib", 16},
                            {"filters", {{"minCopies", 2}}}};
      for (const auto& [name, args] : {std::pair<std::string, Json>{"start_scan", {{"options", options}}},
                                       {"scan_results", {{"id", 1}, {"offset", 0}, {"attention", false}}}}) {
        std::optional<Reply> reply;
        dispatch_command(app_, CommandCall{name, args, "main", [&](Reply r) { reply = std::move(r); }});
        // Both commands must come back as a rejection whose body starts with the text of a job
        // that did not run.
        if (!reply || reply->kind != Reply::Kind::Rejection || !reply->body.starts_with(failed_job_text(""))) return 4;
      }
      if (current_scan_status(app_.state<Scanner>())) return 5;
      // Threads allowed again: the next start is scan 1, and it runs to its end.
      limit.rlim_cur = allowed;
      if (::setrlimit(RLIMIT_NPROC, &limit) != 0) return 77;
      auto id = start(valid_options(root()));
      if (!id.ok() || *id != 1) return 6;
      clock_.open();
      if (wait_finished().stage != ScanStage::completed) return 7;
      return 0;
    };
    ::_exit(run());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot limit the threads of a process here";
  // The exit codes match the checks in the child, in order.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 started, 2 a scan was left, 3 lock held, 4 not rejected, 5 left by the "
                                       "dispatcher, 6 no new start, 7 did not complete";
}

TEST_F(Lifecycle, AHistoryThatCannotBeSavedAddsOneErrorBeyondTheSamples) {
  // The data folder is a file: the history folder cannot be made.
  brenza::test::write_file(dir_.path() / "datos", "x");
  Options o = valid_options(root());
  for (int i = 0; i < 25; ++i) o.roots.push_back(dir_.path() / ("falta" + std::to_string(i)));
  ASSERT_TRUE(start(o).ok());
  clock_.open();
  const ScanStatus end = wait_finished();
  EXPECT_EQ(end.stage, ScanStage::completed);
  // Each of the 25 missing roots is one error, and the failed history save adds one more after the
  // scan ends.
  EXPECT_EQ(end.errors, 25u + 1u);  // missing roots, the history
  // The history error is appended after the 20 kept samples, so there are 21.
  ASSERT_EQ(end.errorSamples.size(), 21u);
  EXPECT_TRUE(end.errorSamples.back().starts_with(kHistorySaveFailed)) << end.errorSamples.back();
}

}  // namespace
}  // namespace brenza::scan
