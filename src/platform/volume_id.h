// Where a file lives: the volume number of its file system, and whether one path lies within another.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace brenza::platform {

namespace fs = std::filesystem;

// The 32-bit volume number of the file system holding the open descriptor: statfs's f_fsid folded (high
// word XOR low word), stable across reboots; when that is 0, the kernel's 32-bit encoding of `device`.
std::uint32_t volume_number(int fd, dev_t device);

// Volume numbers learnt once per device: one statfs per device instead of one per file. Keep one for one
// task (a scan): a device number may name another file system once its own is unmounted.
class VolumeNumbers {
 public:
  std::uint32_t of(int fd, dev_t device);

 private:
  struct Known {
    dev_t device;
    std::uint32_t volume;
  };
  std::vector<Known> known_;
};

// True when `prefix` equals `path` or is one of its ancestors, comparing component by component.
bool is_path_prefix(const fs::path& prefix, const fs::path& path);

}  // namespace brenza::platform
