// The media tools: ffprobe and ffmpeg in the folder "multimedia" beside the executable, trusted only when
// their SHA-256 digests are those fixed when this program was built. Each tool is hashed while it is copied
// into a sealed memory file, and only that copy is ever run, so what runs is what was hashed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace brenza::scan::media {

namespace fs = std::filesystem;

// The digests of the copies that the build placed in multimedia/ (generated at build time).
extern const std::string_view kExpectedFfprobeDigest;
extern const std::string_view kExpectedFfmpegDigest;

inline constexpr std::string_view kToolsFolderName = "multimedia";
inline constexpr std::string_view kFfprobeName = "ffprobe";
inline constexpr std::string_view kFfmpegName = "ffmpeg";

// The containers that the tools may open.
inline constexpr const char* kFormatWhitelist =
    "mov,matroska,webm,avi,mpegts,mpeg,asf,flv,mp3,wav,flac,ogg,aac,aiff";

inline constexpr std::string_view kNoProgramFolder = "No se encontró la carpeta de Brenza.";
inline constexpr std::string_view kNoToolsFolder = "No se encontró una carpeta multimedia válida junto al ejecutable.";
inline constexpr std::string_view kCannotOpenTool = "No se pudo abrir el decodificador multimedia: ";
inline constexpr std::string_view kCannotVerifyTool = "No se pudo verificar el decodificador: ";
// After kCannotOpenTool and the tool's name: the loader could not start it.
inline constexpr std::string_view kToolMissesLibrary = " no arranca porque falta una biblioteca del sistema que necesita.";
inline constexpr std::string_view kToolMismatch =
    " no coincide con el decodificador de esta versión. Restablece la carpeta multimedia y reinicia Brenza.";

// One verified tool: where it lies (the folder as built, not resolved) and its sealed copy.
struct VerifiedTool {
  fs::path path;
  platform::SealedProgram program;
};

// The two verified tools. Read-only once made; shared by every run of the process.
struct MediaTools {
  VerifiedTool ffprobe;
  VerifiedTool ffmpeg;
};

// The process-wide tools: located and verified by the first call, under a one-time guard; every later
// call returns the same outcome, success or the failure text, until the program restarts.
std::variant<const MediaTools*, std::string> media_tools();

// Finds multimedia/ beside the running executable and verifies both tools.
std::variant<MediaTools, std::string> locate_media_tools();
// The same for the executable at `executable`, against the given digests.
std::variant<MediaTools, std::string> locate_media_tools_at(const fs::path& executable,
                                                            std::string_view ffprobe_digest,
                                                            std::string_view ffmpeg_digest);

// Hashes the tool at `path` while sealing a copy of it; refuses it unless the 64 lower-case hexadecimal
// characters of its digest equal `expected` exactly.
std::variant<VerifiedTool, std::string> verify_media_tool(const fs::path& path, std::string_view expected);

// Seconds written with exactly three decimals after a point (15 gives "15.000", 0.35 gives "0.350").
std::string three_decimals(double seconds);

// A command of one verified tool on the open input file, run in the tool's folder, with the options that
// every run shares: errors only, at most one allocation of 128 MiB, local files and pipes only, the listed
// containers only; ffmpeg also never reads its standard input.
platform::ChildCommand tool_command(const VerifiedTool& tool, std::string_view name, int input_fd);

// The command every ffmpeg run begins with: only local files and pipes, only the listed containers, two
// decoding threads, a seek to `start` seconds, the input file `input_fd` (already opened and checked),
// the stream `stream_index` mapped, global metadata, subtitles and data left out. Callers append their
// output options.
platform::ChildCommand ffmpeg_base_args(const MediaTools& tools, int input_fd, double start,
                                        std::uint64_t stream_index);

}  // namespace brenza::scan::media
