// Real media made at test time by ffmpeg: probes and fingerprints through the verified tools, and the
// comparison of the same recording re-encoded, re-muxed or cut slightly differently against other content.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <map>

#include "platform/files.h"
#include "scan/media/compare.h"
#include "scan/media/fingerprint.h"
#include "test_support.h"

namespace brenza::scan::media {
namespace {

using test::TempDir;

const fs::path kFfmpeg = fs::path(BRENZA_BUILD_DIR) / "multimedia/ffmpeg";

// Each test makes the files it needs in its own folder: ffmpeg runs for the inputs that do not depend on each
// other are started together, and so are the analyses, so a test lasts about as long as one analysis.
class Media : public ::testing::Test {
 protected:
  struct Make {
    std::string name;
    std::string args;  // "{dir}" stands for the test's folder
  };
  // Makes the files of each step in parallel, the steps one after another.
  void make(const std::vector<std::vector<Make>>& steps) {
    for (const auto& step : steps) {
      std::vector<std::future<std::pair<int, std::string>>> runs;
      for (const auto& m : step) {
        std::string args = m.args;
        for (auto at = args.find("{dir}"); at != std::string::npos; at = args.find("{dir}")) {
          args.replace(at, 5, dir_.path().native());
        }
        const std::string command =
            kFfmpeg.native() + " -v error -nostdin -y " + args + " '" + (dir_ / m.name).native() + "'";
        runs.push_back(std::async(std::launch::async, [command] { return std::pair(std::system(command.c_str()), command); }));
      }
      for (auto& run : runs) {
        auto [code, command] = run.get();
        ASSERT_EQ(code, 0) << command;
      }
    }
  }

  MediaResult<MediaTrack> analyze(const std::string& name, MediaKind kind) {
    auto tools = media_tools();
    if (auto* text = std::get_if<std::string>(&tools)) return Error::message(*text);
    const fs::path path = dir_ / name;
    auto file = platform::open_regular_file(path);
    if (!file) return file.error();
    EngineContext ctx(state_, real_scan_clock(), 100);
    return analyze_media_track(**std::get_if<const MediaTools*>(&tools), file->get(), path, fs::file_size(path), kind,
                               ctx);
  }
  // Analyses the files at the same time; a failure is reported by its text.
  std::map<std::string, MediaTrack> analyze_all(const std::vector<std::string>& names, MediaKind kind) {
    std::vector<std::future<MediaResult<MediaTrack>>> runs;
    for (const auto& name : names) runs.push_back(std::async(std::launch::async, [=, this] { return analyze(name, kind); }));
    std::map<std::string, MediaTrack> tracks;
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto r = runs[i].get();
      if (r) {
        tracks.emplace(names[i], std::move(*r));
      } else {
        ADD_FAILURE() << names[i] << ": " << r.error().error().display();
      }
    }
    return tracks;
  }
  std::string failure(const std::string& name, MediaKind kind) {
    auto r = analyze(name, kind);
    return r ? "analysed" : r.error().error().display();
  }
  std::string probe(const std::string& name, MediaKind kind) {
    auto tools = media_tools();
    if (auto* text = std::get_if<std::string>(&tools)) return *text;
    auto file = platform::open_regular_file(dir_ / name);
    if (!file) return file.error().display();
    EngineContext ctx(state_, real_scan_clock(), 100);
    auto r = probe_media(**std::get_if<const MediaTools*>(&tools), file->get(), dir_ / name, 1, kind, ctx);
    return r ? "stream " + std::to_string(r->stream_index) : r.error().error().display();
  }

  static constexpr const char* kMelody =
      "-f lavfi -i \"aevalsrc='0.4*sin(2*PI*t*(330+110*mod(floor(t*3),5)))+0.2*sin(4*PI*t*(330+110*mod(floor(t*3),"
      "5)))':s=44100:d=6\"";
  static constexpr const char* kOtherMelody =
      "-f lavfi -i \"aevalsrc='0.4*sin(2*PI*t*(1500-170*mod(floor(t*5),4)))+0.1*sin(7*PI*t*900)':s=44100:d=6\"";
  // A test pattern whose colours turn slowly.
  static constexpr const char* kPattern =
      "-f lavfi -i \"testsrc2=size=192x144:rate=25:duration=5,hue=h=t*20\" -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p";

