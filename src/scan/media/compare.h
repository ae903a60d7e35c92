// Whether two media fingerprints describe the same recording, and how alike they are (0..99).
#pragma once

#include <cstdint>

#include "scan/media/fingerprint.h"

namespace brenza::scan::media {

struct MediaSimilarity {
  bool similar = false;
  std::uint8_t score = 0;  // meaningful only when similar
};

// `a` is the file being placed, `b` one already kept. An audio and a video fingerprint are never similar.
// Audio clips are compared with time shifts of up to three frames either way; video frames one by one.
// The thresholds are fixed: one audio clip above 13 or two above 7 reject the pair; one video frame above 33
// or two above 18 do.
MediaSimilarity compare_media_fingerprints(const MediaFingerprint& a, const MediaFingerprint& b);

// The distance of one audio clip against another: the smallest mean frame distance over the shifts
// −3..+3 (0 when no pair of frames counted).
float audio_clip_distance(const AudioClip& a, const AudioClip& b);
// The distance of two video frames: mean luma difference plus 0.55 × the mean colour difference.
float video_frame_distance(const VideoFrameSample& a, const VideoFrameSample& b);

}  // namespace brenza::scan::media
