// Pause, resume and cancel of a similar-media scan while a media tool is running: a tool run cut short by a
// pause leaves nothing of its file behind, the file is analysed again from its probe once the scan resumes,
// and the scan ends with the pairs of an uninterrupted one; a cancel ends the stage without an error, starts
// no further tool and leaves no tool process behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "platform/files.h"
#include "scan/engine.h"
#include "scan/media/media.h"
#include "scan/scanner.h"
#include "test_support.h"

namespace brenza::scan {
namespace {

using brenza::test::TempDir;
// Each pair by the names of its files (the earlier one first) with its score.
using Pairs = std::map<std::pair<std::string, std::string>, int>;

// Every analysis of these recordings takes eight tool runs: the probe and seven audio clips.
constexpr std::uint64_t kRunsPerFile = 8;

// The real clock, which runs an action once on the engine's thread at its first reading after the media
// tools have started a given number of runs since it was armed. The scan's control check reads the clock
// before it reads the control value, and the runner makes that check first in every pass of its 20 ms poll,
// so the action lands inside the run with that number, while its tool is running, and is seen at once. A
// second action runs at the reading after that one: by then the engine has seen what the first one did.
class ToolRunClock final : public ScanClock {
 public:
  void arm(std::uint64_t run, std::function<void()> action, std::function<void()> then = nullptr) {
    std::lock_guard lock(mutex_);
    base_ = media::media_tool_starts();
    run_ = run;
    action_ = std::move(action);
    then_ = std::move(then);
    fired_ = false;
  }
  Instant now() override {
    std::function<void()> due;
    {
      std::lock_guard lock(mutex_);
      if (fired_) {
        due = std::exchange(then_, nullptr);
      } else if (action_ && media::media_tool_starts() - base_ >= run_) {
        due = std::exchange(action_, nullptr);
        fired_ = true;
      }
    }
    if (due) due();
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
  std::uint64_t wall_millis() override { return 1'700'000'000'000; }

 private:
  std::mutex mutex_;
  std::uint64_t base_ = 0;
  std::uint64_t run_ = 0;
  std::function<void()> action_;
  std::function<void()> then_;
  bool fired_ = false;
};

struct Outcome {
  Pairs pairs;
  ScanStatus status;
  bool interrupted = false;
  std::string failure;
  std::uint64_t tool_runs = 0;
};

class MediaControl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    root_ = *platform::check_no_reparse_ancestors(dir_->path());
    const std::string ffmpeg = (fs::path(BRENZA_BUILD_DIR) / "multimedia/ffmpeg").native() + " -v error -nostdin -y ";
    auto make = [](const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; };
    make(ffmpeg + "-f lavfi -i \"aevalsrc='0.4*sin(2*PI*t*(330+110*mod(floor(t*3),5)))':s=22050:d=4\" '" +
         (root_ / "melody.wav").native() + "'");
    make(ffmpeg + "-f lavfi -i \"aevalsrc='0.4*sin(2*PI*t*(1500-170*mod(floor(t*5),4)))':s=22050:d=4\" '" +
         (root_ / "other.wav").native() + "'");
    make(ffmpeg + "-i '" + (root_ / "melody.wav").native() + "' -c:a libmp3lame -b:a 64k '" +
         (root_ / "melody.mp3").native() + "'");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void set_control(ScanControl value) {
    std::lock_guard lock(state_->control_lock);
    state_->set_control(value);
  }