  TempDir dir_;
  std::shared_ptr<ScanState> state_ = std::make_shared<ScanState>();
};

std::string verdict(const MediaSimilarity& s) { return s.similar ? "similar" : "different"; }

TEST_F(Media, TheSameMelodyInOtherFormsIsSimilarAndAnotherIsNot) {
  // Re-encoded; and re-muxed from another encoding while cut 0.1 s later at the start.
  make({{{"melody.wav", kMelody}, {"other.wav", kOtherMelody}},
        {{"melody.mp3", "-i {dir}/melody.wav -c:a libmp3lame -b:a 96k"},
         {"melody.m4a", "-i {dir}/melody.wav -c:a aac -b:a 96k"}},
        {{"melody-cut.mkv", "-ss 0.1 -i {dir}/melody.m4a -c copy"}}});
  auto tracks = analyze_all({"melody.wav", "melody.mp3", "melody-cut.mkv", "other.wav"}, MediaKind::audio);
  ASSERT_EQ(tracks.size(), 4u);
  const MediaTrack& original = tracks["melody.wav"];
  EXPECT_EQ(original.info.format, "WAV");
  EXPECT_EQ(original.info.codec, "pcm_s16le");
  EXPECT_NEAR(original.info.duration, 6.0, 0.05);
  ASSERT_TRUE(std::holds_alternative<AudioFingerprint>(original.fingerprint));
  EXPECT_EQ(std::get<AudioFingerprint>(original.fingerprint).clips.size(), 7u);
  EXPECT_EQ(compare_media_fingerprints(original.fingerprint, original.fingerprint).score, 99);
  EXPECT_EQ(tracks["melody-cut.mkv"].info.format, "MKV");
  EXPECT_EQ(tracks["melody-cut.mkv"].info.codec, "aac");
  EXPECT_LT(tracks["melody-cut.mkv"].info.duration, 5.95);
  for (const char* name : {"melody.mp3", "melody-cut.mkv"}) {
    const auto similarity = compare_media_fingerprints(tracks[name].fingerprint, original.fingerprint);
    EXPECT_EQ(verdict(similarity), "similar") << name;
    EXPECT_GE(similarity.score, 84) << name;
  }
  EXPECT_EQ(verdict(compare_media_fingerprints(tracks["other.wav"].fingerprint, original.fingerprint)), "different");
}

TEST_F(Media, TheSamePatternInOtherFormsIsSimilarAndOtherContentIsNot) {
  make({{{"pattern.mp4", kPattern},
         {"other.mp4", "-f lavfi -i \"mandelbrot=size=192x144:rate=25,trim=duration=5\" -c:v libx264 -preset ultrafast"}},
        {{"pattern-cut.avi", "-ss 0.08 -i {dir}/pattern.mp4 -c:v mpeg4 -q:v 5 -s 160x120"},
         {"pattern-remux.mkv", "-i {dir}/pattern.mp4 -c copy"}}});
  auto tracks = analyze_all({"pattern.mp4", "pattern-cut.avi", "pattern-remux.mkv", "other.mp4"}, MediaKind::video);
  ASSERT_EQ(tracks.size(), 4u);
  const MediaTrack& original = tracks["pattern.mp4"];
  EXPECT_EQ(original.info.codec, "h264");
  EXPECT_EQ(original.info.width, 192u);
  EXPECT_EQ(original.info.height, 144u);
  EXPECT_EQ(original.info.fps, 25.0);
  EXPECT_EQ(original.info.stream_index, 0u);
  ASSERT_TRUE(std::holds_alternative<VideoFingerprint>(original.fingerprint));
  // Re-encoded smaller and cut 0.08 s later at the start; re-muxed as it is.
  for (const char* name : {"pattern-cut.avi", "pattern-remux.mkv"}) {
    const auto similarity = compare_media_fingerprints(tracks[name].fingerprint, original.fingerprint);
    EXPECT_EQ(verdict(similarity), "similar") << name;
    EXPECT_GE(similarity.score, 80) << name;
  }
  EXPECT_EQ(verdict(compare_media_fingerprints(tracks["other.mp4"].fingerprint, original.fingerprint)), "different");
}

// Transport streams with long gaps between key frames: a seek to a late time finds no key frame after it, and
// that frame is decoded from an earlier point instead, at the cost of one run more.
TEST_F(Media, TransportStreamsWithLongKeyFrameGapsAreAnalysed) {
  const std::string pattern = std::string(kPattern) + " -bf 0 -f mpegts";
  make({{{"pattern.mp4", kPattern},
         {"one-key-frame.ts", pattern + " -g 100000"},
         {"key-frames-4s-apart.MTS", pattern + " -g 100"}}});
  auto tracks = analyze_all({"pattern.mp4"}, MediaKind::video);
  ASSERT_EQ(tracks.size(), 1u);
  for (const char* name : {"one-key-frame.ts", "key-frames-4s-apart.MTS"}) {
    SCOPED_TRACE(name);
    const std::uint64_t before = media_tool_starts();
    auto track = analyze(name, MediaKind::video);
    ASSERT_TRUE(track) << track.error().error().display();
    EXPECT_EQ(media_tool_starts() - before, 9u);  // the probe, seven frames and one frame again
    const auto similarity = compare_media_fingerprints(track->fingerprint, tracks["pattern.mp4"].fingerprint);
    EXPECT_EQ(verdict(similarity), "similar");
    EXPECT_GE(similarity.score, 80);
  }
}

TEST_F(Media, FilesThatCannotBeComparedSayWhy) {
  make({{{"silence.wav", "-f lavfi -i anullsrc=r=8000:cl=mono -t 1"},
         {"tone.mp3", "-f lavfi -i sine=d=2 -c:a libmp3lame"},
         {"cover.png", "-f lavfi -i testsrc2=size=64x64 -frames:v 1"}},
        {{"with-cover.mp3", "-i {dir}/tone.mp3 -i {dir}/cover.png -map 0 -map 1 -c copy -disposition:v attached_pic"}}});
  // A music file's picture is no video; its sound is still audio.
  EXPECT_EQ(probe("with-cover.mp3", MediaKind::video), kNoCompatibleStream);
  EXPECT_EQ(probe("with-cover.mp3", MediaKind::audio), "stream 0");
  EXPECT_EQ(probe("tone.mp3", MediaKind::video), kNoCompatibleStream);
  // A still picture is not in an allowed container.
  EXPECT_EQ(probe("cover.png", MediaKind::video), kCodecFailed);
  EXPECT_EQ(failure("silence.wav", MediaKind::audio), kTooLittleSound);
}

TEST_F(Media, ValidFilesWithALongTagOrUnknownSizesAreAnalysed) {
  // A title of 400 KB: the probe's description is read with every text cut to what is shown.
  test::write_file(dir_ / "meta.txt", ";FFMETADATA1\ntitle=" + std::string(400'000, 'a') + "\nartist=Coro\n");
  make({{{"long-title.flac", "-f lavfi -i sine=f=440:d=3 -i {dir}/meta.txt -map 0 -map_metadata 1"},
         {"piped.wav", "-f lavfi -i sine=f=660:d=3 -f wav pipe:1 >"}}});
  // Written to a pipe, the WAV could not go back to fill in its sizes.
  ASSERT_EQ(test::read_file(dir_ / "piped.wav").substr(4, 4), "\xFF\xFF\xFF\xFF");
  auto tracks = analyze_all({"long-title.flac", "piped.wav"}, MediaKind::audio);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks["long-title.flac"].info.title, std::string(200, 'a'));
  EXPECT_EQ(tracks["long-title.flac"].info.artist, "Coro");
  EXPECT_NEAR(tracks["piped.wav"].info.duration, 3.0, 0.05);
}

TEST_F(Media, ACancelledScanStartsNoTool) {
  {
    std::lock_guard lock(state_->control_lock);
    state_->set_control(ScanControl::cancelling);
  }
  make({{{"tone.wav", "-f lavfi -i sine=d=1"}}});
  auto r = analyze("tone.wav", MediaKind::audio);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_interrupted());
}

}  // namespace
}  // namespace brenza::scan::media
