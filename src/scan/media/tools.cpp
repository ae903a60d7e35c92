/*
 * Finds, verifies and prepares the bundled ffprobe and ffmpeg. Each is opened from the tools
 * folder next to the executable, sealed into an in-memory program and accepted only when the
 * seal's digest matches the expected one. media_tools does this once per process and keeps either
 * the pair or the failure text. tool_command and ffmpeg_base_args build child commands that run
 * from the sealed copy, with the input file passed as a descriptor and a common set of limiting
 * options.
 */
#include "scan/media/tools.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/files.h"
#include "program.h"

namespace brenza::scan::media {

// The returned VerifiedTool keeps the sealed copy whose digest was compared, and tool_command
// starts children from its memory descriptor, not from the path.
std::variant<VerifiedTool, std::string> verify_media_tool(const fs::path& path, std::string_view expected) {
  auto file = platform::open_regular_file(path);
  if (!file) return std::string(kCannotOpenTool) + file.error().display();
  auto sealed = platform::seal_program(file->get(), path.filename().native());
  if (auto* failed = std::get_if<platform::SealError>(&sealed)) {
    return std::string(kCannotVerifyTool) + failed->error.display();
  }
  auto& program = std::get<platform::SealedProgram>(sealed);
  if (program.digest != expected) return path.filename().native() + std::string(kToolMismatch);
  return VerifiedTool{path, std::move(program)};
}

std::variant<MediaTools, std::string> locate_media_tools_at(const fs::path& executable,
                                                            std::string_view ffprobe_digest,
                                                            std::string_view ffmpeg_digest) {
  const fs::path folder = executable.parent_path();
  if (folder.empty() || !executable.has_filename()) return std::string(kNoProgramFolder);
  const fs::path tools_folder = folder / kToolsFolderName;
  // The folder must be reached through no link at all: the tools are opened by this very path, and an open
  // refuses any link on the way, even one that the check accepts as part of the system layout.
  auto checked = platform::check_no_reparse_ancestors(tools_folder);
  // The check must return exactly the normalized tools path; any other answer, or a failure, gives
  // kNoToolsFolder.
  if (!checked || *checked != tools_folder.lexically_normal()) return std::string(kNoToolsFolder);
  auto ffprobe = verify_media_tool(tools_folder / kFfprobeName, ffprobe_digest);
  if (auto* failed = std::get_if<std::string>(&ffprobe)) return *failed;
  // A failure here drops the verified ffprobe copy with it.
  auto ffmpeg = verify_media_tool(tools_folder / kFfmpegName, ffmpeg_digest);
  if (auto* failed = std::get_if<std::string>(&ffmpeg)) return *failed;
  return MediaTools{std::move(std::get<VerifiedTool>(ffprobe)), std::move(std::get<VerifiedTool>(ffmpeg))};
}

std::variant<MediaTools, std::string> locate_media_tools() {
  auto exe = executable_path();
  if (!exe) return exe.error().display();
  return locate_media_tools_at(*exe, kExpectedFfprobeDigest, kExpectedFfmpegDigest);
}

// std::call_once runs the lookup on the first call only, making concurrent first callers wait; the
// result stays in the static cell, so later calls get the same pointer or the same failure text
// and a failed lookup is not retried.
std::variant<const MediaTools*, std::string> media_tools() {
  static std::once_flag once;
  static std::variant<MediaTools, std::string> cell;
  std::call_once(once, [] { cell = locate_media_tools(); });
  if (const auto* tools = std::get_if<MediaTools>(&cell)) return tools;
  return std::get<std::string>(cell);
}

std::string three_decimals(double seconds) {
  // A non-finite time becomes 0; %.3f rounds to milliseconds, so 12.3456 gives "12.346".
  if (!std::isfinite(seconds)) seconds = 0.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

platform::ChildCommand tool_command(const VerifiedTool& tool, std::string_view name, int input_fd) {
  platform::ChildCommand command;
  command.program_fd = tool.program.memory.get();
  command.working_folder = tool.path.parent_path();
  command.input_fd = input_fd;
  // argv[0] is the tool's name and -v error leaves only errors on the log; -nostdin is added for
  // ffmpeg only. Every run allows only the file and pipe protocols and the formats in
  // kFormatWhitelist, with single allocations capped at 134,217,728 bytes (128 MiB).
  command.args = {std::string(name), "-v", "error"};
  if (name == kFfmpegName) command.args.emplace_back("-nostdin");
  for (const char* a : {"-max_alloc", "134217728", "-protocol_whitelist", "file,pipe", "-format_whitelist"}) {
    command.args.emplace_back(a);
  }
  command.args.emplace_back(kFormatWhitelist);
  return command;
}

platform::ChildCommand ffmpeg_base_args(const MediaTools& tools, int input_fd, double start,
                                        std::uint64_t stream_index) {
  platform::ChildCommand command = tool_command(tools.ffmpeg, kFfmpegName, input_fd);
  // -ss before -i seeks in the input; only stream 0:stream_index is mapped, metadata is dropped
  // and subtitle and data streams are left out. Example: start 5 and index 1 give "-ss 5.000" and
  // "-map 0:1".
  for (std::string a : {std::string("-threads"), std::string("2"), std::string("-ss"), three_decimals(start),
                        std::string("-i"), std::string(platform::kChildInputPath), std::string("-map"),
                        "0:" + std::to_string(stream_index), std::string("-map_metadata"), std::string("-1"),
                        std::string("-sn"), std::string("-dn")}) {
    command.args.push_back(std::move(a));
  }
  return command;
}

}  // namespace brenza::scan::media
