// Similar-photo and similar-media scans on small trees made by the tests: which pairs each level finds,
// damaged pictures, second names of one file, pause and cancel in the photo stage, and a media scan that
// pairs a re-encoded recording and not another one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "platform/files.h"
#include "platform/identity.h"
#include "pictures.h"
#include "scan/engine.h"
#include "scan/pairing.h"
#include "scan/scanner.h"
#include "test_support.h"
#include "thread_waits.h"

namespace brenza::scan {
namespace {

using brenza::test::TempDir;
using Pairs = std::set<std::pair<std::string, std::string>>;

struct Outcome {
  Pairs pairs;  // names relative to the root, the earlier file first
  ScanStatus status;
  std::vector<ResultGroup> raw;
  bool interrupted = false;
  std::string failure;
};

class Pairing : public ::testing::Test {
 protected:
  Pairing() { root_ = *platform::check_no_reparse_ancestors(dir_.path()); }
  ~Pairing() override { set_pairing_hook(nullptr); }

  void write(const std::string& name, const std::string& bytes) { brenza::test::write_file(root_ / name, bytes); }

  Outcome run(Options options) {
    options.roots = {root_};
    options.recursive = true;
    normalize_filters(options.filters);
    state_ = std::make_shared<ScanState>();
    EngineContext ctx(state_, real_scan_clock(), 100);
    ctx.status.photos = options.photoSimilarity.has_value();
    ctx.status.mediaKind = options.mediaKind;
    Outcome result;
    auto outcome = run_engine(ctx, options);
    result.interrupted = outcome && outcome->is_interrupted();
    if (outcome && !outcome->is_interrupted()) result.failure = outcome->error().display();
    for (const auto& group : ctx.groups) {
      EXPECT_EQ(group.files.size(), 2u);
      EXPECT_TRUE(group.similarity.has_value());
      EXPECT_EQ(group.bytes, 0u);
      result.pairs.emplace(fs::relative(group.files[0].path, root_).string(),
                           fs::relative(group.files[1].path, root_).string());
    }
    result.status = ctx.status;
    result.raw = std::move(ctx.groups);
    return result;
  }
  Outcome photo_scan(Similarity level) {
    Options options;
    options.photoSimilarity = level;
    return run(options);
  }

  // Resumes the scan from another thread once the engine, which calls this, waits out the pause.
  void resume_later() {
    resumer_ = std::thread([this, engine = brenza::test::current_thread_id()] {
      brenza::test::wait_until_blocked(engine);
      std::lock_guard lock(state_->control_lock);
      state_->set_control(ScanControl::running);
      state_->control_changed.notify_all();
    });
  }

