/*
 * Turns a probed media file into a fingerprint of seven parts. For audio, seven evenly spread
 * clips are decoded to 8 kHz mono samples, which audio_frames cuts into 512-sample frames and
 * audio_frame_spectrum reduces to 16 relative band levels. For video, seven frames at the eighths
 * of the duration are decoded to 24 × 24 RGB and reduced by video_frame_sample. Each decode is its
 * own ffmpeg run through run_tool_capture with the scan's context.
 */
#include "scan/media/fingerprint.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace brenza::scan::media {

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
// kInverseFrame is 1/512 for the window's phase. kSilence is the mean square below which a frame
// counts as silent, and kFloorEnergy keeps log10 away from zero (−100 dB).
constexpr float kInverseFrame = 1.0f / 512.0f;
constexpr float kSilence = 1e-6f;
constexpr float kFloorEnergy = 1e-10f;
constexpr float kLowestBand = -48.0f;
constexpr float kDetailedSpread = 5.0f;
constexpr std::size_t kDetailedFramesNeeded = 2;
constexpr std::size_t kSoundClipsNeeded = 3;  // more than two

// Reverses the low nine bits (512 = 2^9) to put the FFT input in bit-reversed order: 1 → 256, 3 →
// 384.
unsigned bit_reverse9(unsigned j) {
  unsigned r = 0;
  for (int b = 0; b < 9; ++b) {
    r = (r << 1) | (j & 1u);
    j >>= 1;
  }
  return r;
}

MediaResult<AudioFingerprint> audio_fingerprint(const MediaTools& tools, int input_fd, const MediaInfo& info,
                                                EngineContext& ctx) {
  // At most 1.35 s, which is 10,800 samples at 8 kHz (21,600 bytes, under the 24,000-byte cap), or
  // 21 whole frames.
  const double length = audio_clip_length(info.duration);
  AudioFingerprint fingerprint;
  std::size_t with_sound = 0;
  for (double start : audio_clip_starts(info.duration)) {
    platform::ChildCommand command = ffmpeg_base_args(tools, input_fd, start, info.stream_index);
    command.args.emplace_back("-t");
    command.args.push_back(three_decimals(length));
    for (const char* a : {"-vn", "-ac", "1", "-ar", "8000", "-c:a", "pcm_s16le", "-f", "s16le", "pipe:1"}) {
      command.args.emplace_back(a);
    }
    auto output = run_tool_capture(command, kAudioClipByteCap, kAudioClipTimeoutSeconds, ctx);
    if (!output) return output.error();
    AudioClip clip = audio_frames(*output);
    // Each clip needs four frames (2,048 samples, 0.256 s); one shorter clip fails the whole
    // fingerprint.
    if (clip.size() < kMinFramesPerClip) return Error::message(std::string(kNotEnoughAudio));
    if (std::any_of(clip.begin(), clip.end(), [](const AudioFrame& f) { return f.has_sound != 0; })) ++with_sound;
    fingerprint.clips.push_back(std::move(clip));
  }
  // At least three of the seven clips must hold a sounding frame.
  if (with_sound < kSoundClipsNeeded) return Error::message(std::string(kTooLittleSound));
  return fingerprint;
}

// One frame at `start` + `skip` seconds. The input is sought to `start` before decoding (to the packet
// there, from which decoding waits for the next key frame), and `skip` more seconds are decoded and dropped.
// An exit with code 0 and no frame comes back as an empty output.
MediaResult<std::string> video_frame_at(const MediaTools& tools, int input_fd, const MediaInfo& info, double start,
                                        double skip, EngineContext& ctx) {
  platform::ChildCommand command = ffmpeg_base_args(tools, input_fd, start, info.stream_index);
  if (skip > 0.0) {
    command.args.emplace_back("-ss");
    command.args.push_back(three_decimals(skip));
  }
  for (const char* a : {"-an", "-frames:v", "1", "-filter_threads", "1", "-vf", "scale=24:24:flags=area,format=rgb24",
                        "-c:v", "rawvideo", "-threads", "1", "-f", "rawvideo", "pipe:1"}) {
    command.args.emplace_back(a);
  }
  RunLimits limits{kVideoFrameByteCap, kVideoFrameTimeoutSeconds};
  // An empty output is let through, so video_fingerprint can tell a missing frame from a failed
  // run.
  limits.empty_accepted = true;
  return run_tool_capture(command, limits, ctx);
}

