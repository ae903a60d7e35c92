// Where a file lives: the volume number of its file system, the mount point that holds a path, and the
// fixed-local-drive test of a path.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace brenza::platform {

namespace fs = std::filesystem;

// The 32-bit volume number of the file system holding the open descriptor: statfs's f_fsid folded (high
// word XOR low word), stable across reboots; when that is 0, the kernel's 32-bit encoding of `device`.
std::uint32_t volume_number(int fd, dev_t device);

// True when `prefix` equals `path` or is one of its ancestors, comparing component by component.
bool is_path_prefix(const fs::path& prefix, const fs::path& path);

// The mount point that is the longest component-wise prefix of `path` ("/" when none is known).
fs::path mount_point_of(const fs::path& path);

// True for an absolute path on a local block device that is not removable (not network or FUSE, not
// tmpfs or ramfs). Anything else, a relative path included, is false.
bool is_fixed_drive_path(const fs::path& path);

}  // namespace brenza::platform
