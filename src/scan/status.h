// The progress record of a scan as the page polls it, its stages, and the run state of a scan.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "scan/options.h"

namespace brenza::scan {

enum class ScanStage : std::uint8_t {
  enumerating = 0,
  partial = 1,
  hashing = 2,
  verifying = 3,
  photographing = 4,
  mediasampling = 5,
  completed = 6,
  cancelled = 7,
  failed = 8,
};

inline constexpr std::array<std::string_view, 9> kStageNames = {
    "enumerating", "partial", "hashing", "verifying", "photographing", "mediasampling",
    "completed",   "cancelled", "failed"};

std::string_view name_of(ScanStage stage);

// The run state of a scan; finished is final.
enum class ScanControl : std::uint8_t { running = 0, paused = 1, cancelling = 2, finished = 3 };

struct ScanStatus {
  std::uint64_t id = 0;
  ScanStage stage = ScanStage::enumerating;
  bool paused = false;
  bool cancelling = false;
  bool possibleOnly = false;
  bool photos = false;
  std::uint64_t photosRead = 0;
  std::optional<MediaKind> mediaKind;
  std::uint64_t mediaRead = 0;
  bool photoLimit = false;
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t dataBytes = 0;
  std::uint64_t readBytes = 0;
  std::uint64_t groups = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t recoverable = 0;
  std::uint64_t errors = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> errorSamples;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t elapsedMs = 0;
  std::uint64_t stageMs = 0;
  std::optional<std::uint64_t> finishedAt;
};

// The 25 members in their declared order.
OrderedJson serialize_status(const ScanStatus& status);
inline OrderedJson serialize_stage(ScanStage stage) { return std::string(name_of(stage)); }

// a + b, held at the largest value instead of wrapping.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace brenza::scan
