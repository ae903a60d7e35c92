// Similar-photo and similar-media scans: each file is fingerprinted, compared with the kept files that
// could be like it (found through an index, never by comparing every file with every other) and every
// similar pair becomes a result group of two files. Both stay bounded on very large collections: a cap on
// candidate visits, on pairs and on the memory the pairs take. A limit reached sets `photoLimit` and the
// scan completes with the pairs found so far.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/identity.h"
#include "scan/engine.h"
#include "scan/walk.h"

namespace brenza::scan {

inline constexpr std::uint64_t kMaxPairs = 12'000;
inline constexpr std::uint64_t kPhotoVisitLimit = 12'000'000;
inline constexpr std::uint64_t kPhotoCheckpointEvery = 1'024;
inline constexpr std::uint64_t kPhotoPairFixedCost = 512;
inline constexpr std::uint64_t kMediaVisitLimit = 180'000;
inline constexpr std::uint64_t kMediaCheckpointEvery = 64;
inline constexpr std::uint64_t kMediaPairFixedCost = 1'024;

// The work of one pairing phase that is bounded across all its files.
struct PairingBudget {
  std::uint64_t visits = 0;
  std::uint64_t cost = 0;
  std::uint64_t limit = 0;  // bytes the pairs may take: a quarter of the index budget
  std::uint64_t fixed = 0;  // the part of a pair's cost that does not depend on its paths
  std::uint64_t checkpoint_every = 1;
  std::uint64_t visit_limit = 0;
};

PairingBudget pairing_budget(const Options& options, std::uint64_t fixed_cost, std::uint64_t checkpoint_every,
                             std::uint64_t visit_limit);

// Counts one visit of a kept file during a candidate search, with a checkpoint every `checkpoint_every`
// visits. Returns the interruption of a cancel; sets `over` (and photoLimit) once the visits pass the limit,
// and the search then stops.
EngineStatus count_visit(EngineContext& ctx, PairingBudget& budget, bool& over);

// Files already kept, by (file index, volume): a second name of one of them is not kept again.
struct IdentityHash {
  std::size_t operator()(const platform::Identity& id) const noexcept {
    return std::hash<std::uint64_t>()(id.index * 0x9E3779B97F4A7C15ull ^ id.volume);
  }
};
using SeenIdentities = std::unordered_set<platform::Identity, IdentityHash>;

// What the kept record needs of a file's checked open, kept after the file is closed.
struct OpenedFacts {
  bool index_known = false;
  std::uint64_t file_index = 0;
  std::uint32_t volume = 0;
  std::uint32_t attributes = 0;
  std::uint32_t links = 0;

  static OpenedFacts of(const platform::IdentityProbe& probe) {
    return {probe.index_known, probe.file_index, probe.volume, probe.attributes, probe.links};
  }
  platform::Identity identity() const { return {volume, file_index}; }
};

// The result record of a fingerprinted file: its stamp and path, the identity, attributes and link count
// of the open file, its caution text and whether it may be offered for removal. `candidate_path` is the
// candidate's path, moved into the record.
ResultFile kept_record(EngineContext& ctx, const ScanCandidate& candidate, std::string candidate_path,
                       const OpenedFacts& probe, std::uint64_t id);

// Records the similar pair (the earlier file first) unless the pair cap or the pair budget is reached; then
// sets photoLimit and returns false.
bool append_pair(EngineContext& ctx, PairingBudget& budget, const ResultFile& earlier, const ResultFile& current,
                 std::uint8_t score);

// Handles a file's failure that is not the scan's own pause: done + 1, any pause waited out, then the error
// recorded against the file. Returns the interruption when the scan was cancelled meanwhile.
EngineStatus drop_failed_file(EngineContext& ctx, const std::string& path, const EngineError& failure);

// Processes one file: the checkpoint, then `attempt` (nothing on success, else its failure or signal). A pause
// of the scan's own control is waited out at the checkpoint and the attempt starts again from its beginning;
// a failure drops the file (`drop_failed_file`). Either way the file counts as done, and `ok` tells whether
// the attempt succeeded; the result is the interruption of a cancel.
template <class Attempt>
EngineStatus process_file(EngineContext& ctx, const std::string& path, bool& ok, Attempt&& attempt) {
  for (;;) {
    ok = false;
    if (auto stop = scan_checkpoint(ctx)) return stop;
    EngineStatus status = attempt();
    if (!status) {
      ok = true;
      ctx.status.done = saturating_add(ctx.status.done, 1);
      return std::nullopt;
    }
    if (status->is_pause()) continue;
    if (status->is_interrupted()) return status;
    return drop_failed_file(ctx, path, *status);
  }
}

// The photo stage: every candidate read in full, fingerprinted and compared through the hash buckets.
EngineStatus run_photo_pairing(EngineContext& ctx, const Options& options, std::vector<ScanCandidate> candidates);
// The media stage: every candidate probed and sampled by the media tools and compared with the kept files of
// close durations.
EngineStatus run_media_pairing(EngineContext& ctx, const Options& options, std::vector<ScanCandidate> candidates);

// Test hook: called with the stage name as each stage starts, "chunk" after each photo chunk read and
// "kept" after each file is kept (a test pauses or cancels the scan there).
void set_pairing_hook(std::function<void(std::string_view)> hook);
void at_pairing_hook(std::string_view where);

}  // namespace brenza::scan
