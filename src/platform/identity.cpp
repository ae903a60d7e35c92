/*
 * Reads a file's state with statx and turns its times into ticks of 100 ns since 1601, then builds
 * the checked opens on that state. A name is examined without following a link and refused unless
 * it is a regular file. It is then opened relative to a folder opened without links, compared with
 * the enumerated stamp, and required to be the same device and inode that the name showed. The
 * path-based checks look only through an `O_PATH` descriptor and judge identity by the volume's
 * facts: by the inode where indexes are kept, otherwise by the stamp.
 */
#include "platform/identity.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

#include "platform/files.h"
#include "platform/volume_id.h"

namespace brenza::platform {

namespace {

Result<FileState> state_from(int fd, const char* name, int flags) {
  struct statx stx{};
  if (::statx(fd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return Error::from_errno();
  FileState state;
  state.stamp.size = stx.stx_size;
  state.stamp.modified_ticks = ticks_from_time(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
  state.stamp.modified = millis_from_ticks(state.stamp.modified_ticks);
  // The birth time is used only when statx reports it. Otherwise `created` stays absent and
  // `created_ticks` stays 0, so an unreported birth time is never read as 1970.
  if ((stx.stx_mask & STATX_BTIME) != 0) {
    state.stamp.created_ticks = ticks_from_time(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec);
    state.stamp.created = millis_from_ticks(state.stamp.created_ticks);
  }
  state.changed_ticks = ticks_from_time(stx.stx_ctime.tv_sec, stx.stx_ctime.tv_nsec);
  // statx splits the device into major and minor numbers; rebuilding the `dev_t` lets it be
  // compared with `st_dev` from fstatat.
  state.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  state.inode = stx.stx_ino;
  state.links = stx.stx_nlink;
  state.mode = stx.stx_mode;
  const std::uint64_t locked = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  // Immutable or append-only counts only where the attribute bit and its mask bit are both set,
  // meaning the file system reports that attribute.
  state.read_only = (stx.stx_mode & S_IWUSR) == 0 || (stx.stx_attributes & stx.stx_attributes_mask & locked) != 0;
  return state;
}

Result<void> changed() { return Error::message(std::string(kFileChanged)); }

Result<IdentityProbe> open_checked(const fs::path& path, const Stamp& stamp) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return Error::system(EINVAL);
  fs::path parent = path.parent_path();
  // A bare name is looked up in the working directory.
  if (parent.empty()) parent = ".";
  auto folder = open_folder_path(parent);
  if (!folder) return folder.error();
  auto probe = open_in_folder_checked(folder->get(), name.native(), stamp, nullptr);
  if (!probe) return probe.error();
  // The folder and name are attached only after every check passes, for a later rename within that
  // folder.
  probe->folder = std::move(*folder);
  probe->name = name.native();
  return probe;
}

}  // namespace

std::uint64_t ticks_from_time(std::int64_t seconds, std::uint32_t nanoseconds) {
  // This is 11644473600 seconds.
  constexpr std::int64_t offset = kEpochTicks / 10'000'000;  // seconds from 1601 to 1970
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Times before 1601 clamp to 0. For example, seconds 0 and nanoseconds 1500 give kEpochTicks +
  // 15, and nanoseconds below 100 are dropped.
  if (seconds < -offset) return 0;
  if (seconds > std::numeric_limits<std::int64_t>::max() - offset) return max;
  const auto since_1601 = static_cast<std::uint64_t>(seconds + offset);
  const std::uint64_t fraction = nanoseconds / 100;
  // Comparing against (max - fraction) / 10^7 before multiplying keeps since_1601 * 10^7 +
  // fraction from wrapping past the largest value.
  if (since_1601 > (max - fraction) / 10'000'000) return max;
  return since_1601 * 10'000'000 + fraction;
}

std::int64_t millis_from_ticks(std::uint64_t ticks) {
  const auto epoch = static_cast<std::uint64_t>(kEpochTicks);
  if (ticks >= epoch) return static_cast<std::int64_t>((ticks - epoch) / 10'000);
  // Both sides truncate toward zero: kEpochTicks - 15000 gives -1 ms, and kEpochTicks - 5000 gives
  // 0.
  return -static_cast<std::int64_t>((epoch - ticks) / 10'000);
}

// `AT_EMPTY_PATH` with an empty name makes statx describe the descriptor itself, including a path
// descriptor.
Result<FileState> read_file_state(int fd) { return state_from(fd, "", AT_EMPTY_PATH); }

Result<FileState> read_entry_state(int folder_fd, const std::string& name) {
  // A link at `name` is described as the link itself, never as its target.
  return state_from(folder_fd, name.c_str(), AT_SYMLINK_NOFOLLOW);
}

Result<IdentityProbe> check_unchanged_since_enumeration(UniqueFd file, const Stamp& stamp,
                                                        std::optional<std::uint64_t> changed_ticks) {
  return check_unchanged_since_enumeration(std::move(file), stamp, changed_ticks, nullptr);
}

Result<IdentityProbe> check_unchanged_since_enumeration(UniqueFd file, const Stamp& stamp,
                                                        std::optional<std::uint64_t> changed_ticks,
                                                        VolumeNumbers* volumes) {
  auto state = read_file_state(file.get());
  if (!state) return state.error();
  // When neither side has a birth time, both birth tick values are 0 and compare equal. The change
  // time is compared only when the caller passes one.
  if (!S_ISREG(state->mode) || state->stamp.size != stamp.size ||
      state->stamp.modified_ticks != stamp.modified_ticks || state->stamp.created_ticks != stamp.created_ticks ||
      (changed_ticks && *changed_ticks != state->changed_ticks)) {
    return Error::message(std::string(kFileChanged));
  }
  IdentityProbe probe;
  // An inode of 0 is taken as no known index, which makes `is_recorded_file` false.
  probe.index_known = state->inode != 0;
  probe.file_index = state->inode;
  const VolumeFacts volume =
      volumes != nullptr ? volumes->facts(file.get(), state->device) : volume_facts(file.get(), state->device);
  probe.volume = volume.number;
  probe.indexes_kept = volume.indexes_kept;
  probe.device_numbered_before = volume.device_numbered_before;
  probe.size = state->stamp.size;
  probe.links = state->links;
  probe.attributes = state->read_only ? kAttrReadOnly : 0;
  probe.stamp = state->stamp;
  probe.changed_ticks = state->changed_ticks;
  probe.device = state->device;
  probe.file = std::move(file);
  return probe;
}

Result<IdentityProbe> open_in_folder_checked(int folder, const std::string& name, const Stamp& stamp,
                                             VolumeNumbers* volumes) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return Error::system(EINVAL);
  }
  // Anything but a regular file is refused before it is opened: opening a device can act on it.
  struct stat before{};
  // A missing name fails with its errno (ENOENT). A link, folder, FIFO or device fails as changed
  // before any open can act on it.
  if (::fstatat(folder, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return Error::from_errno();
  if (!S_ISREG(before.st_mode)) return Error::message(std::string(kFileChanged));
  auto file = open_without_links(folder, name, O_RDONLY);
  if (!file) return file.error();
  auto probe = check_unchanged_since_enumeration(std::move(*file), stamp, std::nullopt, volumes);
  if (!probe) return probe.error();
  // The entry stat before the open and the opened descriptor must agree, so a regular file swapped
  // in between the two calls is refused.
  if (probe->device != before.st_dev || probe->file_index != before.st_ino) {
    return Error::message(std::string(kFileChanged));
  }
  if (name.starts_with('.')) probe->attributes |= kAttrHidden;
  return probe;
}

Result<void> recheck_unchanged(const IdentityProbe& probe, bool allow_changed_time) {
  auto state = read_file_state(probe.file.get());
  if (!state) return state.error();
  // The comparison uses the probe's own recorded stamp, so this can follow any of the checked
  // opens.
  if (state->stamp.size != probe.stamp.size || state->stamp.modified_ticks != probe.stamp.modified_ticks ||
      state->stamp.created_ticks != probe.stamp.created_ticks ||
      (!allow_changed_time && state->changed_ticks != probe.changed_ticks)) {
    return changed();
  }
  return {};
}

Result<IdentityProbe> open_for_move_checked(const fs::path& path, const Stamp& stamp) {
  return open_checked(path, stamp);
}

Result<IdentityProbe> open_for_recycle_checked(const fs::path& path, const Stamp& stamp) {
  return open_checked(path, stamp);
}

Result<IdentityProbe> open_for_read_checked(const fs::path& path, const Stamp& stamp) {
  return open_checked(path, stamp);
}

bool is_recorded_file(const IdentityProbe& held, const Identity& recorded) {
  if (!held.index_known) return false;
  // The index is compared only where the volume keeps indexes; elsewhere the caller's place and
  // stamp carry the proof.
  if (held.indexes_kept && held.file_index != recorded.index) return false;
  // Once `device_numbered_before` is set, any recorded volume number is accepted.
  return held.volume == recorded.volume || held.device_numbered_before;
}

namespace {

// The regular file at `path` (reached without following a link, and never opened) and the facts of its
// volume; none when no regular file lies there.
struct FileThere {
  FileState state;
  VolumeFacts volume;
};
Result<std::optional<FileThere>> file_there(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return Error::system(EINVAL);
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  auto folder = open_folder_path(parent);
  if (!folder) {
    // A missing folder on the way means no file is there, not an error.
    if (folder.error().not_found()) return std::optional<FileThere>();
    return folder.error();
  }
  struct stat st{};
  if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // ENOTDIR (a component that is not a folder) counts as nothing there, just like ENOENT.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileThere>();
    return Error::from_errno();
  }
  if (!S_ISREG(st.st_mode)) return std::optional<FileThere>();
  // A path descriptor reads the file system's number and the file's times without opening the file.
  auto file = open_without_links(folder->get(), name, O_PATH);
  if (!file) return file.error();
  auto state = read_file_state(file->get());
  if (!state) return state.error();
  // The path descriptor must be the inode that fstatat saw; if the name was swapped in between,
  // the call fails as changed instead of describing another file.
  if (state->device != st.st_dev || state->inode != st.st_ino) return Error::message(std::string(kFileChanged));
  const VolumeFacts volume = volume_facts(file->get(), state->device);
  return std::optional<FileThere>(FileThere{*state, volume});
}

// Whether `volume` is the volume recorded as `recorded`. A record written while the program numbered this
// file system by its device holds that number.
bool same_volume(const VolumeFacts& volume, std::uint32_t recorded) {
  // For example, a record holding the old device-based number still matches after the volume
  // gained a new number, but only when `earlier_number` equals it.
  return volume.number == recorded || (volume.device_numbered_before && volume.earlier_number == recorded);
}

}  // namespace

Result<bool> recorded_file_at(const fs::path& path, const Identity& recorded, const Stamp& stamp) {
  auto there = file_there(path);
  if (!there) return there.error();
  // Nothing there, or another volume, gives false rather than an error.
  if (!*there || !same_volume((*there)->volume, recorded.volume)) return false;
  const FileState& state = (*there)->state;
  // Where the disk numbers its files anew at each mount, the index proves nothing once the disk was
  // mounted again: the stamp proves the file.
  if ((*there)->volume.indexes_kept) return state.inode == recorded.index;
  // Here the size, last-write time and birth time must all equal the recorded stamp, whatever the
  // index now is.
  return state.stamp.size == stamp.size && state.stamp.modified_ticks == stamp.modified_ticks &&
         state.stamp.created_ticks == stamp.created_ticks;
}

Result<bool> renumbered_file_at(const fs::path& path, std::uint32_t volume) {
  auto there = file_there(path);
  if (!there) return there.error();
  // This is true for any regular file on such a volume, because there an index cannot tell one
  // file from another.
  return *there && !(*there)->volume.indexes_kept && same_volume((*there)->volume, volume);
}

Result<UniqueFd> open_folder_path(const fs::path& folder) {
  // A relative path starts from the working directory, and no step of it may be a link.
  return open_without_links(AT_FDCWD, folder, O_PATH | O_DIRECTORY);
}


}  // namespace brenza::platform
