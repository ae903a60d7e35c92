#include "scan/quarantine/places.h"

#include <sys/types.h>

#include <vector>

#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/volume_id.h"
#include "program.h"

namespace brenza::scan::quarantine {

namespace {

Error fail(std::string_view prefix, const Error& error) {
  return Error::message(std::string(prefix) + error.display());
}

// The error of opening a level without links, in the words of the folder check.
Error unavailable(const Error& error) {
  if (error.os_code() == ELOOP) return Error::message(std::string(kFolderUnavailable) + std::string(platform::kLinkInPath));
  if (error.os_code() == ENOTDIR) {
    return Error::message(std::string(kFolderUnavailable) + std::string(platform::kNotADirectory));
  }
  return fail(kFolderUnavailable, error);
}

}  // namespace

Result<HeldFolder> check_quarantine_folder(const fs::path& path, bool relaxed, FolderUse use) {
  fs::path current = (path.is_absolute() ? path : fs::absolute(path)).lexically_normal();
  if (current.has_relative_path() && !current.has_filename()) current = current.parent_path();
  std::vector<fs::path> missing;
  for (;;) {
    auto there = platform::entry_info_at(current);
    if (!there) return fail(kCannotCheckFolder, there.error());
    if (*there) break;
    missing.push_back(current);
    if (!current.has_relative_path()) return Error::message(std::string(kDriveUnavailable));
    current = current.parent_path();
  }
  auto canonical = platform::check_no_reparse_ancestors(current);
  if (!canonical) return fail(kFolderUnavailable, canonical.error());
  if (!relaxed && platform::path_key(*canonical) != platform::path_key(current)) {
    return Error::message(std::string(kFolderMoved));
  }
  auto fd = platform::open_held_folder(*canonical);
  if (!fd) return unavailable(fd.error());
  HeldFolder held{*canonical, std::move(*fd)};
  const mode_t mode = use == FolderUse::quarantine ? 0700 : 0777;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const std::string name = it->filename().native();
    if (name.empty()) return Error::message(std::string(kDriveUnavailable));
    auto child = platform::make_child_folder(held.fd.get(), name, mode);
    // A link or something else than a folder at the name fails its opening; anything else, its making.
    if (!child && (child.error().os_code() == ELOOP || child.error().os_code() == ENOTDIR)) {
      return unavailable(child.error());
    }
    if (!child) return fail(kCannotCreateFolder, child.error());
    held.path /= name;
    held.fd = std::move(*child);
  }
  if (use == FolderUse::quarantine && !platform::folder_is_private(held.fd.get())) {
    return Error::message(std::string(kFolderNotSafe));
  }
  return held;
}

Result<QuarantineRoot> quarantine_root_at(const fs::path& data_folder, bool portable) {
  auto held = check_quarantine_folder(data_folder / std::string(platform::kQuarantineFolderName), !portable,
                                      FolderUse::quarantine);
  if (!held) return held.error();
  return QuarantineRoot{held->path, portable};
}

Result<QuarantineRoot> quarantine_root(const App& app) {
  auto data = app.local_data_folder();
  if (!data) return Error::message(std::string(kNoDataFolder));
  return quarantine_root_at(*data, portable_data_folder().has_value());
}

bool uses_central_store(const QuarantineRoot& root, const fs::path& file) {
  if (root.portable) return false;
  return platform::mount_point_of(root.path.native()) == platform::mount_point_of(file.native());
}

Result<fs::path> quarantine_target(const QuarantineRoot& root, const fs::path& file) {
  if (!file.is_absolute() || !platform::is_fixed_drive_path(file)) {
    return Error::message(std::string(kNeedsFixedDrive));
  }
  if (uses_central_store(root, file)) return root.path / kCentralFolderName;
  const fs::path normal = file.lexically_normal();
  if (!normal.has_filename() || !normal.has_relative_path()) return Error::message(std::string(kNoOriginalFolder));
  return normal.parent_path() / std::string(platform::kQuarantineFolderName);
}

bool quarantine_record_consistent(const QuarantineRoot& root, const QuarantineRecord& record) {
  const fs::path original(record.original);
  if (!original.is_absolute()) return false;
  if (platform::is_excluded_path(original, platform::protected_roots())) return false;
  auto target = quarantine_target(root, original);
  if (!target) return false;
  const std::string name = stored_file_name(record.id);
  const std::string stored_key = platform::path_key(fs::path(record.stored));
  if (stored_key == platform::path_key(*target / name)) return true;
  if (!uses_central_store(root, original)) return false;
  auto resolved = platform::check_no_reparse_ancestors(*target);
  return resolved && stored_key == platform::path_key(*resolved / name);
}

}  // namespace brenza::scan::quarantine