MediaResult<VideoFingerprint> video_fingerprint(const MediaTools& tools, int input_fd, const MediaInfo& info,
                                                EngineContext& ctx) {
  VideoFingerprint fingerprint;
  // A seek lands on the packet at its time, and the decoder starts at the first key frame after it. A stream
  // with long gaps between key frames (MPEG transport streams from cameras) can have none after a late
  // time: that run ends with no frame. The frame is then decoded from the time of the last frame that a seek
  // gave (or from the start), which a key frame follows; so is every later frame, since no key frame follows
  // them either. This costs one run more than seeking, once per file.
  double last_sought = 0.0;
  std::optional<double> decode_from;
  // Example: duration 80 gives times 10..70. If the seek to 60 yields nothing, decode_from becomes
  // 50; 60 is then decoded from 50 skipping 10, and 70 from 50 skipping 20.
  for (double time : video_frame_times(info.duration)) {
    auto output = decode_from ? video_frame_at(tools, input_fd, info, *decode_from, time - *decode_from, ctx)
                              : video_frame_at(tools, input_fd, info, time, 0.0, ctx);
    if (!output) return output.error();
    // The fall-back is tried only once. An empty output after it fails the size check below, and
    // last_sought stops advancing.
    if (output->empty() && !decode_from) {
      decode_from = last_sought;
      output = video_frame_at(tools, input_fd, info, last_sought, time - last_sought, ctx);
      if (!output) return output.error();
    }
    if (!decode_from) last_sought = time;
    if (output->size() != kVideoFrameByteCap) return Error::message(std::string(kNoFrameHere));
    fingerprint.frames.push_back(video_frame_sample(*output));
  }
  const auto detailed = std::count_if(fingerprint.frames.begin(), fingerprint.frames.end(),
                                      [](const VideoFrameSample& f) { return f.spread >= kDetailedSpread; });
  // At least two of the seven frames need a luma spread of 5 or more.
  if (static_cast<std::size_t>(detailed) < kDetailedFramesNeeded) return Error::message(std::string(kTooLittleDetail));
  return fingerprint;
}

}  // namespace

double audio_clip_length(double duration) { return std::min(duration, kLongestClip); }

std::array<double, kFingerprintParts> audio_clip_starts(double duration) {
  const double w = audio_clip_length(duration);
  std::array<double, kFingerprintParts> starts{};
  // Starts are spread evenly from 0 to duration − w, so the last clip ends at the end. Duration 10
  // gives 0, 1.4417 … 8.65; duration 1 gives seven starts at 0.
  for (std::size_t i = 0; i < kFingerprintParts; ++i) starts[i] = (static_cast<double>(i) * (duration - w)) / 6.0;
  return starts;
}

std::array<double, kFingerprintParts> video_frame_times(double duration) {
  std::array<double, kFingerprintParts> times{};
  // Each time is (i + 1)/8 of the duration: 80 s gives 10, 20 … 70.
  for (std::size_t i = 0; i < kFingerprintParts; ++i) times[i] = (static_cast<double>(i + 1) * duration) * 0.125;
  return times;
}

AudioFrame audio_frame_spectrum(const std::array<std::int16_t, kFrameSamples>& samples) {
  std::array<float, kFrameSamples> re{};
  std::array<float, kFrameSamples> im{};
  float energy = 0.0f;
  for (unsigned j = 0; j < kFrameSamples; ++j) {
    // Samples are scaled to −1..1, Hann-windowed and stored at bit-reversed indices; `energy` sums
    // the unwindowed samples.
    const float x = static_cast<float>(samples[j]) / 32768.0f;
    const float window = 0.5f - 0.5f * std::cos((static_cast<float>(j) * kTwoPi) * kInverseFrame);
    re[bit_reverse9(j)] = x * window;
    energy += x * x;
  }
  AudioFrame frame;
  // A mean square under 1e-6 returns the default frame: has_sound 0 and every band 0.
  if (energy / 512.0f < kSilence) return frame;

  // In-place radix-2 butterflies over spans 2, 4 … 512, with twiddle e^(−2πi·l/span).
  for (std::size_t span = 2; span <= kFrameSamples; span *= 2) {
    const std::size_t half = span / 2;
    for (std::size_t l = 0; l < half; ++l) {
      const float theta = -kTwoPi * static_cast<float>(l) / static_cast<float>(span);
      const float wr = std::cos(theta);
      const float wi = std::sin(theta);
      for (std::size_t k = l; k < kFrameSamples; k += span) {
        const std::size_t m = k + half;
        const float tr = wr * re[m] - wi * im[m];
        const float ti = wr * im[m] + wi * re[m];
        re[m] = re[k] - tr;
        im[m] = im[k] - ti;
        re[k] += tr;
        im[k] += ti;
      }
    }
  }

  std::array<float, kAudioBands> level{};
  float loudest = -std::numeric_limits<float>::infinity();
  for (std::size_t b = 0; b < kAudioBands; ++b) {
    float e = 0.0f;
    // Only bins 2..255 are used, all below half the sample rate; band power is summed as re² +
    // im².
    for (std::size_t bin = kBandEdges[b]; bin < kBandEdges[b + 1]; ++bin) e += re[bin] * re[bin] + im[bin] * im[bin];
    level[b] = 10.0f * std::log10(std::max(e, kFloorEnergy));
    loudest = std::max(loudest, level[b]);
  }
  // Levels are made relative to the loudest band and floored at −48, so a band 60 dB down stores
  // −48.
  for (std::size_t b = 0; b < kAudioBands; ++b) frame.bands[b] = std::max(level[b] - loudest, kLowestBand);
  frame.has_sound = 1;
  return frame;
}

