// Compact fingerprints of a media file: seven short audio clips as 16-band spectra of 64 ms frames, or
// seven video frames reduced to 24 × 24 pixels, pulled from the file by ffmpeg.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "scan/media/probe.h"
#include "scan/media/runner.h"
#include "scan/media/tools.h"

namespace brenza::scan::media {

inline constexpr std::size_t kFingerprintParts = 7;  // clips or frames
inline constexpr std::size_t kAudioBands = 16;
inline constexpr std::size_t kFrameSamples = 512;
inline constexpr std::size_t kFrameBytes = kFrameSamples * 2;
inline constexpr std::size_t kMinFramesPerClip = 4;
inline constexpr double kLongestClip = 1.35;
inline constexpr std::uint64_t kAudioClipByteCap = 24'000;
inline constexpr std::uint32_t kAudioClipTimeoutSeconds = 18;
inline constexpr std::size_t kVideoSide = 24;
inline constexpr std::size_t kVideoPixels = kVideoSide * kVideoSide;
inline constexpr std::uint64_t kVideoFrameByteCap = kVideoPixels * 3;  // 1,728
inline constexpr std::uint32_t kVideoFrameTimeoutSeconds = 18;
// Band b covers the FFT bins from edge b up to, not including, edge b + 1 (one bin is 15.625 Hz at 8 kHz).
inline constexpr std::array<std::size_t, kAudioBands + 1> kBandEdges = {2,  4,  6,  9,   13,  18,  24,  32, 41,
                                                                       52, 66, 82, 103, 128, 159, 199, 256};

inline constexpr std::string_view kNotEnoughAudio = "No se pudo leer suficiente audio para comparar.";
inline constexpr std::string_view kTooLittleSound = "La pista contiene demasiado poco audio para comparar.";
inline constexpr std::string_view kNoFrameHere = "No se pudo obtener un fotograma en este punto del vídeo.";
inline constexpr std::string_view kTooLittleDetail = "Los fotogramas tienen demasiado poco detalle para comparar.";

// One 64 ms frame of 512 samples at 8 kHz.
struct AudioFrame {
  std::int32_t has_sound = 0;
  // dB relative to the frame's loudest band: 0 for the loudest, never below −48. Unused when silent.
  std::array<float, kAudioBands> bands{};
};
using AudioClip = std::vector<AudioFrame>;

// One frame scaled to 24 × 24.
struct VideoFrameSample {
  std::array<std::int8_t, kVideoPixels> luma{};  // quantised luma, row-major, −96..96
  float spread = 0.0f;                            // mean absolute deviation of the luma from its mean
  float mean_red = 0.0f;
  float mean_green = 0.0f;
  float mean_blue = 0.0f;
};

struct AudioFingerprint {
  std::vector<AudioClip> clips;  // 7 clips of 4 frames or more
};
struct VideoFingerprint {
  std::vector<VideoFrameSample> frames;  // 7 frames
};
using MediaFingerprint = std::variant<AudioFingerprint, VideoFingerprint>;

struct MediaTrack {
  MediaInfo info;
  MediaFingerprint fingerprint;
};

// Probes the open file and fingerprints the stream of `kind`: one ffprobe run and seven ffmpeg runs, each
// under the scan's control, and one run more for a video whose frame a seek could not give (it is decoded
// from an earlier point). `path` is the file's path (its extension names the format); `size` its
// enumerated size. Errors of the runner (time-out, refused output, pause, cancel) come back unchanged.
MediaResult<MediaTrack> analyze_media_track(const MediaTools& tools, int input_fd, const fs::path& path,
                                            std::uint64_t size, MediaKind kind, EngineContext& ctx);

// The start of each of the seven audio clips and their common length, for a duration in seconds.
std::array<double, kFingerprintParts> audio_clip_starts(double duration);
double audio_clip_length(double duration);
// The times of the seven video frames: the eighths of the duration, its ends left out.
std::array<double, kFingerprintParts> video_frame_times(double duration);

// 8 kHz signed 16-bit little-endian mono samples cut into frames of 512 samples; a shorter rest is dropped.
std::vector<AudioFrame> audio_frames(std::string_view samples);
// The spectrum of 512 samples: a periodic Hann window, a 512-point FFT and the 16 band levels.
AudioFrame audio_frame_spectrum(const std::array<std::int16_t, kFrameSamples>& samples);
// One 24 × 24 RGB frame (1,728 bytes, row-major) as a fingerprint frame.
VideoFrameSample video_frame_sample(std::string_view rgb);

}  // namespace brenza::scan::media