  TempDir dir_;
  fs::path root_;
  std::shared_ptr<ScanState> state_ = std::make_shared<ScanState>();
  std::thread resumer_;
};

// One pattern in five colour casts: the largest mean-colour difference each level accepts is 22, 31, 43 and
// 56, and nothing else differs, so the pairs of a level are the casts that close together.
constexpr int kCasts[] = {0, 18, 27, 38, 50};
std::string cast_name(int cast) { return "cast" + std::to_string(100 + cast) + ".png"; }

TEST_F(Pairing, EachLevelPairsThePicturesWithinItsColourDifference) {
  for (int cast : kCasts) write(cast_name(cast), test::picture_png(cast));
  write("other.png", test::picture_png(0, true));
  const std::string jpeg = test::picture_jpeg(0);
  write("cut.jpg", jpeg.substr(0, jpeg.size() / 2));
  write("noise.jpg", std::string(3000, 'x'));
  ASSERT_EQ(::link((root_ / cast_name(0)).c_str(), (root_ / "same.png").c_str()), 0);

  const std::pair<Similarity, int> levels[] = {
      {Similarity::veryStrict, 22}, {Similarity::strict, 31}, {Similarity::balanced, 43}, {Similarity::flexible, 56}};
  for (const auto& [level, widest] : levels) {
    SCOPED_TRACE(static_cast<int>(level));
    Pairs expected;
    for (int a : kCasts) {
      for (int b : kCasts) {
        if (a < b && b - a <= widest) expected.emplace(cast_name(a), cast_name(b));
      }
    }
    const Outcome got = photo_scan(level);
    ASSERT_EQ(got.failure, "");
    EXPECT_EQ(got.pairs, expected);
    EXPECT_EQ(got.status.stage, ScanStage::photographing);
    EXPECT_EQ(got.status.total, 9u);
    EXPECT_EQ(got.status.done, 9u);
    // The second name of cast100.png is read and counted, then dropped without a pair or an error.
    EXPECT_EQ(got.status.photosRead, 7u);
    EXPECT_EQ(got.status.groups, expected.size());
    EXPECT_EQ(got.status.duplicates, 0u);
    EXPECT_FALSE(got.status.photoLimit);
    ASSERT_EQ(got.status.errors, 2u);
    ASSERT_EQ(got.status.errorSamples.size(), 2u);
    EXPECT_TRUE(got.status.errorSamples[0].starts_with((root_ / "cut.jpg").string() + " — " +
                                                      std::string(photos::kCannotReadImage)))
        << got.status.errorSamples[0];
    EXPECT_EQ(got.status.errorSamples[1],
              (root_ / "noise.jpg").string() + " — " + std::string(photos::kNotAnImage));
  }

  // What a pair carries: both files' picture facts, ids that are their numbers among the kept pictures
  // (cast100, cast118, ... in path order), a score, and nothing to recover.
  const Outcome strict = photo_scan(Similarity::strict);
  const ResultGroup& pair = strict.raw.front();
  EXPECT_EQ(fs::path(pair.files[0].path).filename(), cast_name(0));
  EXPECT_EQ(fs::path(pair.files[1].path).filename(), cast_name(18));
  EXPECT_EQ(pair.files[0].id, 0u);
  EXPECT_EQ(pair.files[1].id, 1u);
  EXPECT_GE(*pair.similarity, 66);
  EXPECT_LT(*pair.similarity, 100);
  EXPECT_EQ(pair.recoverable, 0u);
  ASSERT_TRUE(pair.files[0].photo.has_value());
  EXPECT_EQ(pair.files[0].photo->format, "PNG");
  EXPECT_EQ(pair.files[0].photo->width, 160u);
  EXPECT_EQ(pair.files[0].photo->height, 120u);
  EXPECT_FALSE(pair.files[0].media.has_value());
  EXPECT_EQ(pair.files[0].links, 2u);
  EXPECT_EQ(pair.files[1].links, 1u);
  EXPECT_TRUE(pair.files[0].warning.has_value()) << "a file with another name is flagged";
  // Each carries the change time the walk saw, which the file actions compare before a file leaves.
  for (const auto& file : pair.files) {
    const fs::path path(file.path);
    auto folder = platform::open_folder_path(path.parent_path());
    ASSERT_TRUE(folder.ok());
    auto now = platform::read_entry_state(folder->get(), path.filename());
    ASSERT_TRUE(now.ok());
    EXPECT_EQ(file.changed_ticks, now->changed_ticks) << file.path;
  }
}

// Each file's error names its own fault only: the decoder's messages about earlier files (a JPEG cut short, a
// JPEG that decoded with a warning about a stray marker in its data) are no part of a later PNG's error.
TEST_F(Pairing, APhotosErrorHoldsItsOwnReasonOnly) {
  const std::string jpeg = test::picture_jpeg(0);
  write("a2-warned.jpg", jpeg.substr(0, jpeg.size() / 2) + std::string("\xFF\xD3", 2) + jpeg.substr(jpeg.size() / 2));
  write("a1-cut.jpg", jpeg.substr(0, jpeg.size() / 2));
  const std::string png = test::picture_png(0);
  write("b-cut.png", png.substr(0, png.size() - 30));
  const Outcome got = photo_scan(Similarity::strict);
  ASSERT_EQ(got.failure, "");
  EXPECT_EQ(got.status.photosRead, 1u);  // the warned JPEG
  const std::string read_error(photos::kCannotReadImage);
  const std::vector<std::string> expected = {
      (root_ / "a1-cut.jpg").string() + " — " + read_error + "datos JPEG incompletos",
      (root_ / "b-cut.png").string() + " — " + read_error + "datos PNG incompletos"};
  EXPECT_EQ(got.status.errorSamples, expected);
}

TEST_F(Pairing, OnePhotoOrNoneFinishesWithoutAPair) {
  const Outcome none = photo_scan(Similarity::balanced);
  EXPECT_EQ(none.failure, "");
  EXPECT_EQ(none.status.stage, ScanStage::photographing);
  EXPECT_EQ(none.status.total, 0u);

  write("one.png", test::picture_png(0));
  const Outcome one = photo_scan(Similarity::flexible);
  EXPECT_EQ(one.failure, "");
  EXPECT_TRUE(one.pairs.empty());
  EXPECT_EQ(one.status.photosRead, 1u);
  EXPECT_EQ(one.status.done, 1u);
  EXPECT_GT(one.status.readBytes, 0u);
}

TEST_F(Pairing, PairsAreChargedAgainstAQuarterOfTheIndexBudgetAndCapped) {
  Options options;
  options.indexLimitMib = 64;
  ResultFile a, b;
  a.path = std::string(100, 'a');
  b.path = std::string(100, 'b');
  struct Case {
    std::uint64_t fixed;
    std::uint64_t pair_cost;
  };
  for (const Case& c : {Case{kPhotoPairFixedCost, 1'112}, Case{kMediaPairFixedCost, 1'624}}) {
    EngineContext ctx(state_, real_scan_clock(), 100);
    PairingBudget budget = pairing_budget(options, c.fixed, 1, 10);
    EXPECT_EQ(budget.limit, 16'777'216u);
    ASSERT_TRUE(append_pair(ctx, budget, a, b, 90));
    EXPECT_EQ(budget.cost, c.pair_cost);
    ASSERT_EQ(ctx.groups.size(), 1u);
    EXPECT_EQ(ctx.groups[0].files[0].path, a.path);
    EXPECT_EQ(ctx.groups[0].similarity, 90);
    // The pair that would pass the budget is not recorded.
    budget.cost = budget.limit - c.pair_cost + 1;
    EXPECT_FALSE(append_pair(ctx, budget, a, b, 90));
    EXPECT_TRUE(ctx.status.photoLimit);
    EXPECT_EQ(ctx.groups.size(), 1u);
    EXPECT_EQ(ctx.status.groups, 1u);
  }
  // The 12,001st pair is refused whatever the budget.
  EngineContext ctx(state_, real_scan_clock(), 100);
  ctx.groups.resize(kMaxPairs);
  PairingBudget budget = pairing_budget(options, kPhotoPairFixedCost, 1, 10);
  EXPECT_FALSE(append_pair(ctx, budget, a, b, 90));
  EXPECT_TRUE(ctx.status.photoLimit);
  EXPECT_EQ(ctx.groups.size(), kMaxPairs);

  // The visits: the one past the limit stops the search and sets the limit flag.
  EngineContext visiting(state_, real_scan_clock(), 100);
  PairingBudget few = pairing_budget(options, kMediaPairFixedCost, kMediaCheckpointEvery, 3);
  bool over = false;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(count_visit(visiting, few, over).has_value());
    EXPECT_FALSE(over);
  }
  EXPECT_FALSE(visiting.status.photoLimit);
  EXPECT_FALSE(count_visit(visiting, few, over).has_value());
  EXPECT_TRUE(over);
  EXPECT_TRUE(visiting.status.photoLimit);
}

TEST_F(Pairing, AFullPairBudgetStopsComparingWhileEveryPhotoIsStillRead) {
  // Seven copies of one picture under a path of almost 4,000 bytes: with an index budget of 1 MiB the pairs
  // may take 262,144 bytes, which about ten of their 21 pairs fit.
  fs::path deep = root_;
  for (int i = 0; i < 19; ++i) deep /= std::string(200, static_cast<char>('a' + i));
  fs::create_directories(deep);
  const std::string picture = test::picture_png(0);
  for (int i = 0; i < 7; ++i) brenza::test::write_file(deep / ("p" + std::to_string(i) + ".png"), picture);
  const std::uint64_t pair_cost = 3 * 2 * (deep / "p0.png").native().size() + kPhotoPairFixedCost;
  const std::uint64_t fitting = 262'144 / pair_cost;
  ASSERT_LT(fitting, 21u);

  Options options;
  options.photoSimilarity = Similarity::veryStrict;
  options.indexLimitMib = 1;
  const Outcome got = run(options);
  ASSERT_EQ(got.failure, "");
  EXPECT_TRUE(got.status.photoLimit);
  EXPECT_EQ(got.status.groups, fitting);
  EXPECT_EQ(got.raw.size(), fitting);
  EXPECT_EQ(got.status.done, 7u);
  EXPECT_EQ(got.status.photosRead, 7u);
  EXPECT_EQ(got.status.errors, 0u);
}

TEST_F(Pairing, PauseRereadsThePhotoAndCancelEndsTheStage) {
  for (int cast : {0, 10, 60}) write(cast_name(cast), test::picture_png(cast));
  const Outcome plain = photo_scan(Similarity::strict);
  ASSERT_EQ(plain.pairs, (Pairs{{cast_name(0), cast_name(10)}}));

  int chunks = 0;
  set_pairing_hook([&](std::string_view where) {
    if (where != "chunk" || ++chunks != 2) return;
    state_->set_control(ScanControl::paused);
    resume_later();
  });
  const Outcome paused = photo_scan(Similarity::strict);
  resumer_.join();
  EXPECT_EQ(paused.pairs, plain.pairs);
  EXPECT_EQ(paused.status.photosRead, 3u);
  EXPECT_EQ(paused.status.done, 3u);
  EXPECT_GT(paused.status.readBytes, plain.status.readBytes) << "the paused photo is read again";
  EXPECT_EQ(paused.status.errors, 0u);

  // Cancelled once the second photo is kept: the first pair stays, the third photo is never read.
  int kept = 0;
  set_pairing_hook([&](std::string_view where) {
    if (where == "kept" && ++kept == 2) state_->set_control(ScanControl::cancelling);
  });
  const Outcome cancelled = photo_scan(Similarity::strict);
  EXPECT_TRUE(cancelled.interrupted);
  EXPECT_EQ(cancelled.status.errors, 0u);
  EXPECT_EQ(cancelled.status.photosRead, 2u);
  EXPECT_EQ(cancelled.pairs, plain.pairs);
}

const fs::path kFfmpeg = fs::path(BRENZA_BUILD_DIR) / "multimedia/ffmpeg";

// Runs ffmpeg for each (name, arguments) at once; "{dir}" stands for the folder.
void make_media(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::future<std::pair<int, std::string>>> runs;
  for (const auto& [name, arguments] : files) {
    std::string args = arguments;
    for (auto at = args.find("{dir}"); at != std::string::npos; at = args.find("{dir}")) args.replace(at, 5, dir.native());
    const std::string command = kFfmpeg.native() + " -v error -nostdin -y " + args + " '" + (dir / name).native() + "'";
    runs.push_back(std::async(std::launch::async, [command] { return std::pair(std::system(command.c_str()), command); }));
  }
  for (auto& run : runs) {
    auto [code, command] = run.get();
    ASSERT_EQ(code, 0) << command;
  }
}

TEST_F(Pairing, AMediaScanPairsAReencodedRecordingAndNotAnotherOne) {
  const fs::path made = dir_.path() / "made";
  fs::create_directories(made);
  make_media(made, {{"melody.wav", "-f lavfi -i \"aevalsrc='0.4*sin(2*PI*t*(330+110*mod(floor(t*3),5)))':s=22050:d=4\""},
                    {"other.wav", "-f lavfi -i \"aevalsrc='0.4*sin(2*PI*t*(1500-170*mod(floor(t*5),4)))':s=22050:d=4\""}});
  make_media(made, {{"melody.mp3", "-i {dir}/melody.wav -c:a libmp3lame -b:a 64k"}});
  root_ /= "scanned";  // the files made on the way are not scanned
  fs::create_directories(root_);
  for (const char* name : {"melody.wav", "melody.mp3", "other.wav"}) fs::copy_file(made / name, root_ / name);
  ASSERT_EQ(::link((root_ / "other.wav").c_str(), (root_ / "same.wav").c_str()), 0);
  write("broken.mp3", std::string(2000, 'x'));
  write("notes.txt", "not a recording");

  Options options;
  options.mediaKind = MediaKind::audio;
  const Outcome got = run(options);
  ASSERT_EQ(got.failure, "");
  EXPECT_EQ(got.pairs, (Pairs{{"melody.mp3", "melody.wav"}}));
  EXPECT_EQ(got.status.stage, ScanStage::mediasampling);
  EXPECT_EQ(got.status.total, 5u);
  EXPECT_EQ(got.status.done, 5u);
  // The second name of other.wav is not analysed; the broken file is an error.
  EXPECT_EQ(got.status.mediaRead, 3u);
  EXPECT_EQ(got.status.errors, 1u);
  EXPECT_EQ(got.status.groups, 1u);
  EXPECT_EQ(got.status.readBytes, 0u);
  ASSERT_EQ(got.raw.size(), 1u);
  const ResultGroup& pair = got.raw.front();
  ASSERT_TRUE(pair.files[0].media.has_value() && pair.files[1].media.has_value());
  EXPECT_EQ(pair.files[0].media->format, "MP3");
  EXPECT_EQ(pair.files[1].media->format, "WAV");
  EXPECT_NEAR(pair.files[1].media->duration, 4.0, 0.05);
  EXPECT_FALSE(pair.files[0].photo.has_value());
  EXPECT_EQ(pair.files[0].id, 0u) << "broken.mp3 failed and took no number";
  EXPECT_EQ(pair.files[1].id, 1u);
}

TEST_F(Pairing, AVideoScanPairsAReencodedCopyAndNotAnotherFilm) {
  root_ /= "scanned";
  fs::create_directories(root_);
  make_media(root_, {{"pattern.mp4",
                      "-f lavfi -i \"testsrc2=size=192x144:rate=25:duration=5,hue=h=t*20\" -c:v libx264 -preset "
                      "ultrafast -pix_fmt yuv420p"},
                     {"other.mp4", "-f lavfi -i \"mandelbrot=size=192x144:rate=25,trim=duration=5\" -c:v libx264 "
                                   "-preset ultrafast"}});
  make_media(root_, {{"pattern-small.avi", "-i {dir}/pattern.mp4 -c:v mpeg4 -q:v 5 -s 160x120"}});

  Options options;
  options.mediaKind = MediaKind::video;
  const Outcome got = run(options);
  ASSERT_EQ(got.failure, "");
  EXPECT_EQ(got.pairs, (Pairs{{"pattern-small.avi", "pattern.mp4"}}));
  EXPECT_EQ(got.status.mediaRead, 3u);
  EXPECT_EQ(got.status.errors, 0u);
  ASSERT_EQ(got.raw.size(), 1u);
  EXPECT_EQ(got.raw[0].files[0].media->width, 160u);
  EXPECT_EQ(got.raw[0].files[1].media->width, 192u);
}

}  // namespace
}  // namespace brenza::scan