std::vector<AudioFrame> audio_frames(std::string_view samples) {
  std::vector<AudioFrame> frames;
  // Example: 21,600 bytes give 21 frames (21,504 bytes), and the last 96 bytes are dropped.
  frames.reserve(samples.size() / kFrameBytes);
  std::array<std::int16_t, kFrameSamples> chunk{};
  for (std::size_t offset = 0; offset + kFrameBytes <= samples.size(); offset += kFrameBytes) {
    for (std::size_t j = 0; j < kFrameSamples; ++j) {
      const auto lo = static_cast<unsigned char>(samples[offset + 2 * j]);
      const auto hi = static_cast<unsigned char>(samples[offset + 2 * j + 1]);
      // Going through uint16 keeps the sign: bytes 0xFF 0xFF give −1.
      chunk[j] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    frames.push_back(audio_frame_spectrum(chunk));
  }
  return frames;
}

VideoFrameSample video_frame_sample(std::string_view rgb) {
  VideoFrameSample frame;
  std::array<float, kVideoPixels> y{};
  float sum = 0.0f;
  // Luma uses the 0.299/0.587/0.114 weights. Each mean divides by 576 whatever the input's length,
  // and pixels past a short input stay 0.
  for (std::size_t k = 0; k < kVideoPixels && 3 * k + 2 < rgb.size(); ++k) {
    const float r = static_cast<unsigned char>(rgb[3 * k]);
    const float g = static_cast<unsigned char>(rgb[3 * k + 1]);
    const float b = static_cast<unsigned char>(rgb[3 * k + 2]);
    y[k] = 0.114f * b + (0.587f * g + 0.299f * r);
    frame.mean_red += r / 576.0f;
    frame.mean_green += g / 576.0f;
    frame.mean_blue += b / 576.0f;
    sum += y[k];
  }
  const float mean = sum / 576.0f;
  float deviation = 0.0f;
  for (float v : y) deviation += std::fabs(v - mean);
  frame.spread = deviation / 576.0f;
  // Deviation from the mean is scaled to 32 per spread, with spread taken as at least 8, and the
  // result is clamped to ±96. Spread 16 and a pixel 40 above the mean give 80; spread 4 and a
  // pixel 30 above give 120, stored as 96.
  const float scale = std::max(frame.spread, 8.0f);
  for (std::size_t k = 0; k < kVideoPixels; ++k) {
    const float q = std::clamp((y[k] - mean) * 32.0f / scale, -96.0f, 96.0f);
    frame.luma[k] = static_cast<std::int8_t>(q);  // truncated toward zero
  }
  return frame;
}

MediaResult<MediaTrack> analyze_media_track(const MediaTools& tools, int input_fd, const fs::path& path,
                                            std::uint64_t size, MediaKind kind, EngineContext& ctx) {
  // The probe runs first; its MediaInfo supplies the duration and stream both fingerprints use,
  // and it is kept in the track.
  auto info = probe_media(tools, input_fd, path, size, kind, ctx);
  if (!info) return info.error();
  if (kind == MediaKind::audio) {
    auto audio = audio_fingerprint(tools, input_fd, *info, ctx);
    if (!audio) return audio.error();
    return MediaTrack{std::move(*info), std::move(*audio)};
  }
  auto video = video_fingerprint(tools, input_fd, *info, ctx);
  if (!video) return video.error();
  return MediaTrack{std::move(*info), std::move(*video)};
}

}  // namespace brenza::scan::media
