/*
 * Starts the media tools as children and supervises their runs. run_tool_capture and
 * run_tool_unsupervised start a child through start_counted, which adds to a process-wide counter,
 * and pass it to run_media_tool, which turns the way the run ended and the captured output into a
 * value or an EngineError. Inside a scan the scan's control check is polled during the run, so a
 * pause or a cancel stops the child and comes back as the error. check_media_tools_start runs each
 * tool once with "-version" before a stage, outside that counter.
 */
#include "scan/media/runner.h"

#include <atomic>
#include <optional>

namespace brenza::scan::media {

namespace {

// Incremented before start_child, so a start that fails still counts; relaxed order, as only the
// total is ever read.
std::atomic<std::uint64_t> tool_starts{0};

Result<platform::Child> start_counted(const platform::ChildCommand& command) {
  tool_starts.fetch_add(1, std::memory_order_relaxed);
  return platform::start_child(command);
}

// "ffmpeg -version" writes a few lines.
constexpr std::uint64_t kVersionByteCap = 65'536;
constexpr auto kVersionTimeout = std::chrono::seconds(20);

EngineStatus check_tool_starts(const VerifiedTool& tool, std::string_view name, EngineContext& ctx) {
  const platform::ChildCommand command{tool.program.memory.get(), {std::string(name), "-version"},
                                       tool.path.parent_path(), -1};
  for (;;) {
    // The checkpoint comes first on each pass, so after a pause stopped the run the loop waits
    // there and then starts the tool again.
    if (auto stop = scan_checkpoint(ctx)) return stop;
    // Not counted with the media runs: it is no analysis, and the count per file and per scan stays theirs.
    auto child = platform::start_child(command);
    if (!child) return EngineError::failure(Error::message(std::string(kCannotOpenTool) + child.error().display()));
    EngineStatus signal;
    platform::RunEnd end = platform::supervise_child(std::move(*child), kVersionByteCap, kVersionTimeout, [&] {
      signal = scan_control_check(ctx);
      return !signal.has_value();
    });
    if (end.kind == platform::RunEnd::Kind::stopped) {
      if (signal->is_pause()) continue;  // waited out at the checkpoint, then run again
      return signal;
    }
    // Exit code 127 with nothing written is how a run looks when the loader cannot start the
    // program; any other end, a non-zero exit or a time-out included, returns no error.
    const bool silent = end.output && end.output->ok() && end.output->value().empty();
    if (end.kind == platform::RunEnd::Kind::exited && end.exit_code == 127 && silent) {
      return EngineError::failure(
          Error::message(std::string(kCannotOpenTool) + std::string(name) + std::string(kToolMissesLibrary)));
    }
    return std::nullopt;
  }
}

}  // namespace

EngineStatus check_media_tools_start(const MediaTools& tools, EngineContext& ctx) {
  if (auto stop = check_tool_starts(tools.ffprobe, kFfprobeName, ctx)) return stop;
  return check_tool_starts(tools.ffmpeg, kFfmpegName, ctx);
}

std::uint64_t media_tool_starts() { return tool_starts.load(std::memory_order_relaxed); }

MediaResult<std::string> run_media_tool(platform::Child child, std::uint64_t cap, std::uint32_t timeout_seconds,
                                        EngineContext* ctx) {
  return run_media_tool(std::move(child), RunLimits{cap, timeout_seconds}, ctx);
}

MediaResult<std::string> run_media_tool(platform::Child child, const RunLimits& limits, EngineContext* ctx) {
  EngineStatus signal;
  std::function<bool()> keep_going;
  if (ctx != nullptr) {
    // The lambda stores the signal that made it stop so the stopped case can return it; without a
    // context keep_going stays empty.
    keep_going = [&] {
      signal = scan_control_check(*ctx);
      return !signal.has_value();
    };
  }
  platform::RunEnd end = platform::supervise_child(std::move(child), limits.cap,
                                                   std::chrono::seconds(limits.timeout_seconds), keep_going,
                                                   limits.filter);
  // A stopped run returns the scan's pause or interruption unchanged; a time-out or a failed query
  // gives a failure without the output being read.
  switch (end.kind) {
    case platform::RunEnd::Kind::stopped: return std::move(*signal);
    case platform::RunEnd::Kind::timed_out: return Error::message(std::string(kReadTimedOut));
    case platform::RunEnd::Kind::query_failed: return end.error;
    case platform::RunEnd::Kind::exited: break;
  }
  if (!end.output) return Error::message(std::string(kOutputUnreadable));
  if (!end.output->ok()) return end.output->error();
  std::string& bytes = end.output->value();
  // An output over the cap comes first: the tool that wrote it usually dies on the pipe closed behind it.
  if (bytes.size() > limits.cap) return Error::message(std::string(limits.over_cap));
  // Example: with cap 262,144, a kept output of 300,000 bytes gives over_cap whatever the exit
  // code; 0 bytes with exit 0 gives kCodecFailed unless empty_accepted is set.
  if (end.exit_code != 0 || (bytes.empty() && !limits.empty_accepted)) return Error::message(std::string(kCodecFailed));
  return std::move(bytes);
}

MediaResult<std::string> run_tool_capture(const platform::ChildCommand& command, std::uint64_t cap,
                                          std::uint32_t timeout_seconds, EngineContext& ctx) {
  return run_tool_capture(command, RunLimits{cap, timeout_seconds}, ctx);
}

MediaResult<std::string> run_tool_capture(const platform::ChildCommand& command, const RunLimits& limits,
                                          EngineContext& ctx) {
  // Checked before the start, so a pending pause or cancel neither starts a child nor adds to the
  // counter.
  if (auto signal = scan_control_check(ctx)) return std::move(*signal);
  auto child = start_counted(command);
  if (!child) return child.error();
  return run_media_tool(std::move(*child), limits, &ctx);
}

MediaResult<std::string> run_tool_unsupervised(const platform::ChildCommand& command, std::uint64_t cap,
                                               std::uint32_t timeout_seconds) {
  auto child = start_counted(command);
  if (!child) return child.error();
  return run_media_tool(std::move(*child), cap, timeout_seconds, nullptr);
}

}  // namespace brenza::scan::media
