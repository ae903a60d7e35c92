// Enumeration: the exclusions and roots checked, the folders walked depth first, every entry skipped,
// descended, ignored or accepted, and the whole walk held to the index budget.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/held_folders.h"
#include "platform/identity.h"
#include "scan/engine.h"
#include "scan/options.h"

namespace brenza::scan {

namespace fs = std::filesystem;

inline constexpr std::string_view kBudgetReached =
    "Se alcanzó el presupuesto del índice. Aumenta el límite o reduce las ubicaciones y filtros.";
inline constexpr std::string_view kExclusionCheckFailed = "No se pudo comprobar la exclusión ";
inline constexpr std::uint64_t kPhotoSizeLimit = 20'971'520;
inline constexpr std::uint64_t kPhotoSurcharge = 512;
inline constexpr std::uint64_t kMediaSurcharge = 12'288;

// One accepted file: its size and times as the listing reported them, and where it is.
struct ScanCandidate {
  KeptStamp stamp;
  // The change time seen by the walk; kept in memory only, to tell a file changed since then.
  std::uint64_t changed_ticks = 0;
  ScanNames::NameRef name = 0;  // its own name in the context's `names`
  std::uint32_t folder = 0;     // the number of its folder in the context's walked folders and `names`
};

// The full path of a walked file (raw bytes), joined from its folder's path and its name.
template <class Candidate>
std::string candidate_path(const EngineContext& ctx, const Candidate& candidate) {
  return ctx.names.path(candidate.folder, candidate.name);
}

// What the index budget charges for a folder waiting on the stack or an accepted file.
inline std::uint64_t path_cost_of_length(std::uint64_t length) {
  return length > (UINT64_MAX - 256) / 3 ? UINT64_MAX : 3 * length + 256;
}
inline std::uint64_t path_cost(std::string_view path) { return path_cost_of_length(path.size()); }
inline std::uint64_t path_cost(const fs::path& path) { return path_cost(std::string_view(path.native())); }
inline std::uint64_t path_cost(const std::string& path) { return path_cost(std::string_view(path)); }

// Walks the roots of `options` (filters already normalised) into `candidates`. Returns the interruption
// of a cancel, or a failure for an exclusion that cannot be checked or a budget overrun; on either,
// `candidates` is left empty.
EngineStatus enumerate_candidates(EngineContext& ctx, const Options& options, std::vector<ScanCandidate>& candidates);

// Whether a file with this path and stamp passes every set filter.
bool matches_filters(const Options& options, const fs::path& path, const platform::Stamp& stamp);
// The filters that read only the stamp (size, creation and modification times); `matches_filters` applies
// them first.
bool matches_stamp_filters(const Filters& filters, const platform::Stamp& stamp);

// Photo files: jpg, jpeg, png, bmp, webp in any letter case.
bool is_photo_extension(const fs::path& path);
// Video or audio files of `kind`, in any letter case.
bool is_media_extension(MediaKind kind, const fs::path& path);

}  // namespace brenza::scan
