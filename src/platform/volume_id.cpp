#include "platform/volume_id.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/fd.h"
#include "platform/mounts.h"
#include "platform/text.h"

namespace brenza::platform {

namespace {

constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;
constexpr long kFuseMagic = 0x65735546;
constexpr const char* kByUuid = "/dev/disk/by-uuid";
constexpr const char* kUdevData = "/run/udev/data";

std::mutex uuid_folder_lock;
std::string uuid_folder_for_tests;
std::string udev_folder_for_tests;

std::string uuid_link_folder() {
  std::lock_guard lock(uuid_folder_lock);
  return uuid_folder_for_tests.empty() ? std::string(kByUuid) : uuid_folder_for_tests;
}

std::string udev_data_folder() {
  std::lock_guard lock(uuid_folder_lock);
  return udev_folder_for_tests.empty() ? std::string(kUdevData) : udev_folder_for_tests;
}

// The kernel's new_encode_dev.
std::uint32_t device_encoding(dev_t device) {
  const auto maj = static_cast<std::uint32_t>(major(device)), min = static_cast<std::uint32_t>(minor(device));
  return (min & 0xffu) | (maj << 8) | ((min & ~0xffu) << 12);
}

// What the block device under a mount tells of its file system.
struct Serial {
  std::string text;  // the UUID or serial, as its tools write it
  std::string type;  // libblkid's name of the file system ("ntfs", "exfat"…), empty when not probed
};

// A link name of /dev/disk/by-uuid with udev's "\xNN" escapes decoded.
std::string decode_udev_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex_digit_value(name[i + 2]) >= 0 &&
        hex_digit_value(name[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex_digit_value(name[i + 2]) * 16 + hex_digit_value(name[i + 3])));
      i += 3;
      continue;
    }
    out.push_back(name[i]);
  }
  return out;
}

// The name of the /dev/disk/by-uuid link that leads to the block device `block`: udev keeps these for
// every user, who may not read the device itself.
std::optional<std::string> uuid_link_of(dev_t block) {
  UniqueFd folder(::open(uuid_link_folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return std::nullopt;
  const int listed = ::dup(folder.get());
  if (listed < 0) return std::nullopt;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), ::closedir);
  if (!dir) {
    ::close(listed);
    return std::nullopt;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::fstatat(folder.get(), entry->d_name, &st, 0) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != block) continue;
    return decode_udev_name(name);
  }
  return std::nullopt;
}

// The file system type that udev's probe of the block device `block` found (libblkid's name, its entry's
// "E:ID_FS_TYPE=" line in udev's database, which every user may read: the record that its /dev/disk/by-uuid
// link is made from); empty when udev keeps none.
std::string udev_type_of(dev_t block) {
  const std::string path = udev_data_folder() + "/b" + std::to_string(major(block)) + ":" + std::to_string(minor(block));
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  struct stat st{};
  if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // An entry holds a few dozen short lines.
  std::string text(65536, '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t n = ::read(file.get(), text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  text.resize(size);
  constexpr std::string_view kKey = "E:ID_FS_TYPE=";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(at, end - at);
    if (line.starts_with(kKey)) return std::string(line.substr(kKey.size()));
    at = end + 1;
  }
  return {};
}

// libblkid's probe of the file system on the open block device.
std::optional<Serial> probe_serial(int device_fd) {
  blkid_probe probe = ::blkid_new_probe();
  if (probe == nullptr) return std::nullopt;
  std::optional<Serial> found;
  if (::blkid_probe_set_device(probe, device_fd, 0, 0) == 0 && ::blkid_probe_enable_superblocks(probe, 1) == 0 &&
      ::blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE) == 0 &&
      ::blkid_do_safeprobe(probe) == 0) {
    const char* uuid = nullptr;
    const char* type = nullptr;
    if (::blkid_probe_lookup_value(probe, "UUID", &uuid, nullptr) == 0 && uuid != nullptr && *uuid != '\0') {
      found = Serial{uuid, ""};
      if (::blkid_probe_lookup_value(probe, "TYPE", &type, nullptr) == 0 && type != nullptr) found->type = type;
    }
  }
  ::blkid_free_probe(probe);
  return found;
}

