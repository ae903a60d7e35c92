/*
 * Decides whether two fingerprints of the same kind match, and scores them. Each of the seven
 * audio clips or video frames is compared with its counterpart. sum_within adds the distances and
 * gives up at the first one over the large threshold or the second one over the small threshold.
 * The resulting sum becomes a penalty subtracted from 100.
 */
#include "scan/media/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace brenza::scan::media {

namespace {

constexpr int kLargestShift = 3;
constexpr float kSoundAgainstSilence = 22.0f;
constexpr float kAudioRejectOnce = 13.0f;
constexpr float kAudioRejectTwice = 7.0f;
constexpr float kVideoRejectOnce = 33.0f;
constexpr float kVideoRejectTwice = 18.0f;
constexpr float kColourWeight = 0.55f;

float frame_distance(const AudioFrame& a, const AudioFrame& b) {
  float weighted = 0.0f;
  float weights = 0.0f;
  for (std::size_t k = 0; k < kAudioBands; ++k) {
    // Each band is weighted by the louder side, as 10^(level/20): 1 at 0 dB, 0.1 at −20 dB. Each
    // sounding frame's loudest band is at 0 dB, so `weights` is at least 1.
    const float w = std::pow(10.0f, std::max(a.bands[k], b.bands[k]) / 20.0f);
    weighted += std::fabs(a.bands[k] - b.bands[k]) * w;
    weights += w;
  }
  return weighted / weights;
}

// 100 − penalty, rounded half away from zero, then limited to 0..99.
std::uint8_t score_of(float value) {
  const float rounded = std::round(value);
  return static_cast<std::uint8_t>(std::clamp(rounded, 0.0f, 99.0f));
}

// Sums the distances in order under the two rejection thresholds; nothing when rejected.
template <class Distance>
std::optional<float> sum_within(std::size_t n, Distance distance, float reject_once, float reject_twice) {
  float sum = 0.0f;
  bool over_twice_threshold = false;
  for (std::size_t i = 0; i < n; ++i) {
    const float d = distance(i);
    // With thresholds 13 and 7, distances 8 then 9 reject on the second, and 14 rejects at once.
    if (d > reject_once) return std::nullopt;
    if (d > reject_twice) {
      if (over_twice_threshold) return std::nullopt;
      over_twice_threshold = true;
    }
    sum += d;
  }
  return sum;
}

}  // namespace

float audio_clip_distance(const AudioClip& a, const AudioClip& b) {
  float best = 0.0f;
  bool first = true;
  for (int shift = -kLargestShift; shift <= kLargestShift; ++shift) {
    float total = 0.0f;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Frame i of `a` meets frame i + shift of `b`; pairs past `b`'s ends are skipped.
      const long j = static_cast<long>(i) + shift;
      if (j < 0 || j >= static_cast<long>(b.size())) continue;
      const AudioFrame& fa = a[i];
      const AudioFrame& fb = b[static_cast<std::size_t>(j)];
      if (fa.has_sound != 0 && fb.has_sound != 0) {
        total += frame_distance(fa, fb);
      } else if ((fa.has_sound != 0) != (fb.has_sound != 0)) {
        total += kSoundAgainstSilence;
      } else {
        continue;  // both silent
      }
      ++counted;
    }
    // If no pair counted (for example, both clips silent throughout), this shift's distance is 0.
    const float value = counted == 0 ? 0.0f : total / static_cast<float>(counted);
    if (first || value < best) best = value;
    first = false;
  }
  return best;
}

float video_frame_distance(const VideoFrameSample& a, const VideoFrameSample& b) {
  float luma = 0.0f;
  for (std::size_t k = 0; k < kVideoPixels; ++k) {
    luma += static_cast<float>(std::abs(static_cast<int>(a.luma[k]) - static_cast<int>(b.luma[k])));
  }
  const float colour = std::fabs(a.mean_blue - b.mean_blue) +
                       (std::fabs(a.mean_green - b.mean_green) + std::fabs(a.mean_red - b.mean_red));
  // Luma differences are averaged over the 576 pixels, and colour differences over the three
  // channels.
  return luma / 576.0f + (colour / 3.0f) * kColourWeight;
}

MediaSimilarity compare_media_fingerprints(const MediaFingerprint& a, const MediaFingerprint& b) {
  if (a.index() != b.index()) return {};
  if (const auto* audio_a = std::get_if<AudioFingerprint>(&a)) {
    const auto& audio_b = std::get<AudioFingerprint>(b);
    const std::size_t n = std::min(audio_a->clips.size(), audio_b.clips.size());
    if (n == 0) return {};
    auto sum = sum_within(
        n, [&](std::size_t c) { return audio_clip_distance(audio_a->clips[c], audio_b.clips[c]); }, kAudioRejectOnce,
        kAudioRejectTwice);
    // Fewer than seven parts on either side is not similar, even within the thresholds.
    if (!sum || n != kFingerprintParts) return {};
    // The penalty is twice the mean clip distance, so a sum of 35 (mean 5) scores 90. Video below
    // uses the mean itself, so a sum of 84 scores 88.
    return {true, score_of(100.0f - 2.0f * *sum / 7.0f)};
  }
  const auto& video_a = std::get<VideoFingerprint>(a);
  const auto& video_b = std::get<VideoFingerprint>(b);
  const std::size_t n = std::min(video_a.frames.size(), video_b.frames.size());
  if (n == 0) return {};
  auto sum = sum_within(
      n, [&](std::size_t f) { return video_frame_distance(video_a.frames[f], video_b.frames[f]); }, kVideoRejectOnce,
      kVideoRejectTwice);
  if (!sum || n != kFingerprintParts) return {};
  return {true, score_of(100.0f - *sum / 7.0f)};
}

}  // namespace brenza::scan::media
