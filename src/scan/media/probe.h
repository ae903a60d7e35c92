// What a media file is: the probe of its streams with ffprobe, the choice of the stream of the scan's
// kind, and the record shown with a similar-media result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "scan/media/info.h"
#include "scan/media/runner.h"
#include "scan/media/tools.h"
#include "scan/options.h"

namespace brenza::scan::media {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kProbeByteCap = 262'144;
inline constexpr std::uint32_t kProbeTimeoutSeconds = 20;
inline constexpr double kShortestDuration = 0.7;
inline constexpr double kLongestDuration = 86'400.0;
inline constexpr std::size_t kLongestTag = 200;

inline constexpr std::string_view kNoCompatibleStream = "No se encontró una pista compatible.";
inline constexpr std::string_view kNoKnownDuration = "Se requiere una duración conocida entre 0,7 segundos y 24 horas.";
inline constexpr std::string_view kStreamWithoutIndex = "Pista sin identificador.";

// The ffprobe command that lists the streams of the input file as JSON.
platform::ChildCommand ffprobe_args(const MediaTools& tools, int input_fd);

// Reads the probe's JSON output: picks the first stream of `kind` that is not cover art and fills the
// record from it and from the container. `path` gives the format (its extension); `size` is the
// enumerated size. Fails with one of the texts above, or the JSON reader's description of a syntax error.
Result<MediaInfo> read_probe_output(std::string_view json, const fs::path& path, std::uint64_t size, MediaKind kind);

// Runs the probe on the open file and reads its output.
MediaResult<MediaInfo> probe_media(const MediaTools& tools, int input_fd, const fs::path& path, std::uint64_t size,
                                   MediaKind kind, EngineContext& ctx);

}  // namespace brenza::scan::media
