// What a media file is, as a similar-media result shows it and clips use it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "scan/options.h"

namespace brenza::scan::media {

// What the program learns of a media file; shown with a similar-media result and used by clips.
struct MediaInfo {
  MediaKind kind = MediaKind::video;
  double duration = 0.0;  // seconds, 0.7..86,400
  std::uint64_t size = 0;  // bytes, as enumerated
  std::string format;      // the extension in ASCII upper case, or empty
  std::string codec;       // the stream's codec name, or "—"
  std::optional<std::uint64_t> bitrate;  // bits per second
  std::optional<std::uint64_t> width;
  std::optional<std::uint64_t> height;
  std::optional<double> fps;
  std::optional<std::string> title;   // at most 200 characters
  std::optional<std::string> artist;  // at most 200 characters
  std::uint64_t stream_index = 0;     // the chosen stream; kept for clips, never written out
  bool operator==(const MediaInfo&) const = default;
};

// kind, duration, size, format, codec, bitrate, width, height, fps, title, artist (absent ones as null).
nlohmann::ordered_json serialize_media_info(const MediaInfo& info);

}  // namespace brenza::scan::media
