// Exact duplicate detection: size runs, sampled digests, whole-file digests and the byte comparison.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/file_reader.h"
#include "platform/identity.h"
#include "scan/engine.h"
#include "scan/walk.h"

namespace brenza::scan {

inline constexpr std::uint64_t kDefaultSampleBytes = 16'384;
inline constexpr std::string_view kIdentityChanged = "la identidad o los enlaces del archivo cambiaron";

// A candidate with the identity it had when it was first hashed.
struct IdentifiedCandidate {
  KeptStamp stamp;
  std::uint64_t changed_ticks = 0;
  ScanNames::NameRef name = 0;  // its own name in the context's `names`
  std::uint64_t file_index = 0;
  std::uint32_t folder = 0;  // its folder among the context's walked folders and `names`
  std::uint32_t volume = 0;
  std::uint32_t links = 0;
  bool index_known = false;
};

using Digest = std::array<unsigned char, 32>;

// One file whatever its name: its index on its volume.
struct FileKey {
  std::uint64_t file_index;
  std::uint32_t volume;
  auto operator<=>(const FileKey&) const = default;
};

struct DigestHash {
  std::size_t operator()(const Digest& d) const noexcept {
    std::size_t h = 0;
    for (std::size_t i = 0; i < sizeof h; ++i) h = (h << 8) | d[i];
    return h;
  }
};

// From a digest to the candidates that have it, in insertion order.
using DigestMap = std::unordered_map<Digest, std::vector<IdentifiedCandidate>, DigestHash>;
using DigestGroups = std::vector<std::vector<IdentifiedCandidate>>;

struct SizeRun {
  std::size_t first = 0;
  std::size_t length = 0;
};

// The maximal runs of equal size of at least `min_copies` candidates, in ascending size order.
std::vector<SizeRun> equal_size_runs(const std::vector<ScanCandidate>& sorted, std::uint64_t min_copies);
void insert_by_digest(DigestMap& map, const Digest& digest, IdentifiedCandidate candidate);
// Moves every digest group of at least `min_copies` members to `out`; the map is consumed.
void collect_digest_groups(DigestGroups& out, DigestMap& map, std::uint64_t min_copies);

// The SHA-256 of the file's three samples (start, middle, end) when `sampling` is set and the file is
// larger than three samples; of the whole file otherwise.
EngineStatus sampled_digest(EngineContext& ctx, const platform::FileReader& file, std::uint64_t size, bool sampling,
                            std::uint64_t sample, Digest& digest);

// Opens a candidate's file, checked against what the walk saw (its folder, size, times, change time).
Result<platform::FileReader> open_candidate(EngineContext& ctx, std::uint32_t folder, ScanNames::NameRef name,
                                            const KeptStamp& stamp, std::uint64_t changed_ticks);

// Opens the file again, checked against what the walk saw (its folder, size, times, change time), and
// requires the identity and link count of its first hashing.
Result<platform::FileReader> check_identity(EngineContext& ctx, const IdentifiedCandidate& candidate);

// The stages partial, hashing and verifying of an exact scan, ending with every group finalised.
EngineStatus run_exact_detection(EngineContext& ctx, const Options& options, std::vector<ScanCandidate> candidates);

// Test hook: called with "partial", "hashing" or "verifying" as each stage starts, "read" after each chunk
// hashed and "compare" after each chunk compared (a test changes files or pauses the scan there).
void set_exact_hook(std::function<void(std::string_view)> hook);

}  // namespace brenza::scan
