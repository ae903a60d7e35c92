// The scan job's private working record and the helpers that every engine loop calls: progress
// publishing, the control check with pause, cancel and the CPU limit, and error sampling.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/held_folders.h"
#include "platform/result.h"
#include "scan/clock.h"
#include "scan/engine_error.h"
#include "scan/names.h"
#include "scan/options.h"
#include "scan/result_group.h"
#include "scan/scanner.h"
#include "scan/status.h"

namespace brenza::scan {

namespace fs = std::filesystem;

inline constexpr std::size_t kReadBufferBytes = 131'072;
inline constexpr std::size_t kMaxErrorSamples = 20;
inline constexpr auto kPublishInterval = std::chrono::milliseconds(120);
inline constexpr auto kWorkSlice = std::chrono::milliseconds(40);
inline constexpr auto kLongestSleep = std::chrono::milliseconds(20);

// Owned by the scan job's thread alone; no field needs a lock.
struct EngineContext {
  EngineContext(std::shared_ptr<ScanState> scan_state, ScanClock& scan_clock, std::uint8_t cpu_percent);

  ScanStatus status;  // the engine's own image of the status
  std::vector<ResultGroup> groups;
  std::vector<std::byte> first_buffer;
  std::vector<std::byte> second_buffer;
  ScanClock::Instant scan_started;
  ScanClock::Instant stage_started;
  ScanClock::Instant last_publish;
  ScanClock::Instant throttle_mark;
  std::shared_ptr<ScanState> state;
  // The folders the walk read, by the number its candidates carry (their identity here, their paths and
  // the files' names in `names`), and the folders the reads hold open.
  std::vector<platform::FolderIdentity> walked_folders;
  ScanNames names;
  platform::HeldFolders held_folders;
  // What the results need of each folder that holds a reported file, learnt once per folder.
  struct FolderFacts {
    std::optional<bool> holds_application;
    std::optional<bool> removal_allowed;  // the user may change it and it lies on a fixed disk
    dev_t device = 0;                     // the device `removal_allowed` was judged for
  };
  std::vector<FolderFacts> folder_facts;  // by the folder's number
  std::uint8_t cpuPercent = 100;
  ScanClock& clock;
};

// Copies the status image into the shared snapshot, at most every 120 ms unless forced.
void publish_progress(EngineContext& ctx, bool forced);
// Publishes when due, then reports a pause or a cancel, then applies the CPU limit.
EngineStatus scan_control_check(EngineContext& ctx);
// The per-item checkpoint: a pause is waited out here; returns nothing or the interruption.
EngineStatus scan_checkpoint(EngineContext& ctx);
// Counts the error and keeps its text as one of the first 20 samples.
void record_scan_error(EngineContext& ctx, const std::optional<fs::path>& path, const Error& error);
// Starts a stage after enumerating: stage, total, done 0, stage clock, forced publish.
void start_stage(EngineContext& ctx, ScanStage stage, std::uint64_t total);

// The CPU-limit pause after a slice of work, in whole milliseconds: 120 at 25 %, 40 at 50 %, 13 at 75 %.
std::uint64_t cpu_pause_millis(std::uint8_t cpu_percent);

// The body of one scan: enumeration, then the detection the options ask for.
EngineStatus run_engine(EngineContext& ctx, const Options& options);

}  // namespace brenza::scan
