// Media clips: the WAV patch, the clip length, the two preparation slots, the refusals of a request, and
// real clips of media made by ffmpeg, with nothing left in the temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "scan/media/clip.h"
#include "test_support.h"

namespace brenza::scan::media {
namespace {

using test::TempDir;

std::string u32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

std::string text(const Result<void>& r) { return r ? "ok" : r.error().display(); }

TEST(ClipWav, SizesArePatchedAfterWalkingTheChunks) {
  const std::string header = "RIFF" + u32(0xFFFFFFFF) + "WAVE";
  const std::string fmt = "fmt " + u32(16) + std::string(16, '\1');
  const std::string list = "LIST" + u32(3) + "abc" + std::string(1, '\0');  // odd body, one pad byte
  const std::string samples(100, '\2');
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
    std::size_t data_at = 0;
  };
  const std::vector<Case> cases = {
      {"too short", "RIFF1234WAV", std::string(kBadWavHeader)},
      {"not RIFF", "RIFX" + u32(0) + "WAVE" + fmt, std::string(kBadWavHeader)},
      {"not WAVE", "RIFF" + u32(0) + "AVI " + fmt, std::string(kBadWavHeader)},
      {"header alone", header, std::string(kNoAudioSamples)},
      {"no data chunk", header + fmt, std::string(kNoAudioSamples)},
      {"data after fmt", header + fmt + "data" + u32(0xFFFFFFFF) + samples, "ok", 36},
      {"data after an odd LIST", header + fmt + list + "data" + u32(0) + samples, "ok", 48},
      {"data header at the very end", header + fmt + "data" + u32(7), "ok", 36},
  };
  for (auto c : cases) {
    std::string bytes = c.bytes;
    EXPECT_EQ(text(patch_wav(bytes)), c.expected) << c.name;
    if (bytes.size() >= 8 && c.expected != std::string(kBadWavHeader)) {
      EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8) << c.name;
    }
    if (c.data_at != 0) {
      EXPECT_EQ(u32_at(bytes, c.data_at + 4), bytes.size() - c.data_at - 8) << c.name;
    }
  }
}

TEST(ClipLength, TheRestOfTheFileUpToThirtySeconds) {
  EXPECT_EQ(three_decimals(clip_length(30.5, 30)), "0.500");
  EXPECT_EQ(three_decimals(clip_length(10, 0)), "10.000");
  EXPECT_EQ(three_decimals(clip_length(180, 0)), "30.000");
}

// Two clips are prepared at once: each encoder runs one thread, or on a machine of two cores the two
// encoders' spinning threads make a second of work last a minute.
TEST(ClipEncoding, VideoEncoderRunsOneThread) {
  const std::vector<std::string> encoding(kVideoClipEncoding.begin(), kVideoClipEncoding.end());
  const auto codec = std::find(encoding.begin(), encoding.end(), std::string("libvpx"));
  ASSERT_NE(codec, encoding.end());
  const auto threads = std::find(codec, encoding.end(), std::string("-threads"));
  ASSERT_LT(threads + 1, encoding.end());
  EXPECT_EQ(*(threads + 1), "1");
}

TEST(ClipRequest, RefusalsAndTheTwoSlots) {
  MediaInfo info;
  info.kind = MediaKind::audio;
  info.duration = 30.0;
  int opened = 0;
  auto open = [&]() -> Result<UniqueFd> {
    ++opened;
    return Error::message("el archivo cambió desde la enumeración");
  };
  auto reply = [&](const std::optional<MediaInfo>& i, std::uint32_t s) {
    auto r = prepare_media_clip(i, s, open);
    return r ? std::string("bytes") : r.error().display();
  };
  EXPECT_EQ(reply(std::nullopt, 0), kNoMediaInfo);
  EXPECT_EQ(reply(info, 30), kClipOutOfRange);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(clips_in_preparation(), 0u);
  // The file check's own text, and the slot given back after it.
  EXPECT_EQ(reply(info, 29), "el archivo cambió desde la enumeración");
  EXPECT_EQ(clips_in_preparation(), 0u);
  {
    auto first = admit_clip_preparation();
    auto second = admit_clip_preparation();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(admit_clip_preparation());
    EXPECT_EQ(reply(info, 0), kTwoClipsBusy);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(clips_in_preparation(), 2u);
    first.reset();
    EXPECT_TRUE(admit_clip_preparation());
  }
  EXPECT_EQ(clips_in_preparation(), 0u);
}

// The clips' folders are counted in a temporary folder of this test program's own: in the shared one, other
// programs' clips come and go while the test counts. It is set before any test runs, as the temporary folder
// is read once per program.
class OwnTemporaryFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_.emplace();
    ASSERT_EQ(::setenv("TMPDIR", dir_->path().c_str(), 1), 0);
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::optional<TempDir> dir_;
};
const auto* const own_temporary_folder = ::testing::AddGlobalTestEnvironment(new OwnTemporaryFolder);

class Clips : public ::testing::Test {
 protected:
  void make(const std::string& name, const std::string& args) {
    const std::string command = (fs::path(BRENZA_BUILD_DIR) / "multimedia/ffmpeg").native() +
                                " -v error -nostdin -y " + args + " '" + (dir_ / name).native() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  Result<std::string> clip(const std::string& name, MediaKind kind, double duration, std::uint32_t seconds) {
    MediaInfo info;
    info.kind = kind;
    info.duration = duration;
    info.stream_index = 0;
    return prepare_media_clip(info, seconds, [&] { return platform::open_regular_file(dir_ / name); });
  }
  static std::set<std::string> clip_folders() {
    EXPECT_EQ(platform::system_temp_folder(), fs::path(std::getenv("TMPDIR")));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(platform::system_temp_folder())) {
      if (e.path().filename().native().starts_with(kClipFolderPrefix)) names.insert(e.path().filename());
    }
    return names;
  }
  TempDir dir_;
};

TEST_F(Clips, AudioBecomesAPatchedWavStream) {
  make("tone.flac", "-f lavfi -i sine=f=440:d=3");
  auto wav = clip("tone.flac", MediaKind::audio, 3.0, 1);
  ASSERT_TRUE(wav) << wav.error().display();
  EXPECT_EQ(wav->substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(*wav, 4), wav->size() - 8);
  // Two seconds of 16-bit stereo at 22,050 Hz, and a header.
  EXPECT_NEAR(static_cast<double>(wav->size()), 2 * 22050 * 4, 22050 * 4 * 0.1);
}

TEST_F(Clips, VideoBecomesAWebmFileAndNoFolderRemains) {
  const auto before = clip_folders();
  make("pattern.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -c:v libx264 -preset ultrafast");
  auto webm = clip("pattern.mp4", MediaKind::video, 2.0, 0);
  ASSERT_TRUE(webm) << webm.error().display();
  EXPECT_EQ(webm->substr(0, 4), "\x1A\x45\xDF\xA3");  // EBML
  test::write_file(dir_ / "not-a-video.mp4", "no es un vídeo");
  auto failed = clip("not-a-video.mp4", MediaKind::video, 2.0, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), std::string(kClipFailed) + std::string(kCodecFailed));
  EXPECT_EQ(clip_folders(), before);
  EXPECT_EQ(clips_in_preparation(), 0u);
}

}  // namespace
}  // namespace brenza::scan::media
