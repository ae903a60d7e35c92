/*
 * Implements the two checks that stand before a result file is removed. `check_destructive_target`
 * first vets the recorded folder and path, then reopens the file through the caller's opener and
 * compares its volume, index, link count and change time with the record, and its attributes and
 * application risk. `verify_identical_copy` opens a candidate under the same folder rules, rejects
 * any mismatch with its record and any second name of the target, then compares bytes chunk by
 * chunk and re-checks both descriptors. `recheck_moved` and `recheck_kept` run after the action,
 * ending in `links_are`.
 */
#include "scan/recycle/checks.h"

#include <cstring>
#include <span>
#include <vector>

#include "platform/mounts.h"
#include "platform/app_risk.h"
#include "platform/file_reader.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/paths.h"
#include "platform/volume_id.h"
#include "scan/action_points.h"
#include "scan/sort.h"

namespace brenza::scan::recycle {

namespace {

Error message(std::string_view text) { return Error::message(std::string(text)); }

// Reads the state from the open descriptor, not the path. It fails when the link count differs, or
// when the folder's entry under `probe.name` no longer leads to that device and inode.
Result<void> links_are(const platform::IdentityProbe& probe, std::uint32_t links) {
  auto state = platform::read_file_state(probe.file.get());
  if (!state) return state.error();
  if (state->links != links || !platform::entry_is(probe.folder.get(), probe.name, state->device, state->inode)) {
    return Error::message(std::string(platform::kFileChanged));
  }
  return {};
}

}  // namespace

Result<platform::IdentityProbe> check_destructive_target(const ResultFile& record, bool acknowledge, Opener opener) {
  const fs::path path(record.path);
  const fs::path folder = path.parent_path();
  if (folder.empty() || !path.has_filename()) return message(kNoSourceFolder);
  // The resolved folder must compare equal to the recorded one; any difference means the path now
  // leads elsewhere.
  auto resolved = platform::check_no_reparse_ancestors(folder);
  if (!resolved || compare_paths(*resolved, folder) != 0 ||
      platform::is_excluded_path(path, platform::protected_roots())) {
    return message(kPathChangedOrProtected);
  }
  if (!path.is_absolute() || !platform::is_fixed_drive_path(path) || !record.index_known) {
    return Error::message(std::string(kNeedsFixedIdentifiedFile) + platform::not_fixed_drive_text(path));
  }
  // The expanded stamp lets the opener compare size and times as it opens, so a mismatch surfaces
  // as its error.
  auto probe = opener(path, record.stamp.expanded());
  if (!probe) return Error::message(std::string(kCannotValidate) + probe.error().display());
  if (!probe->index_known || probe->volume != record.volume || probe->file_index != record.file_index ||
      probe->links != record.links) {
    return message(kChangedRescan);
  }
  // The same file with the same size and times may still hold other bytes: a rewrite that put its
  // last-write time back shows only in the change time.
  if (probe->changed_ticks != record.changed_ticks) {
    return Error::message(std::string(kCannotValidate) + std::string(platform::kFileChanged));
  }
  if ((probe->attributes & (platform::kAttrReadOnly | platform::kAttrSystem)) != 0) return message(kProtectedFile);
  // With `acknowledge` set, the application-risk tests are skipped. A hidden file is passed to the
  // classifier as not plain.
  if (!acknowledge) {
    const bool plain = (probe->attributes & platform::kAttrHidden) == 0;
    if (platform::folder_holds_application(folder) || record.warning ||
        platform::classify_application_risk(path, plain)) {
      return message(kConfirmRisk);
    }
  }
  return probe;
}

CopyProof verify_identical_copy(const platform::IdentityProbe& target, const ResultFile& candidate) {
  CopyProof proof;
  const fs::path path(candidate.path);
  const fs::path folder = path.parent_path();
  // The proof starts as `different`, so these early returns disqualify the candidate rather than
  // report a failure. Only open, read and recheck errors become `failed`.
  if (folder.empty()) return proof;
  auto resolved = platform::check_no_reparse_ancestors(folder);
  if (!resolved || compare_paths(*resolved, folder) != 0) return proof;
  auto copy = platform::open_for_read_checked(path, candidate.stamp.expanded());
  if (!copy) {
    proof.outcome = CopyProof::Outcome::failed;
    proof.error = copy.error();
    return proof;
  }
  if (target.size != copy->size || copy->links != candidate.links || !copy->index_known ||
      !candidate.index_known || copy->volume != candidate.volume || copy->file_index != candidate.file_index) {
    return proof;
  }
  // Two names of one file are no copy.
  if (target.index_known && copy->volume == target.volume && copy->file_index == target.file_index) return proof;
  const std::uint64_t size = candidate.stamp.size;
  // The buffers hold at most one chunk. For a size of 300000 the loop reads 131072, 131072 and
  // 37856 bytes. For a size of 0 nothing is read, and only the rechecks decide.
  std::vector<std::byte> mine(std::min<std::uint64_t>(kCompareChunk, size)), theirs(mine.size());
  for (std::uint64_t offset = 0; offset < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kCompareChunk, size - offset));
    auto read = platform::FileReader::read_at(target, offset, std::span(mine).first(n));
    if (read) read = platform::FileReader::read_at(*copy, offset, std::span(theirs).first(n));
    if (!read) {
      proof.outcome = CopyProof::Outcome::failed;
      proof.error = read.error();
      return proof;
    }
    if (std::memcmp(mine.data(), theirs.data(), n) != 0) return proof;
    offset += n;
  }
  action_point(kPointCompared);
  // What was read must still be what was checked: a write during the comparison shows in the times.
  for (const platform::IdentityProbe* probe : {&target, static_cast<const platform::IdentityProbe*>(&*copy)}) {
    if (auto same = platform::recheck_unchanged(*probe); !same) {
      proof.outcome = CopyProof::Outcome::failed;
      proof.error = same.error();
      return proof;
    }
  }
  proof.outcome = CopyProof::Outcome::identical;
  // The copy's descriptor moves into the proof, so the caller keeps it open for the later
  // `recheck_kept`.
  proof.copy = std::move(*copy);
  return proof;
}

Result<void> recheck_moved(const platform::IdentityProbe& moved, std::uint32_t links) {
  // A rename sets the change time, so only the size and the other times are compared.
  if (auto same = platform::recheck_unchanged(moved, true); !same) return same;
  return links_are(moved, links);
}

// Without the relaxed flag, the change time is compared too; any rename or metadata change of the
// kept copy fails.
Result<void> recheck_kept(const platform::IdentityProbe& kept, std::uint32_t links) {
  if (auto same = platform::recheck_unchanged(kept); !same) return same;
  return links_are(kept, links);
}

}  // namespace brenza::scan::recycle
