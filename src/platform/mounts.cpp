#include "platform/mounts.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

#include "platform/fd.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace brenza::platform {

namespace {

constexpr std::string_view kPseudoFileSystems[] = {
    "proc",   "sysfs",  "devtmpfs", "devpts",   "cgroup", "cgroup2", "debugfs",   "tracefs",     "securityfs",
    "bpf",    "pstore", "efivarfs", "configfs", "autofs", "mqueue",  "hugetlbfs", "binfmt_misc", "fusectl",
};

constexpr std::string_view kNetworkFileSystems[] = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "afs", "ceph", "glusterfs", "lustre", "ncpfs", "coda", "davfs", "sshfs",
};

// FUSE file systems (type "fuse.<name>") that reach another computer.
constexpr std::string_view kNetworkFuse[] = {
    "sshfs",   "rclone", "s3fs",     "gvfsd-fuse", "davfs",    "curlftpfs", "glusterfs", "ceph-fuse",
    "ceph",    "gcsfuse", "goofys",  "s3ql",       "juicefs",  "smbnetfs",  "afpfs",     "wdfs",
    "httpfs2", "cloudfuse", "onedriver", "google-drive-ocamlfuse", "blobfuse", "blobfuse2",
};

// Local file systems that have no block device of their own in the mount table but keep their files on
// the computer's disks.
constexpr std::string_view kLocalWithoutDevice[] = {"overlay", "zfs"};