// The serial of the file system on `device` (st_dev of its files), from its mount's block device: the
// device itself for a file system of the kernel or a FUSE one on a block device (fuseblk), else the block
// device that the mount names as its source.
std::optional<Serial> serial_of(dev_t device, const std::vector<MountEntry>& table) {
  const MountEntry* mount = nullptr;
  for (const auto& m : table) {
    if (m.major == major(device) && m.minor == minor(device)) {
      mount = &m;
      break;
    }
  }
  // Only a block device is opened (opening another device can act on it), and only root and the disk
  // group may read a disk: another user learns its serial from the link named by it, and its type from
  // udev's entry for it. Both are what libblkid reads on the disk (udev probes it with libblkid), so the
  // facts of a disk are the same for root and for any user; where udev keeps nothing, the type is unknown.
  std::optional<dev_t> block;
  if (major(device) != 0) block = device;
  struct stat st{};
  if (mount != nullptr && mount->source.starts_with("/dev/") && ::stat(mount->source.c_str(), &st) == 0 &&
      S_ISBLK(st.st_mode) && (!block || st.st_rdev == *block)) {
    block = st.st_rdev;
    UniqueFd source(::open(mount->source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (source.valid() && ::fstat(source.get(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == *block) {
      if (auto probed = probe_serial(source.get())) return probed;
    }
  }
  if (!block) return std::nullopt;
  if (auto link = uuid_link_of(*block)) return Serial{*link, udev_type_of(*block)};
  return std::nullopt;
}

// The facts of the file system on `device`, from its statfs (none when it could not be read) and, where
// its fsid says nothing of its own, from the mount table's block device.
VolumeFacts facts_from_statfs(const struct statfs* sf, dev_t device, const std::vector<MountEntry>* table) {
  VolumeFacts facts;
  facts.number = device_encoding(device);
  facts.earlier_number = facts.number;
  if (sf == nullptr) {
    facts.device_numbered_before = true;
    return facts;
  }
  const auto low = static_cast<std::uint32_t>(sf->f_fsid.__val[0]);
  const auto high = static_cast<std::uint32_t>(sf->f_fsid.__val[1]);
  const long type = static_cast<long>(sf->f_type);
  facts.indexes_kept = type != kMsdosMagic && type != kExfatMagic && type != kFuseMagic;
  if ((low ^ high) != 0) facts.earlier_number = low ^ high;
  if ((low ^ high) != 0 && !fsid_made_from_device(low, high, device)) {
    facts.number = low ^ high;
    return facts;
  }
  facts.device_numbered_before = true;
  if (table == nullptr) return facts;
  if (auto serial = serial_of(device, *table)) {
    if (auto folded = fold_volume_serial(serial->text)) facts.number = *folded;
    // ntfs-3g keeps each file's MFT record number as its index.
    if (type == kFuseMagic && serial->type == "ntfs") facts.indexes_kept = true;
  }
  return facts;
}

// The facts learnt per device, forgotten whenever the mount table changes (a device number may then
// name another file system).
class FactsCache {
 public:
  VolumeFacts of(int fd, dev_t device) {
    struct statfs sf{};
    const bool read = ::fstatfs(fd, &sf) == 0;
    if (read) {
      const auto low = static_cast<std::uint32_t>(sf.f_fsid.__val[0]);
      const auto high = static_cast<std::uint32_t>(sf.f_fsid.__val[1]);
      // The file system's own number needs no look at the mounts.
      if ((low ^ high) != 0 && !fsid_made_from_device(low, high, device)) return facts_from_statfs(&sf, device, nullptr);
    }
    const auto table = current_mounts();
    std::lock_guard lock(mutex_);
    if (table != table_) {
      table_ = table;
      known_.clear();
    }
    if (auto it = known_.find(device); it != known_.end()) return it->second;
    const VolumeFacts facts = facts_from_statfs(read ? &sf : nullptr, device, table.get());
    known_.emplace(device, facts);
    return facts;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const std::vector<MountEntry>> table_;
  std::map<dev_t, VolumeFacts> known_;
};

FactsCache& facts_cache() {
  static FactsCache cache;
  return cache;
}

}  // namespace

bool fsid_made_from_device(std::uint32_t low, std::uint32_t high, dev_t device) {
  const std::uint32_t encoded = device_encoding(device);
  return (low == encoded && high == 0) || (low == 0 && high == encoded);
}

std::optional<std::uint32_t> fold_volume_serial(std::string_view serial) {
  std::uint32_t folded = 0;
  std::size_t digits = 0;
  bool plain = true;
  for (auto it = serial.rbegin(); it != serial.rend(); ++it) {
    const char c = *it;
    if (c == '-') continue;
    const int value = hex_digit_value(c);
    if (value < 0) {
      plain = false;
      break;
    }
    folded ^= static_cast<std::uint32_t>(value) << (4 * (digits % 8));
    ++digits;
  }
  if (plain) return digits == 0 ? std::nullopt : std::optional<std::uint32_t>(folded);
  std::uint32_t hash = 2166136261u;
  for (const char c : serial) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

VolumeFacts volume_facts(int fd, dev_t device) { return facts_cache().of(fd, device); }

std::uint32_t volume_number(int fd, dev_t device) { return volume_facts(fd, device).number; }

VolumeFacts VolumeNumbers::facts(int fd, dev_t device) {
  for (const auto& k : known_) {
    if (k.device == device) return k.facts;
  }
  const VolumeFacts facts = volume_facts(fd, device);
  known_.push_back({device, facts});
  return facts;
}

namespace testing {
void set_uuid_link_folder(const std::string& folder) {
  std::lock_guard lock(uuid_folder_lock);
  uuid_folder_for_tests = folder;
}
void set_udev_data_folder(const std::string& folder) {
  std::lock_guard lock(uuid_folder_lock);
  udev_folder_for_tests = folder;
}
}  // namespace testing

bool is_path_prefix(const fs::path& prefix, const fs::path& path) {
  auto p = prefix.begin(), q = path.begin();
  for (; p != prefix.end(); ++p) {
    if (p->empty()) continue;  // a trailing separator
    while (q != path.end() && q->empty()) ++q;
    if (q == path.end() || *p != *q) return false;
    ++q;
  }
  return true;
}

}  // namespace brenza::platform
