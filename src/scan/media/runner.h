// Runs of the media tools: a tool started from its sealed copy, its standard output drained into memory
// under a byte cap, the run bounded by a time-out and, inside a scan, by the scan's pause and cancel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/process.h"
#include "scan/engine.h"
#include "scan/media/tools.h"

namespace brenza::scan::media {

inline constexpr std::string_view kReadTimedOut = "Se agotó el tiempo de lectura multimedia.";
inline constexpr std::string_view kOutputUnreadable = "No se pudo leer la salida multimedia.";
inline constexpr std::string_view kCodecFailed = "El códec no pudo leer o convertir este archivo.";

// A value or the error that ended the work: a failure (a fixed text or a system error), or the scan's
// pause or interruption, passed on unchanged.
template <class T>
class [[nodiscard]] MediaResult : public Result<T, EngineError> {
 public:
  using Result<T, EngineError>::Result;
  MediaResult(Error error) : Result<T, EngineError>(EngineError::failure(std::move(error))) {}  // NOLINT
};

// What one run may produce, and how its output is read.
struct RunLimits {
  std::uint64_t cap = 0;
  std::uint32_t timeout_seconds = 0;
  // Shapes the output as it is read (the cap applies to what it keeps); none keeps every byte.
  platform::OutputFilter filter = {};
  // The failure of an output longer than the cap.
  std::string_view over_cap = kCodecFailed;
  // An exit with code 0 and no output gives an empty value instead of the codec's failure.
  bool empty_accepted = false;
};

// Starts the tool inside a scan and supervises it (below) with the scan's control check. A pause or a
// cancel found before the start is returned without starting anything.
MediaResult<std::string> run_tool_capture(const platform::ChildCommand& command, std::uint64_t cap,
                                          std::uint32_t timeout_seconds, EngineContext& ctx);
MediaResult<std::string> run_tool_capture(const platform::ChildCommand& command, const RunLimits& limits,
                                          EngineContext& ctx);

// Supervises a started tool: every 20 ms the scan's control check (with a context), then the time-out,
// then the tool's exit. The output is accepted only when the tool exited with code 0 and wrote from 1 to
// `cap` bytes. Without a context only the tool's exit and the time-out end the run.
MediaResult<std::string> run_media_tool(platform::Child child, std::uint64_t cap, std::uint32_t timeout_seconds,
                                        EngineContext* ctx);
MediaResult<std::string> run_media_tool(platform::Child child, const RunLimits& limits, EngineContext* ctx);

// Starts a tool outside a scan (clips): the same child set-up, no control check.
MediaResult<std::string> run_tool_unsupervised(const platform::ChildCommand& command, std::uint64_t cap,
                                               std::uint32_t timeout_seconds);

// The digests prove the tools' own files, not the system libraries they load. Before a media stage each tool
// runs once with "-version": one that the loader cannot start (exit code 127 and no output: a library
// missing, say after a system upgrade) fails the scan with kCannotOpenTool, its name and kToolMissesLibrary,
// instead of every file failing with the codec's text. A pause is waited out at the scan's checkpoint; a
// cancel gives the interruption. Any other outcome lets the stage go on. These runs are not counted by
// `media_tool_starts`.
EngineStatus check_media_tools_start(const MediaTools& tools, EngineContext& ctx);

// How many tool starts this process has attempted through the two functions above (scans and clips alike),
// counted just before each start. One relaxed atomic addition per run; read by the media benchmark and by the
// tests that count the runs of one analysis.
std::uint64_t media_tool_starts();

}  // namespace brenza::scan::media
