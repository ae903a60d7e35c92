// Comparing media fingerprints: thresholds, shifts, silence and scores on fingerprints built to measure.
#include <gtest/gtest.h>

#include "scan/media/compare.h"

namespace brenza::scan::media {
namespace {

AudioFrame sound(float level) {
  AudioFrame f;
  f.has_sound = 1;
  f.bands.fill(level);
  return f;
}
AudioFrame silent() { return AudioFrame{}; }

// Clip pairs whose distance is exactly `d`: every band 0 dB against every band −d dB (all weights 1).
AudioFingerprint audio_with(const std::vector<float>& levels) {
  AudioFingerprint fp;
  for (float level : levels) fp.clips.push_back(AudioClip(6, sound(level)));
  return fp;
}

VideoFrameSample frame_with_luma(std::int8_t value) {
  VideoFrameSample f;
  f.luma.fill(value);
  f.spread = 20;
  f.mean_red = f.mean_green = f.mean_blue = 100;
  return f;
}
VideoFingerprint video_with(const std::vector<VideoFrameSample>& frames) { return VideoFingerprint{frames}; }

std::string verdict(const MediaSimilarity& s) { return s.similar ? std::to_string(s.score) : "no"; }

TEST(MediaCompare, AudioThresholdsAndScores) {
  const AudioFingerprint zero = audio_with(std::vector<float>(7, 0.0f));
  struct Case {
    const char* name;
    std::vector<float> distances;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"identical", {0, 0, 0, 0, 0, 0, 0}, "99"},
      {"one clip at 13.5", {13.5f, 0, 0, 0, 0, 0, 0}, "no"},
      {"one clip at 13", {13, 0, 0, 0, 0, 0, 0}, "96"},
      {"two clips at 7.5", {7.5f, 0, 0, 0, 7.5f, 0, 0}, "no"},
      {"one at 12 and six at 7", {12, 7, 7, 7, 7, 7, 7}, "85"},
      {"seven at 7", {7, 7, 7, 7, 7, 7, 7}, "86"},
  };
  for (const auto& c : cases) {
    std::vector<float> levels;
    for (float d : c.distances) levels.push_back(-d);
    EXPECT_EQ(verdict(compare_media_fingerprints(audio_with(levels), zero)), c.expected) << c.name;
  }
  // Fewer than seven clips never match, and neither do audio against video.
  EXPECT_EQ(verdict(compare_media_fingerprints(audio_with({0, 0, 0}), zero)), "no");
  EXPECT_EQ(verdict(compare_media_fingerprints(AudioFingerprint{}, AudioFingerprint{})), "no");
  EXPECT_EQ(verdict(compare_media_fingerprints(zero, video_with(std::vector(7, frame_with_luma(0))))), "no");
}

TEST(MediaCompare, AudioSilenceAndShifts) {
  // Silent against silent at every frame: no pair counts, distance 0.
  EXPECT_EQ(audio_clip_distance(AudioClip(5, silent()), AudioClip(5, silent())), 0.0f);
  // Sound against silence costs 22 at every shift.
  EXPECT_EQ(audio_clip_distance(AudioClip(5, sound(0)), AudioClip(5, silent())), 22.0f);
  // Two clips where a distinct pattern starts 3 frames later in one: the shift finds it; 4 frames: not.
  auto pattern = [](std::size_t delay) {
    AudioClip clip;
    for (std::size_t i = 0; i < 16; ++i) {
      AudioFrame f = sound(-40);
      f.bands[(i + 16 - delay) % 16] = 0;  // the loud band walks up one band a frame
      clip.push_back(f);
    }
    return clip;
  };
  EXPECT_EQ(audio_clip_distance(pattern(0), pattern(3)), 0.0f);
  EXPECT_GT(audio_clip_distance(pattern(0), pattern(4)), 13.0f);
  // The weights favour the bands that are loud in either frame: 0 dB weighs 1, −20 dB weighs 0.1.
  AudioFrame a = sound(-20), b = sound(-20);
  a.bands[0] = 0;
  b.bands[0] = -10;
  EXPECT_NEAR(audio_clip_distance(AudioClip(4, a), AudioClip(4, b)), 10.0f / (1.0f + 15 * 0.1f), 1e-5f);
}

TEST(MediaCompare, VideoThresholdsAndScores) {
  const auto zero = video_with(std::vector(7, frame_with_luma(0)));
  auto with_first = [](VideoFrameSample first, std::int8_t rest) {
    std::vector<VideoFrameSample> frames(7, frame_with_luma(rest));
    frames[0] = first;
    return video_with(frames);
  };
  VideoFrameSample just_over = frame_with_luma(33);
  just_over.luma[0] = 34;  // 33 + 1/576
  VideoFrameSample tinted = frame_with_luma(0);
  tinted.mean_red = 130;  // a colour difference of 30 on one channel: (30 / 3) × 0.55 = 5.5
  struct Case {
    const char* name;
    VideoFingerprint fp;
    std::string expected;
  };
  std::vector<VideoFrameSample> two_over(7, frame_with_luma(0));
  two_over[2] = two_over[5] = frame_with_luma(19);
  std::vector<VideoFrameSample> one_over_18(7, frame_with_luma(18));
  one_over_18[0] = frame_with_luma(33);
  const std::vector<Case> cases = {
      {"identical", zero, "99"},
      {"one frame at 33 exactly", with_first(frame_with_luma(33), 0), "95"},
      {"one frame just over 33", with_first(just_over, 0), "no"},
      {"two frames over 18", video_with(two_over), "no"},
      {"one at 33, six at 18", video_with(one_over_18), "80"},
      {"colour counts", with_first(tinted, 0), "99"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(compare_media_fingerprints(c.fp, zero)), c.expected) << c.name;
  EXPECT_FLOAT_EQ(video_frame_distance(tinted, frame_with_luma(0)), 5.5f);
}

}  // namespace
}  // namespace brenza::scan::media