bool contains(std::span<const std::string_view> list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The kernel writes a space, tab, newline and backslash in a path as \ooo.
std::string decode_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      if (value <= 0xff) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

template <class T>
bool parse_number(std::string_view text, T& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

std::optional<MountEntry> parse_line(std::string_view line) {
  auto fields = split_spaces(line);
  // id parent major:minor root mount-point options [optional fields…] - type source super-options
  if (fields.size() < 9) return std::nullopt;
  MountEntry m;
  if (!parse_number(fields[0], m.mount_id) || !parse_number(fields[1], m.parent_id)) return std::nullopt;
  std::string_view dev = fields[2];
  auto colon = dev.find(':');
  if (colon == std::string_view::npos || !parse_number(dev.substr(0, colon), m.major) ||
      !parse_number(dev.substr(colon + 1), m.minor)) {
    return std::nullopt;
  }
  std::size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  if (dash + 2 >= fields.size()) return std::nullopt;
  m.root = decode_field(fields[3]);
  m.mount_point = decode_field(fields[4]);
  m.fs_type = decode_field(fields[dash + 1]);
  m.source = decode_field(fields[dash + 2]);
  if (m.root.empty() || m.mount_point.empty() || m.mount_point[0] != '/') return std::nullopt;
  return m;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// `path` is `folder` or lies inside it (both absolute, without a trailing slash except "/").

std::optional<std::string> read_small_text(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  auto bytes = read_up_to(fd.get(), 4096);
  if (!bytes) return std::nullopt;
  std::string text = std::move(*bytes);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A device directory under /sys/devices that hangs below a USB bus ("…/usb2/2-1/…").
bool below_usb(const fs::path& device_dir) {
  for (const auto& part : device_dir) {
    std::string name = part.string();
    if (name.size() > 3 && starts_with(name, "usb") && name[3] >= '0' && name[3] <= '9') return true;
  }
  return false;
}

// `dir` is a block device's directory in /sys/devices (a whole disk or a partition).
std::optional<BlockDevice> block_device_at(const fs::path& dir, int depth) {
  std::error_code ec;
  fs::path disk = fs::exists(dir / "partition", ec) ? dir.parent_path() : dir;
  if (!fs::is_directory(disk, ec)) return std::nullopt;
  BlockDevice device;
  device.disk = disk.filename().string();
  device.removable = read_small_text(disk / "removable") == "1" || below_usb(disk);
  // SD cards sit on an MMC host that calls them "SD"; built-in eMMC storage says "MMC".
  if (starts_with(device.disk, "mmcblk") && read_small_text(disk / "device" / "type") == "SD") {
    device.removable = true;
  }
  // Device-mapper and RAID devices (encrypted volumes, LVM) take the removability of what they stack on.
  if (!device.removable && depth < 8) {
    for (auto it = fs::directory_iterator(disk / "slaves", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      fs::path below = fs::canonical(it->path(), ec);
      if (ec) {
        ec.clear();
        continue;
      }
      auto lower = block_device_at(below, depth + 1);
      if (lower && lower->removable) {
        device.removable = true;
        break;
      }
    }
  }
  return device;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace

bool is_within(std::string_view path, std::string_view folder) {
  if (folder == "/") return true;
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (auto entry = parse_line(text.substr(start, end - start))) entries.push_back(std::move(*entry));
    start = end + 1;
  }
  return entries;
}

Result<std::vector<MountEntry>> read_mount_table(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Error::from_errno();
  auto text = read_up_to(fd.get(), std::numeric_limits<std::uint64_t>::max());
  if (!text) return text.error();
  return parse_mountinfo(*text);
}

bool is_pseudo_file_system(std::string_view type) { return contains(kPseudoFileSystems, type); }

bool is_network_file_system(std::string_view type) {
  if (contains(kNetworkFileSystems, type)) return true;
  return starts_with(type, "fuse.") && contains(kNetworkFuse, type.substr(5));
}

std::optional<BlockDevice> read_block_device(const fs::path& sys_root, unsigned major, unsigned minor) {
  std::error_code ec;
  fs::path dir = fs::canonical(sys_root / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)), ec);
  if (ec) return std::nullopt;
  return block_device_at(dir, 0);
}

DeviceLookup DeviceLookup::system() {
  DeviceLookup lookup;
  lookup.block_device = [](unsigned major, unsigned minor) { return read_block_device("/sys", major, minor); };
  lookup.device_of_source = [](const std::string& source) -> std::optional<dev_t> {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    return st.st_rdev;
  };
  return lookup;
}

DeviceKind classify_mount(const MountEntry& mount, const DeviceLookup& lookup) {
  const std::string_view type = mount.fs_type;
  if (is_network_file_system(type)) return DeviceKind::Network;
  if (type == "tmpfs" || type == "ramfs") return DeviceKind::Ram;
  const bool image = type == "iso9660" || type == "udf";

  // The block device: the mount's own device number, or for file systems that show an anonymous number
  // (btrfs, FUSE on a block device) the device node named as the source.
  std::optional<std::pair<unsigned, unsigned>> device;
  if (mount.major != 0) {
    device.emplace(mount.major, mount.minor);
  } else if (starts_with(mount.source, "/dev/") && lookup.device_of_source) {
    if (auto rdev = lookup.device_of_source(mount.source)) device.emplace(::major(*rdev), ::minor(*rdev));
  }
  if (!device) {
    if (contains(kLocalWithoutDevice, type)) return DeviceKind::Fixed;
    return image ? DeviceKind::Optical : DeviceKind::Other;
  }
  auto block = lookup.block_device ? lookup.block_device(device->first, device->second) : std::nullopt;
  if (!block) return DeviceKind::Other;
  if (starts_with(block->disk, "sr")) return DeviceKind::Optical;
  if (block->removable) return DeviceKind::Removable;
  if (starts_with(block->disk, "ram") || starts_with(block->disk, "zram")) return DeviceKind::Ram;
  // A disc image mounted from a file shows as an optical drive.
  if (image) return DeviceKind::Optical;
  return DeviceKind::Fixed;
}

bool is_in_system_folder(std::string_view path) {
  auto within = [&](std::string_view folder) { return is_within(path, folder); };
  return std::any_of(std::begin(kSystemFolders), std::end(kSystemFolders), within) &&
         std::none_of(std::begin(kUserPlacesInSystemFolders), std::end(kUserPlacesInSystemFolders), within);
}

std::vector<MountEntry> drive_mounts(const std::vector<MountEntry>& table) {
  // A later mount on the same folder hides an earlier one.
  std::unordered_map<std::string_view, std::size_t> last_on_folder;
  for (std::size_t i = 0; i < table.size(); ++i) last_on_folder[table[i].mount_point] = i;
  std::vector<const MountEntry*> visible;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const MountEntry& m = table[i];
    const bool hidden = last_on_folder[m.mount_point] != i;
    // A root that is no folder: a namespace file ("net:[4026531840]") mounted on a file.
    if (hidden || is_pseudo_file_system(m.fs_type) || m.root[0] != '/') continue;
    if (is_in_system_folder(m.mount_point)) continue;
    if ((m.fs_type == "squashfs" || m.fs_type == "fuse.squashfuse") && m.mount_point != "/") continue;
    visible.push_back(&m);
  }

  // The same file system, or one of its folders, shown in several places: keep the mount on "/", else the
  // mount that shows the widest part of it (the whole file system before a bind mount of one of its
  // folders), then the shortest mount point, then the earlier one.
  auto preferred = [&](std::size_t keep, std::size_t drop) {
    const MountEntry& k = *visible[keep];
    const MountEntry& d = *visible[drop];
    if (d.mount_point == "/" || k.major != d.major || k.minor != d.minor || !is_within(d.root, k.root)) return false;
    if (k.mount_point == "/" || k.root != d.root) return true;
    if (k.mount_point.size() != d.mount_point.size()) return k.mount_point.size() < d.mount_point.size();
    return keep < drop;
  };
  std::vector<MountEntry> drives;
  for (std::size_t i = 0; i < visible.size(); ++i) {
    bool shown_elsewhere = false;
    for (std::size_t j = 0; j < visible.size() && !shown_elsewhere; ++j) shown_elsewhere = j != i && preferred(j, i);
    if (!shown_elsewhere) drives.push_back(*visible[i]);
  }
  std::stable_sort(drives.begin(), drives.end(),
                   [](const MountEntry& a, const MountEntry& b) { return a.mount_point < b.mount_point; });
  return drives;
}

Result<VolumeSpace> volume_space(const std::string& mount_point) {
  struct statvfs st {};
  if (::statvfs(mount_point.c_str(), &st) != 0) return Error::from_errno();
  return VolumeSpace{saturating_mul(st.f_blocks, st.f_frsize), saturating_mul(st.f_bfree, st.f_frsize)};
}

namespace {

// The mount table as last read, with the kinds already worked out, kept until the kernel reports a change
// of the mount table (a mountinfo descriptor polls as "priority data" after every mount or unmount).
class MountCache {
 public:
  std::shared_ptr<const std::vector<MountEntry>> table() {
    std::lock_guard lock(mutex_);
    refresh();
    return table_;
  }

  std::optional<DeviceKind> kind_of_path(std::string_view path) {
    std::lock_guard lock(mutex_);
    refresh();
    const MountEntry* best = covering_mount(*table_, path);
    if (best == nullptr) return std::nullopt;
    return kind_of_entry(*best);
  }

  // The mount that shows `path`, with its kind.
  std::optional<std::pair<MountEntry, std::optional<DeviceKind>>> mount_of_path(std::string_view path) {
    std::lock_guard lock(mutex_);
    refresh();
    const MountEntry* best = covering_mount(*table_, path);
    if (best == nullptr) return std::nullopt;
    return std::make_pair(*best, kind_of_entry(*best));
  }

 private:
  std::optional<DeviceKind> kind_of_entry(const MountEntry& m) {
    if (is_pseudo_file_system(m.fs_type)) return std::nullopt;
    const dev_t device = ::makedev(m.major, m.minor);
    if (auto it = device_kinds_.find(device); it != device_kinds_.end()) return it->second;
    DeviceKind kind = classify_mount(m, lookup_);
    device_kinds_.emplace(device, kind);
    return kind;
  }

  void refresh() {
    bool changed = !watch_.valid();
    if (changed) {
      watch_.reset(::open(kMountInfoPath, O_RDONLY | O_CLOEXEC));
    } else {
      pollfd p{watch_.get(), POLLPRI, 0};
      changed = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)) != 0;
    }
    if (!changed) return;
    device_kinds_.clear();
    auto table = read_mount_table();
    table_ = std::make_shared<const std::vector<MountEntry>>(table ? std::move(*table) : std::vector<MountEntry>{});
    if (!table) watch_.reset();  // read again on the next call
  }

  std::mutex mutex_;
  UniqueFd watch_;
  std::shared_ptr<const std::vector<MountEntry>> table_ = std::make_shared<const std::vector<MountEntry>>();
  std::unordered_map<dev_t, DeviceKind> device_kinds_;
  DeviceLookup lookup_ = DeviceLookup::system();
};

MountCache& mount_cache() {
  static MountCache cache;
  return cache;
}

}  // namespace

