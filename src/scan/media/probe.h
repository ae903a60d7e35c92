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

inline constexpr std::string_view kProbeTooLong =
    "La descripción de las pistas del archivo supera el límite de lectura de 256 KiB.";
inline constexpr std::string_view kNoCompatibleStream = "No se encontró una pista compatible.";
inline constexpr std::string_view kNoKnownDuration = "Se requiere una duración conocida entre 0,7 segundos y 24 horas.";
inline constexpr std::string_view kStreamWithoutIndex = "Pista sin identificador.";

// Cuts every text (string) of a JSON document to its first `limit` characters while the document is read
// in pieces, keeping it valid JSON: an escape sequence counts as one character (a surrogate pair of escapes
// as one) and is never split; the closing quote stays. Tags can be far longer than what is shown of them,
// and the probe's output is read through this before its byte cap applies.
class JsonTextCutter {
 public:
  explicit JsonTextCutter(std::size_t limit) : limit_(limit) {}
  void operator()(std::string& kept, std::string_view chunk);

 private:
  enum class At { outside, text, escape, hex };
  std::size_t limit_;
  At at_ = At::outside;
  std::size_t characters_ = 0;  // of the current text
  bool keeping_ = true;         // the current character is kept
  int hex_digits_ = 0;
  unsigned hex_value_ = 0;
  bool pair_pending_ = false;   // the last escape opened a surrogate pair: its second half goes with it
};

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
