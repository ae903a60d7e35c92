#include "scan/quarantine/places.h"

#include <sys/types.h>

#include <algorithm>
#include <vector>

#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/identity.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/volume_id.h"
#include "program.h"

namespace brenza::scan::quarantine {

namespace {

Error fail(std::string_view prefix, const Error& error) {
  return Error::message(std::string(prefix) + error.display());
}

// The error of opening the level `path` without links, in the words of the folder check; `own` when the
// level is one of the program's own folders (something else at its name is then removed or renamed).
Error unavailable(const Error& error, const fs::path& path, bool own) {
  if (error.os_code() == ELOOP) {
    return Error::message(std::string(kFolderUnavailable) + platform::link_on_the_way_text(path));
  }
  if (error.os_code() == ENOTDIR) {
    return Error::message(std::string(kFolderUnavailable) + platform::not_a_folder_text(path, own));
  }
  return fail(kFolderUnavailable, error);
}

// The missing-disk case of `quarantine_record_consistent`: the file went to the folder quarantine of its
// own folder, and that folder quarantine is not there now.
bool in_missing_folder_quarantine(const fs::path& original, const std::string& stored_key, const std::string& name) {
  const fs::path folder = original.parent_path() / std::string(platform::kQuarantineFolderName);
  if (stored_key != platform::path_key(folder / name)) return false;
  auto there = platform::entry_info_at(folder);
  return there && !*there;
}

// Refuses ("enlace simbólico donde el programa guarda sus carpetas: <level>") a link at one of the last
// `own_levels` levels of `path` (those in `missing` left out), whoever owns it; `is_link` tells which.
Result<void> refuse_own_links(const fs::path& path, std::size_t own_levels, const std::vector<fs::path>& missing,
                              bool& is_link) {
  is_link = false;
  fs::path level = path;
  for (std::size_t i = 0; i < own_levels && level.has_relative_path(); ++i, level = level.parent_path()) {
    if (std::find(missing.begin(), missing.end(), level) != missing.end()) continue;
    auto there = platform::entry_info_at(level);
    if (!there) return there.error();
    if (*there && platform::is_link_mode((*there)->mode)) {
      is_link = true;
      return Error::message(std::string(kOwnFolderLink) + ": " + platform::display_path(level));
    }
  }
  return {};
}

}  // namespace

bool is_plain_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return false;
  if (path == "/") return true;
  for (std::size_t start = 1;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

Result<HeldFolder> check_quarantine_folder(const fs::path& path, bool relaxed, FolderUse use, std::size_t own_levels) {
  fs::path current;
  if (relaxed) {
    current = (path.is_absolute() ? path : platform::absolute_path(path)).lexically_normal();
    if (current.has_relative_path() && !current.has_filename()) current = current.parent_path();
  } else {
    // Strictly, the place is the path as written: one that names its place only once resolved ("..",
    // ".", "//") names another place than its text.
    current = fs::path(platform::path_key(path.native()));
    if (current.empty()) current = "/";
    if (!is_plain_path(current.native())) return Error::message(std::string(kFolderMoved));
  }
  const fs::path walked = current;
  std::vector<fs::path> missing;
  platform::EntryInfo found;
  for (;;) {
    auto there = platform::entry_info_at(current);
    if (!there) return fail(kCannotCheckFolder, there.error());
    if (*there) {
      found = **there;
      break;
    }
    missing.push_back(current);
    if (!current.has_relative_path()) return Error::message(std::string(kDriveUnavailable));
    current = current.parent_path();
  }
  if (use == FolderUse::quarantine) own_levels = std::max<std::size_t>(own_levels, 1);
  bool own_link = false;
  if (auto own = refuse_own_links(walked, own_levels, missing, own_link); !own) {
    return fail(own_link ? kFolderUnavailable : kCannotCheckFolder, own.error());
  }
  // The level found lies as many levels above the path as are missing below it; something else than a
  // folder there is named.
  const bool found_own = missing.size() < own_levels;
  if (!platform::is_folder_mode(found.mode) && !platform::is_link_mode(found.mode)) {
    return unavailable(Error::system(ENOTDIR), current, found_own);
  }
  auto canonical = platform::check_no_reparse_ancestors(current);
  if (!canonical) return fail(kFolderUnavailable, canonical.error());
  if (!relaxed && platform::path_key(*canonical) != platform::path_key(current)) {
    return Error::message(std::string(kFolderMoved));
  }
  auto fd = platform::open_held_folder(*canonical);
  if (!fd) return unavailable(fd.error(), *canonical, found_own);
  HeldFolder held{*canonical, std::move(*fd)};
  const mode_t mode = use == FolderUse::original ? 0777 : 0700;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const std::string name = it->filename().native();
    if (name.empty()) return Error::message(std::string(kDriveUnavailable));
    auto child = platform::make_child_folder(held.fd.get(), name, mode);
    // A link or something else than a folder at the name fails its opening; anything else, its making.
    if (!child && (child.error().os_code() == ELOOP || child.error().os_code() == ENOTDIR)) {
      const auto below = static_cast<std::size_t>(std::distance(it, missing.rend()) - 1);
      return unavailable(child.error(), held.path / name, below < own_levels);
    }
    if (!child) return fail(kCannotCreateFolder, child.error());
    held.path /= name;
    held.fd = std::move(*child);
  }
  if (use != FolderUse::original) {
    if (auto safe = check_folder_is_safe(held.fd.get(), held.path); !safe) return safe.error();
  }
  return held;
}

Result<void> check_folder_is_safe(int folder, const fs::path& path) {
  return platform::check_own_entry(folder, path, platform::OwnEntry::folder);
}

Result<std::optional<HeldFolder>> QuarantineRoot::folder(const char* name, bool make) const {
  return data.folder(fs::path(std::string(platform::kQuarantineFolderName)) / name, make);
}

std::optional<std::string> QuarantineRoot::central_name(const fs::path& stored) const {
  if (!stored.has_filename() || platform::path_key(stored.parent_path()) != platform::path_key(path / kCentralFolderName)) {
    return std::nullopt;
  }
  return stored.filename().native();
}

Result<std::optional<platform::EntryInfo>> stored_entry(const QuarantineRoot& root, const std::string& stored) {
  const auto name = root.central_name(fs::path(stored));
  if (!name) return platform::entry_info_at(fs::path(stored));
  auto central = root.folder(kCentralFolderName, false);
  if (!central) return central.error();
  if (!*central) return std::optional<platform::EntryInfo>();
  return platform::entry_info((*central)->fd.get(), *name);
}

Result<void> remove_stored_name(const QuarantineRoot& root, const std::string& stored,
                                const platform::EntryInfo& expected) {
  const fs::path path(stored);
  std::optional<HeldFolder> central;
  UniqueFd folder;
  const auto name = root.central_name(path);
  if (name) {
    auto held = root.folder(kCentralFolderName, false);
    if (!held) return held.error();
    if (!*held) return {};
    folder = std::move((**held).fd);
  } else {
    auto held = platform::open_held_folder(path.parent_path());
    if (!held) return held.error();
    folder = std::move(*held);
  }
  const std::string entry = name ? *name : path.filename().native();
  if (!platform::entry_is(folder.get(), entry, expected.device, expected.inode)) return {};
  if (auto removed = platform::remove_own_file(folder.get(), entry); !removed) return removed;
  return platform::flush_folder_entries(folder.get());
}

Result<QuarantineRoot> quarantine_root(const platform::DataFolder& data) {
  auto held = data.folder(std::string(platform::kQuarantineFolderName), true);
  if (!held) return held.error();
  if (!*held) return Error::message(std::string(kNoDataFolder));
  return QuarantineRoot{(*held)->path, platform::portable_data_folder().has_value(), data};
}

Result<QuarantineRoot> quarantine_root_at(const fs::path& data_folder, bool portable) {
  auto data = platform::DataFolder::hold(data_folder, true);
  if (!data) return data.error();
  if (!*data) return Error::message(std::string(kNoDataFolder));
  auto root = quarantine_root(**data);
  if (root) root->portable = portable;
  return root;
}

Result<QuarantineRoot> quarantine_root(const App& app) {
  // The data folder is judged before anything of the quarantine in it is made or read.
  if (!app.local_data_folder()) return Error::message(std::string(kNoDataFolder));
  auto data = app.data_folder(true);
  if (!data) return data.error();
  if (!*data) return Error::message(std::string(kNoDataFolder));
  return quarantine_root(**data);
}

bool uses_central_store(const QuarantineRoot& root, const fs::path& file) {
  if (root.portable) return false;
  return platform::mount_point_of(root.path.native()) == platform::mount_point_of(file.native());
}

Result<fs::path> quarantine_target(const QuarantineRoot& root, const fs::path& file) {
  if (!file.is_absolute() || !platform::is_fixed_drive_path(file)) {
    return Error::message(std::string(kNeedsFixedDrive) + platform::not_fixed_drive_text(file));
  }
  // A path that names its place only once resolved is no place the quarantine could record.
  if (!is_plain_path(file.native()) || !file.has_relative_path()) return Error::message(std::string(kNoOriginalFolder));
  if (uses_central_store(root, file)) return root.path / kCentralFolderName;
  return file.parent_path() / std::string(platform::kQuarantineFolderName);
}

bool quarantine_record_consistent(const QuarantineRoot& root, const QuarantineRecord& record) {
  // Both paths are taken as written: the keys compared, the place tested and the place a restore opens
  // are then one and the same.
  if (!is_plain_path(record.original) || !is_plain_path(record.stored) || record.original == "/" ||
      (record.restoring_to && !is_plain_path(*record.restoring_to))) {
    return false;
  }
  const fs::path original(record.original);
  if (platform::is_excluded_path(original, platform::protected_roots())) return false;
  const std::string name = stored_file_name(record.id);
  const std::string stored_key = platform::path_key(fs::path(record.stored));
  if (auto target = quarantine_target(root, original)) {
    if (stored_key == platform::path_key(*target / name)) return true;
  }
  // While the disk of a folder quarantine is away, its path falls on another mount (or on none that is
  // a fixed disk), which would expect the file elsewhere: the record still belongs where it lies.
  return in_missing_folder_quarantine(original, stored_key, name);
}

}  // namespace brenza::scan::quarantine
