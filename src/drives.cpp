/*
 * Builds the drive list and filters dropped folder paths for the main page's two commands.
 * enumerate_drives reads the mount table, and drive_entries turns each mount that
 * platform::drive_mounts keeps into a labelled row, asking sizes only of fixed and RAM disks.
 * list_drives_job serializes the rows to a JSON array. keep_checked_folders keeps absolute paths
 * that resolve to directories, and check_folders_job returns them as JSON, while the command
 * functions bind these jobs to the dispatcher signature.
 */
#include "drives.h"

#include "platform/attributes.h"
#include "platform/text.h"

namespace brenza::drives {

OrderedJson serialize_drive_entry(const DriveEntry& entry) {
  OrderedJson out;
  out["root"] = entry.root;
  out["kind"] = entry.kind;
  // An absent size is written as JSON null rather than left out, so every row carries all four
  // keys.
  out["totalBytes"] = entry.totalBytes ? OrderedJson(*entry.totalBytes) : OrderedJson(nullptr);
  out["freeBytes"] = entry.freeBytes ? OrderedJson(*entry.freeBytes) : OrderedJson(nullptr);
  return out;
}

std::string_view kind_label(platform::DeviceKind kind) {
  switch (kind) {
    case platform::DeviceKind::Removable: return "Extraíble";
    case platform::DeviceKind::Fixed: return "Disco local";
    case platform::DeviceKind::Network: return "Red";
    case platform::DeviceKind::Optical: return "Unidad óptica";
    case platform::DeviceKind::Ram: return "Disco RAM";
    // Other falls through to the generic "Unidad", as would any kind not listed in the switch.
    case platform::DeviceKind::Other: break;
  }
  return "Unidad";
}

std::vector<DriveEntry> drive_entries(const std::vector<platform::MountEntry>& table,
                                      const platform::DeviceLookup& lookup, const SpaceQuery& space_of) {
  std::vector<DriveEntry> rows;
  for (const auto& mount : platform::drive_mounts(table)) {
    const platform::DeviceKind kind = platform::classify_mount(mount, lookup);
    // Sizes start absent and are filled only by a successful query below.
    DriveEntry row{platform::utf8_lossy(mount.mount_point), std::string(kind_label(kind)), std::nullopt, std::nullopt};
    // Only local and RAM disks are asked: removable, optical and network drives are never woken or waited for.
    if (kind == platform::DeviceKind::Fixed || kind == platform::DeviceKind::Ram) {
      // A failed query leaves both sizes null, which keeps the rule that free is absent whenever
      // total is.
      if (auto sizes = space_of(mount.mount_point)) {
        row.totalBytes = sizes->total;
        row.freeBytes = sizes->free;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<DriveEntry>> enumerate_drives(const char* mountinfo) {
  auto table = platform::read_mount_table(mountinfo);
  if (!table) return table.error();
  // Adapts the result of platform::volume_space to the optional that SpaceQuery expects; its error
  // is dropped, so a failed size query never fails the list.
  auto space = [](const std::string& mount_point) -> std::optional<platform::VolumeSpace> {
    auto sizes = platform::volume_space(mount_point);
    if (!sizes) return std::nullopt;
    return *sizes;
  };
  return drive_entries(*table, platform::DeviceLookup::system(), space);
}

Reply list_drives_job(const char* mountinfo) {
  auto drives = enumerate_drives(mountinfo);
  // The only failure here is an unreadable mount table; its display text becomes the rejection.
  if (!drives) return Reply::reject(drives.error().display());
  OrderedJson rows = OrderedJson::array();
  for (const auto& drive : *drives) rows.push_back(serialize_drive_entry(drive));
  return Reply::json(rows);
}

std::vector<std::string> keep_checked_folders(const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const auto& path : paths) {
    // Empty and relative paths are dropped without touching the file system; for ["", "docs",
    // "/home"] only "/home" can be kept.
    if (path.empty() || path[0] != '/') continue;
    // Links are followed: a link to a folder counts as the folder; any failure counts as "not a folder".
    if (platform::is_folder_following_links(path)) kept.push_back(path);
  }
  return kept;
}

Reply check_folders_job(const std::vector<std::string>& paths) {
  OrderedJson kept = OrderedJson::array();
  for (auto& path : keep_checked_folders(paths)) kept.push_back(std::move(path));
  return Reply::json(kept);
}

Reply list_drives_command(App&, const CommandCall&, const Args&) { return list_drives_job(); }

Reply check_folders_command(App&, const CommandCall&, const Args& args) {
  // args.texts decodes "paths"; anything thrown there is turned into a rejection by the
  // dispatcher's guard.
  return check_folders_job(args.texts("paths"));
}

}  // namespace brenza::drives
