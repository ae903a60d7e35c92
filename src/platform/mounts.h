// The mount table: what is mounted where, which mounts stand for the computer's drives, and what kind of
// device each one lives on (local disk, removable, network, optical, RAM).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/result.h"

namespace brenza::platform {

namespace fs = std::filesystem;

inline constexpr const char* kMountInfoPath = "/proc/self/mountinfo";

// The system's own folders: nobody analyses or frees space there. They are the protected places, and
// mounts inside them are no drives of the user's.
inline constexpr std::string_view kSystemFolders[] = {"/bin",  "/boot", "/dev",  "/etc",    "/lib", "/lib32",
                                                      "/lib64", "/libx32", "/opt", "/proc", "/run", "/sbin",
                                                      "/snap", "/srv",  "/sys",  "/usr",    "/var"};
// The user's own places inside them: removable and second disks (/run/media, where udisks2 mounts them on
// many distributions) and the home folders of image-based systems (/var/home).
inline constexpr std::string_view kUserPlacesInSystemFolders[] = {"/run/media", "/var/home"};

// Whether a path (raw bytes) lies in one of the system's own folders and not in one of the user's places
// inside them.
bool is_in_system_folder(std::string_view path);

// One line of /proc/self/mountinfo, with the kernel's octal escapes (\040 for a space…) decoded.
struct MountEntry {
  std::uint64_t mount_id = 0;
  std::uint64_t parent_id = 0;
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;         // the part of the file system shown at the mount point ("/" for all of it)
  std::string mount_point;  // where it is shown
  std::string fs_type;      // "ext4", "nfs4", "fuse.sshfs"…
  std::string source;       // "/dev/sda1", "server:/export"…
};

// Parses the text of a mountinfo file. Lines that do not have the mountinfo form are passed over.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// Reads and parses the mount table of this process.
Result<std::vector<MountEntry>> read_mount_table(const char* path = kMountInfoPath);

// The mount table of this process as last read; it is read again once the kernel reports a mount or
// unmount, so calling this often is cheap. Never null; empty when the table cannot be read.
std::shared_ptr<const std::vector<MountEntry>> current_mounts();

// Kernel and control file systems that hold no user files (proc, sysfs, cgroup…).
bool is_pseudo_file_system(std::string_view type);

// File systems served by another computer: their queries may wait on the network.
bool is_network_file_system(std::string_view type);

// The mount table for a long walk: taken once, and taken again only when the kernel reports a change of
// it, which is asked at most once a second, so the folders of a walk cost no system call each.
class WalkMounts {
 public:
  // The table as last taken.
  const std::vector<MountEntry>& table();
  // Whether the mount that shows at `path` (a canonical path, compared as text) is a pseudo file system.
  bool is_pseudo_mount_point(const std::string& path);

 private:
  void refresh();
  std::shared_ptr<const std::vector<MountEntry>> table_;
  std::unordered_set<std::string> pseudo_points_;
  std::chrono::steady_clock::time_point checked_{};
};

enum class DeviceKind {
  Removable,  // a removable disk, a USB disk, an SD card
  Fixed,      // a local disk that stays in the computer
  Network,
  Optical,
  Ram,
  Other,      // unknown device, or a file system whose backing store cannot be told
};

// What sysfs tells about a block device: the name of its whole disk and whether it can be taken away.
struct BlockDevice {
  std::string disk;  // "sda", "nvme0n1", "sr0", "dm-0"…
  bool removable = false;
};

// Reads /sys/dev/block/M:m below `sys_root`. A partition is judged by its whole disk; a device-mapper or
// RAID device is removable when one of the devices under it is. Absent when sysfs has no such device.
std::optional<BlockDevice> read_block_device(const fs::path& sys_root, unsigned major, unsigned minor);

// The system facts that classification needs, replaceable so that sample tables can be classified.
struct DeviceLookup {
  std::function<std::optional<BlockDevice>(unsigned major, unsigned minor)> block_device;
  // The device number of a device node named as a mount source ("/dev/sda2"), when it is a block device.
  std::function<std::optional<dev_t>(const std::string& source)> device_of_source;

  // Reads /sys and /dev of this computer.
  static DeviceLookup system();
};

// The kind of device a mount lives on. Never touches the mounted file system itself.
DeviceKind classify_mount(const MountEntry& mount, const DeviceLookup& lookup);

// The mounts that stand for the computer's drives, sorted by mount point: a mount hidden by a later
// mount on the same folder, pseudo file systems, mounts inside the system's own folders (/boot, /dev,
// /run, /usr, /var…) and read-only squashfs images other than "/" are left out, and a place that another
// listed mount already shows (the same file system mounted twice, a bind mount of one of its folders)
// is listed once.
std::vector<MountEntry> drive_mounts(const std::vector<MountEntry>& table);

// Size and free space of a mounted volume. Free space counts every free block, not only those the
// calling user may fill. Never call it on a network mount.
struct VolumeSpace {
  std::uint64_t total = 0;
  std::uint64_t free = 0;
};
Result<VolumeSpace> volume_space(const std::string& mount_point);

// Whether `path` is `folder` or lies below it (raw bytes, "/" separators).
bool is_within(std::string_view path, std::string_view folder);

// The mount that shows `path`: the longest mount point that covers it, the later of equal ones (which hides
// the earlier). Pseudo file systems count only when `with_pseudo`. Nothing when no mount covers it. This
// is a path's drive: two paths with the same covering mount point are on one file system, so a rename
// between them never crosses file systems. Use `current_mounts()` for the table.
const MountEntry* covering_mount(const std::vector<MountEntry>& table, std::string_view path, bool with_pseudo = true);

// The mount point of `covering_mount` in this process's current table ("/" when it cannot tell): what a
// path's drive letter is on Windows (the quarantine's central store, the trash of a mount).
fs::path mount_point_of(std::string_view path);

// Whether a path lies on a local disk that stays in the computer: not network or FUSE, not tmpfs or
// ramfs, not removable or optical. It is judged by the mount that covers the path (`covering_mount`), which
// also serves the files of btrfs subvolumes, whose device numbers the mount table does not show; answers
// are cached per device until the mount table changes. Give a canonical path: a relative one is never on a
// fixed disk. Whether a result file may be offered for removal, and where quarantine may go, rest on it.
bool is_fixed_drive_path(const fs::path& path);
// Why `path` is not on a fixed local disk, naming its disk (the covering mount's folder) and, where there is
// one, what mends it (a FAT disk mounted through fusefat: the system's own vfat driver), after a space, to
// follow a refusal: " «/media/usb» es un disco extraíble, que puede desconectarse en cualquier momento.".
// Empty for a path on a fixed disk, a relative one or one no mount shows.
std::string not_fixed_drive_text(const fs::path& path);

}  // namespace brenza::platform
