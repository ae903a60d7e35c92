// Where a file lives: the volume number of its file system, and whether one path lies within another.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenza::platform {

namespace fs = std::filesystem;

// What the program knows of the file system holding a file.
struct VolumeFacts {
  // The 32-bit volume number that records hold: statfs's f_fsid folded (high word XOR low word) where the
  // file system makes it from its own UUID (ext4, btrfs); where f_fsid is 0 or made from the device number
  // (FUSE disks, XFS, FAT, exFAT), the serial or UUID of the mount's block device as libblkid reads it or
  // /dev/disk/by-uuid names it, folded to 32 bits (`fold_volume_serial`); the kernel's 32-bit encoding of
  // the device number only when nothing else is known. It stays the same when the disk comes back on
  // another device.
  std::uint32_t number = 0;
  // Whether the program numbered this file system by its device before it read serials: records written
  // then hold the device number of the mount they were made on, which another mount of the same disk need
  // not have. Their number then says nothing either way.
  bool device_numbered_before = false;
  // The number the program gave this mount then: the folded f_fsid, else the device's encoding.
  std::uint32_t earlier_number = 0;
  // Whether the file system keeps a file's index across mounts. FAT and exFAT (in the kernel or through
  // FUSE, and any FUSE disk not known to be NTFS) number their files anew at each mount: there an index
  // proves a file only within one mount. A FUSE disk is known to be NTFS by the type libblkid finds on its
  // block device: root probes the device, another user reads udev's entry for it.
  bool indexes_kept = true;
};

// The facts of the file system holding the open descriptor `fd`, whose file lies on `device` (st_dev).
// Learnt once per device until the mount table changes.
VolumeFacts volume_facts(int fd, dev_t device);

// `volume_facts(fd, device).number`.
std::uint32_t volume_number(int fd, dev_t device);

// A file system's serial as its tools write it ("7BEF-786D", "273742900C88D796", a UUID) folded to 32 bits:
// its hexadecimal digits read as one number, whose 32-bit words, counted from the lowest, are XORed
// together ("7BEF-786D" is 0x7BEF786D). A text with other characters than hexadecimal digits and '-'
// is folded by FNV-1a instead. Nothing for an empty text or one without a digit.
std::optional<std::uint32_t> fold_volume_serial(std::string_view serial);

// Whether statfs's f_fsid (`low`, `high`) is the kernel's encoding of `device` rather than a number of the
// file system's own (XFS, FAT and exFAT in the kernel make it so).
bool fsid_made_from_device(std::uint32_t low, std::uint32_t high, dev_t device);

// Volume facts learnt once per device: one statfs per device instead of one per file. Keep one for one
// task (a scan): a device number may name another file system once its own is unmounted.
class VolumeNumbers {
 public:
  std::uint32_t of(int fd, dev_t device) { return facts(fd, device).number; }
  VolumeFacts facts(int fd, dev_t device);

 private:
  struct Known {
    dev_t device;
    VolumeFacts facts;
  };
  std::vector<Known> known_;
};

namespace testing {
// Where the links named by UUID are looked for instead of /dev/disk/by-uuid (the tests' own folder); empty
// for that folder again. Volume facts learnt before stay learnt.
void set_uuid_link_folder(const std::string& folder);
// Where udev's database entries of block devices ("b<major>:<minor>") are looked for instead of
// /run/udev/data; empty for that folder again. Volume facts learnt before stay learnt.
void set_udev_data_folder(const std::string& folder);
}  // namespace testing

// True when `prefix` equals `path` or is one of its ancestors, comparing component by component.
bool is_path_prefix(const fs::path& prefix, const fs::path& path);

}  // namespace brenza::platform
