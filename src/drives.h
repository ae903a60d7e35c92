// The drive list and the check of dropped folders: two small commands that help the main page choose
// what to analyse.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "command.h"
#include "platform/mounts.h"
#include "platform/result.h"

namespace brenza::drives {

// One row of the drive list.
struct DriveEntry {
  std::string root;  // the mount point, in display form
  std::string kind;  // Spanish label of the kind of device
  std::optional<std::uint64_t> totalBytes;
  std::optional<std::uint64_t> freeBytes;  // free bytes of the whole volume; absent whenever totalBytes is
};

OrderedJson serialize_drive_entry(const DriveEntry& entry);

// "Disco local", "Extraíble", "Red"…
std::string_view kind_label(platform::DeviceKind kind);

// Asks the size of a mounted volume; absent when the query fails.
using SpaceQuery = std::function<std::optional<platform::VolumeSpace>(const std::string& mount_point)>;

// The rows for a mount table: one per drive mount, sizes asked only of local and RAM disks.
std::vector<DriveEntry> drive_entries(const std::vector<platform::MountEntry>& table,
                                      const platform::DeviceLookup& lookup, const SpaceQuery& space_of);

// The drives of this computer, from the mount table at `mountinfo`. Fails only when the table cannot be read.
Result<std::vector<DriveEntry>> enumerate_drives(const char* mountinfo = platform::kMountInfoPath);
Reply list_drives_job(const char* mountinfo = platform::kMountInfoPath);

// The paths, in the order given and unchanged, that are absolute and name an existing directory when
// links are followed.
std::vector<std::string> keep_checked_folders(const std::vector<std::string>& paths);
Reply check_folders_job(const std::vector<std::string>& paths);

Reply list_drives_command(App& app, const CommandCall& call, const Args& args);
Reply check_folders_command(App& app, const CommandCall& call, const Args& args);

}  // namespace brenza::drives