  // An audio scan of the folder on a thread of its own, as the scan job runs it.
  std::future<Outcome> start() {
    state_ = std::make_shared<ScanState>();
    return std::async(std::launch::async, [this] {
      Options options;
      options.roots = {root_};
      options.recursive = true;
      options.mediaKind = MediaKind::audio;
      normalize_filters(options.filters);
      EngineContext ctx(state_, clock_, 100);
      ctx.status.mediaKind = options.mediaKind;
      Outcome result;
      const std::uint64_t before = media::media_tool_starts();
      auto outcome = run_engine(ctx, options);
      result.tool_runs = media::media_tool_starts() - before;
      result.interrupted = outcome && outcome->is_interrupted();
      if (outcome && !outcome->is_interrupted()) result.failure = outcome->error().display();
      for (const auto& group : ctx.groups) {
        EXPECT_EQ(group.files.size(), 2u);
        result.pairs.emplace(std::pair(fs::relative(group.files[0].path, root_).string(),
                                       fs::relative(group.files[1].path, root_).string()),
                             group.similarity.value_or(-1));
      }
      result.status = ctx.status;
      return result;
    });
  }

  static TempDir* dir_;
  static fs::path root_;
  ToolRunClock clock_;
  std::shared_ptr<ScanState> state_;
};

TempDir* MediaControl::dir_ = nullptr;
fs::path MediaControl::root_;

TEST_F(MediaControl, APauseDuringAToolRunAnalysesTheFileAgainAndTheScanEndsWithTheSamePairs) {
  const Outcome plain = start().get();
  ASSERT_EQ(plain.failure, "");
  ASSERT_EQ(plain.pairs.size(), 1u);
  EXPECT_EQ(plain.pairs.begin()->first, (std::pair<std::string, std::string>("melody.mp3", "melody.wav")));
  EXPECT_EQ(plain.tool_runs, 3 * kRunsPerFile);

  // The files are analysed in path order: melody.mp3, melody.wav, other.wav.
  struct Case {
    std::uint64_t run;  // the tool run (from 1) during which the scan is paused
    const char* where;
  };
  for (const Case& c : {Case{1, "the first file's probe"}, Case{11, "the third clip of the second file"}}) {
    SCOPED_TRACE(c.where);
    // The test resumes the scan only once the engine has seen the pause.
    std::promise<void> paused;
    clock_.arm(c.run, [&] { set_control(ScanControl::paused); }, [&] { paused.set_value(); });
    auto running = start();
    // Until the pause came, or the scan ended without it.
    auto pause_came = paused.get_future();
    while (pause_came.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
           running.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    }
    ASSERT_EQ(pause_came.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the scan was never paused";
    set_control(ScanControl::running);
    const Outcome resumed = running.get();

    EXPECT_EQ(resumed.failure, "");
    EXPECT_FALSE(resumed.interrupted);
    EXPECT_EQ(resumed.pairs, plain.pairs) << "the same pairs with the same scores";
    EXPECT_EQ(resumed.status.errors, 0u);
    EXPECT_EQ(resumed.status.done, 3u);
    EXPECT_EQ(resumed.status.mediaRead, 3u);
    // The interrupted run's file is analysed again from its probe: the runs it had started come on top.
    const std::uint64_t redone = (c.run - 1) % kRunsPerFile + 1;
    EXPECT_EQ(resumed.tool_runs, plain.tool_runs + redone);
  }
}

TEST_F(MediaControl, ACancelDuringAToolRunEndsTheStageAndLeavesNoToolRunning) {
  clock_.arm(kRunsPerFile + 3, [&] { set_control(ScanControl::cancelling); });
  const Outcome cancelled = start().get();
  EXPECT_TRUE(cancelled.interrupted);
  EXPECT_EQ(cancelled.failure, "");
  EXPECT_EQ(cancelled.status.errors, 0u);
  EXPECT_EQ(cancelled.status.stage, ScanStage::mediasampling);
  EXPECT_EQ(cancelled.status.mediaRead, 1u) << "only the first file was analysed";
  EXPECT_EQ(cancelled.status.done, 1u);
  EXPECT_TRUE(cancelled.pairs.empty());
  EXPECT_EQ(cancelled.tool_runs, kRunsPerFile + 3) << "no tool starts after the cancel";
  // The cancelled run's tool was killed and reaped: this process has no child left.
  siginfo_t info{};
  EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace brenza::scan
