/*
 * Builds a stored result group from a group of candidates believed identical: each member is
 * checked again on disk, files that fail are recorded as scan errors and dropped, and with
 * `deduplicate` later names of an already seen file are skipped. Each kept file gets its caution
 * text and its removal eligibility; both consult per-folder facts in the context, so the
 * folder-wide tests run once per folder rather than once per file. The group is appended, and the
 * counters of groups, duplicates and recoverable bytes grow, only when enough files remain; the
 * only status returned is a cancellation.
 */
#include "scan/finalize.h"

#include <algorithm>
#include <set>

#include "platform/app_risk.h"
#include "platform/folders.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace brenza::scan {

namespace {

constexpr std::uint32_t kReadOnly = 0x1;
constexpr std::uint32_t kHidden = 0x2;
constexpr std::uint32_t kSystem = 0x4;

}  // namespace

namespace {

EngineContext::FolderFacts& facts_of(EngineContext& ctx, std::uint32_t folder) {
  if (folder >= ctx.folder_facts.size()) {
    // Grows the table to the full folder count at once, or just past `folder` when it lies beyond
    // that count, so later folders rarely trigger another resize.
    ctx.folder_facts.resize(std::max<std::size_t>(ctx.names.folder_count(), std::size_t{folder} + 1));
  }
  // The reference lasts only until the next call that resizes the table, so each caller uses it
  // before calling again.
  return ctx.folder_facts[folder];
}

}  // namespace

std::optional<std::string> file_warnings(EngineContext& ctx, const fs::path& path, std::uint32_t folder,
                                         std::uint32_t attributes, std::uint32_t links) {
  const bool plain = (attributes & (kHidden | kSystem)) == 0;
  // The first caution that applies wins: application risk, then extra hard links, then the
  // folder's contents.
  if (auto risk = platform::classify_application_risk(path, plain)) return risk;
  if (links > 1) return std::string(kWarningLinks);
  auto& facts = facts_of(ctx, folder);
  // Left unset until first asked, then kept for every later file of the same folder.
  if (!facts.holds_application) facts.holds_application = platform::folder_holds_application(ctx.names.folder(folder));
  if (*facts.holds_application) return std::string(kWarningFolder);
  return std::nullopt;
}

namespace {

// The file's own part of the test; the folder's part follows.
bool file_may_be_removed(const fs::path& path, std::uint32_t attributes, bool index_known) {
  // Read-only or system files, and files whose index is unknown, are never offered.
  if ((attributes & (kReadOnly | kSystem)) != 0 || !index_known) return false;
  // The folder test reads `parent_path()`, so a relative path or one with no parent is refused
  // here.
  return path.is_absolute() && path.has_parent_path();
}

// Removing a name changes its folder: the user must be allowed to.
bool folder_allows_removal(const fs::path& path) {
  return platform::may_change_folder(path.parent_path()) && platform::is_fixed_drive_path(path);
}

}  // namespace

bool eligible_for_removal(const fs::path& path, std::uint32_t attributes, bool index_known) {
  return file_may_be_removed(path, attributes, index_known) && folder_allows_removal(path);
}

bool eligible_for_removal(EngineContext& ctx, const fs::path& path, std::uint32_t folder, std::uint32_t attributes,
                          bool index_known, dev_t device) {
  if (!file_may_be_removed(path, attributes, index_known)) return false;
  auto& facts = facts_of(ctx, folder);
  // The cached answer is reused only for the device it was learnt on; a different device
  // recomputes it and replaces the stored device.
  if (!facts.removal_allowed || facts.device != device) {
    facts.removal_allowed = folder_allows_removal(path);
    facts.device = device;
  }
  return *facts.removal_allowed;
}

EngineStatus finalize_group(EngineContext& ctx, std::vector<IdentifiedCandidate> group, std::uint64_t min_copies,
                            bool deduplicate) {
  // Checked before any disk access, so undersized groups cost nothing.
  if (group.size() < min_copies) return std::nullopt;
  // Members are identical, so the first one's size stands for all of them.
  const std::uint64_t bytes = group.front().stamp.size;
  std::set<FileKey> seen;
  ResultGroup result;
  result.bytes = bytes;
  result.files.reserve(group.size());
  for (auto& member : group) {
    if (auto stop = scan_checkpoint(ctx)) return stop;
    auto opened = check_identity(ctx, member);
    if (!opened) {
      record_scan_error(ctx, fs::path(candidate_path(ctx, member)), opened.error());
      continue;
    }
    const platform::IdentityProbe& probe = opened->probe();
    // Second names of one file share index and volume; only files with a known index can be
    // matched this way, and each later name counts as skipped.
    if (deduplicate && probe.index_known && !seen.insert({probe.file_index, probe.volume}).second) {
      ctx.status.skipped = saturating_add(ctx.status.skipped, 1);
      continue;
    }
    ResultFile file;
    const fs::path path(candidate_path(ctx, member));  // parsed once for the tests below
    file.warning = file_warnings(ctx, path, member.folder, probe.attributes, member.links);
    file.eligible = eligible_for_removal(ctx, path, member.folder, probe.attributes, member.index_known, probe.device);
    file.stamp = member.stamp;
    file.changed_ticks = member.changed_ticks;
    file.index_known = member.index_known;
    file.file_index = member.file_index;
    file.volume = member.volume;
    // Ids are positions in the stored list, so they stay dense even after skips.
    file.id = static_cast<std::uint32_t>(result.files.size());
    file.links = member.links;
    file.path = path.native();
    if (!platform::is_valid_utf8(file.path)) file.set_display_path(platform::display_path(path));
    result.files.push_back(std::move(file));
  }
  const std::uint64_t kept = result.files.size();
  // `kept == 0` still ends the group when `min_copies` is 0.
  if (kept < min_copies || kept == 0) return std::nullopt;
  ctx.status.groups = saturating_add(ctx.status.groups, 1);
  ctx.status.duplicates = saturating_add(ctx.status.duplicates, kept - 1);
  if (!ctx.status.possibleOnly) {
    std::uint64_t single = 0;
    for (const auto& file : result.files) single += file.links == 1;
    // Only single-link files free space when removed, and one copy must stay: three copies of 100
    // bytes, one with two links, give min(2, 2) = 2 and 200 bytes; the product saturates at
    // UINT64_MAX instead of wrapping.
    const std::uint64_t removable = std::min(kept - 1, single);
    result.recoverable = removable != 0 && bytes > UINT64_MAX / removable ? UINT64_MAX : bytes * removable;
  }
  ctx.status.recoverable = saturating_add(ctx.status.recoverable, result.recoverable);
  ctx.groups.push_back(std::move(result));
  return std::nullopt;
}

}  // namespace brenza::scan