fs::path mount_point_of(std::string_view path) {
  const auto table = current_mounts();
  const MountEntry* mount = covering_mount(*table, path);
  return mount != nullptr ? fs::path(mount->mount_point) : fs::path("/");
}

const MountEntry* covering_mount(const std::vector<MountEntry>& table, std::string_view path, bool with_pseudo) {
  const MountEntry* best = nullptr;
  for (const auto& m : table) {
    if (!with_pseudo && is_pseudo_file_system(m.fs_type)) continue;
    // A later mount on the same folder covers an earlier one, hence ">=".
    if (is_within(path, m.mount_point) && (best == nullptr || m.mount_point.size() >= best->mount_point.size())) {
      best = &m;
    }
  }
  return best;
}

std::shared_ptr<const std::vector<MountEntry>> current_mounts() { return mount_cache().table(); }

const std::vector<MountEntry>& WalkMounts::table() {
  refresh();
  return *table_;
}

bool WalkMounts::is_pseudo_mount_point(const std::string& path) {
  refresh();
  return pseudo_points_.count(path) != 0;
}

void WalkMounts::refresh() {
  const auto now = std::chrono::steady_clock::now();
  if (table_ != nullptr && now - checked_ < std::chrono::seconds(1)) return;
  checked_ = now;
  auto table = current_mounts();
  if (table == table_) return;  // the cache hands out the same table until the kernel reports a change
  table_ = std::move(table);
  pseudo_points_.clear();
  for (const auto& m : *table_) {
    // Of several mounts on one folder, the one that shows there decides.
    const MountEntry* shown = covering_mount(*table_, m.mount_point);
    if (shown != nullptr && shown->mount_point == m.mount_point && is_pseudo_file_system(shown->fs_type)) {
      pseudo_points_.insert(m.mount_point);
    }
  }
}

bool is_fixed_drive_path(const fs::path& path) {
  if (!path.is_absolute()) return false;
  return mount_cache().kind_of_path(path.native()) == DeviceKind::Fixed;
}

std::string not_fixed_drive_text(const fs::path& path) {
  if (!path.is_absolute()) return {};
  const auto mount = mount_cache().mount_of_path(path.native());
  if (!mount) return {};
  const auto& [entry, kind] = *mount;
  const std::string disk = " «" + display_path(entry.mount_point) + "»";
  const std::string type = entry.fs_type;
  if (!kind) return disk + " no es un disco, sino una vista del sistema (" + type + ").";
  switch (*kind) {
    case DeviceKind::Fixed: return {};
    case DeviceKind::Removable: return disk + " es un disco extraíble, que puede desconectarse en cualquier momento.";
    case DeviceKind::Network: return disk + " es una carpeta de red (" + type + ").";
    case DeviceKind::Optical: return disk + " es un disco óptico o una imagen de disco (" + type + ").";
    case DeviceKind::Ram: return disk + " está en la memoria (" + type + "): se vacía al apagar el equipo.";
    case DeviceKind::Other: break;
  }
  // A FUSE driver that names no device (fusefat, a FUSE view of a folder): nothing tells what disk holds it.
  if (type.starts_with("fuse.")) {
    const std::string driver = type.substr(5);
    std::string text = disk + " es un disco montado con " + driver + ", que no dice al sistema en qué dispositivo está.";
    if (driver == "fusefat") return text + " Móntalo con el controlador del sistema (mount -t vfat) para usar esta acción.";
    return text + " Si es un disco local, móntalo con el controlador del sistema para usar esta acción.";
  }
  return disk + " está en un dispositivo que el sistema no identifica (" + type + ").";
}

}  // namespace brenza::platform
