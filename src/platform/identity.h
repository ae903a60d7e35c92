// What the program records of a file to know later that it is still the same file, and the checked opens
// and the rename that act on such a file. Linux has no share modes, so changes are detected, not
// prevented: every check compares the held descriptor with what was recorded.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/result.h"
#include "platform/volume_id.h"

namespace brenza::platform {

namespace fs = std::filesystem;

inline constexpr std::string_view kFileChanged = "el archivo cambió desde la enumeración";

// Attribute bits in the program's records (the values of the Windows attributes they stand for).
inline constexpr std::uint32_t kAttrReadOnly = 0x1;   // owner write bit clear, or immutable / append-only
inline constexpr std::uint32_t kAttrHidden = 0x2;     // the name starts with '.'
inline constexpr std::uint32_t kAttrSystem = 0x4;     // never set on Linux
inline constexpr std::uint32_t kAttrDirectory = 0x10;

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
inline constexpr std::int64_t kEpochTicks = 116'444'736'000'000'000;

// A file's size and times as enumerated. The tick fields are what the unchanged-file test compares; the
// millisecond fields serve display and filters. Without a birth time `created` is absent and
// `created_ticks` 0.
struct Stamp {
  std::uint64_t size = 0;
  std::optional<std::int64_t> created;
  std::optional<std::int64_t> modified;
  std::uint64_t modified_ticks = 0;
  std::uint64_t created_ticks = 0;
  bool operator==(const Stamp&) const = default;
};

// Where a file lives: the 32-bit volume number and the inode.
struct Identity {
  std::uint32_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const Identity&) const = default;
};

// Ticks (100 ns since 1601, saturating at 0 and the largest value) of a time in seconds and nanoseconds.
std::uint64_t ticks_from_time(std::int64_t seconds, std::uint32_t nanoseconds);
// The same of a time in nanoseconds since 1970 (`EntryInfo::modified_ns`).
inline std::uint64_t ticks_from_ns(std::int64_t ns) {
  const std::int64_t seconds = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
  return ticks_from_time(seconds, static_cast<std::uint32_t>(ns - seconds * 1'000'000'000));
}
// Milliseconds since 1970, rounded toward zero, of a tick count.
std::int64_t millis_from_ticks(std::uint64_t ticks);

// The state of a file read with statx: size, last-write time, and the birth time when the file system
// records one. The change time (`ctime`) is separate: it is never stored, since a rename changes it.
struct FileState {
  Stamp stamp;
  std::uint64_t changed_ticks = 0;
  dev_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t links = 0;
  std::uint32_t mode = 0;
  bool read_only = false;
};
Result<FileState> read_file_state(int fd);
// What a state's mode says the entry is (its type bits): a regular file, a folder, a symbolic link.
inline bool is_file_mode(std::uint32_t mode) { return S_ISREG(mode); }
inline bool is_folder_mode(std::uint32_t mode) { return S_ISDIR(mode); }
inline bool is_link_mode(std::uint32_t mode) { return S_ISLNK(mode); }
// The same for an entry of an open folder, without following a link.
Result<FileState> read_entry_state(int folder_fd, const std::string& name);

// What a checked open returns. It owns the open file, and, for the openers by path, the folder that holds
// the file and the file's name in it (what `move_held_file` acts on).
struct IdentityProbe {
  bool index_known = false;
  std::uint64_t file_index = 0;
  std::uint32_t volume = 0;
  UniqueFd file;
  std::uint64_t size = 0;
  std::uint32_t links = 0;
  std::uint32_t attributes = 0;
  // Recorded at the check, to detect a later change through `recheck_unchanged`.
  Stamp stamp;
  std::uint64_t changed_ticks = 0;
  dev_t device = 0;
  // Of the file system (`VolumeFacts`).
  bool indexes_kept = true;
  bool device_numbered_before = false;
  UniqueFd folder;
  std::string name;

  Identity identity() const { return {volume, file_index}; }
};

// Compares the open file with `stamp`: a file that is no longer a regular file, or whose size, last-write
// time or birth time differ, fails with "el archivo cambió desde la enumeración"; so does a change time
// other than `changed_ticks` when given. The descriptor is closed on failure.
Result<IdentityProbe> check_unchanged_since_enumeration(UniqueFd file, const Stamp& stamp,
                                                        std::optional<std::uint64_t> changed_ticks = std::nullopt);

// The same, with the volume number taken from `volumes` (learnt once per device) when given.
Result<IdentityProbe> check_unchanged_since_enumeration(UniqueFd file, const Stamp& stamp,
                                                        std::optional<std::uint64_t> changed_ticks,
                                                        VolumeNumbers* volumes);

// Opens the regular file `name` (one name, no '/') of the held folder `folder` for reading, with every
// check of `open_for_read_checked`: refused before it is opened when it is no regular file, opened without
// following a link, compared with `stamp`, and required to be the file the name showed. The probe holds
// neither the folder nor the name.
Result<IdentityProbe> open_in_folder_checked(int folder, const std::string& name, const Stamp& stamp,
                                             VolumeNumbers* volumes);

// Re-reads the held descriptor after a whole read, comparison or move: size, last-write, birth and change
// times must be those of the check. `allow_changed_time` accepts a new change time (a rename sets it).
Result<void> recheck_unchanged(const IdentityProbe& probe, bool allow_changed_time = false);

// Open an existing regular file for reading without following a link anywhere on its path, non-blocking
// and close-on-exec, then check it against `stamp`. Anything but a regular file (a link, folder, FIFO,
// socket or device) is refused before it is opened. The three differ only in use: moving a file (with
// `move_held_file` on the probe), checking one before it goes to the trash, and reading one.
Result<IdentityProbe> open_for_move_checked(const fs::path& path, const Stamp& stamp);
Result<IdentityProbe> open_for_recycle_checked(const fs::path& path, const Stamp& stamp);
Result<IdentityProbe> open_for_read_checked(const fs::path& path, const Stamp& stamp);

// Whether `held`, opened at the place where the program put a file it recorded and found there with that
// file's recorded stamp, is that file (`recorded`). Where the file system numbers its files anew at each
// mount, the place and the stamp prove it; elsewhere its index must be the recorded one too. A recorded
// volume number other than the file system's counts only where the program numbered the file system by
// its device before (`VolumeFacts::device_numbered_before`).
bool is_recorded_file(const IdentityProbe& held, const Identity& recorded);

// Whether the regular file at `path` (reached without following a link, and never opened: a path
// descriptor reads what is needed) is the file recorded with `recorded` and `stamp`: on its volume, with
// the recorded index; where the file system numbers its files anew at each mount, the index proves nothing
// once the disk was mounted again (another file may have taken it, and the file another index): there its
// size and times must be `stamp`, whatever its index. False when no regular file lies there.
Result<bool> recorded_file_at(const fs::path& path, const Identity& recorded, const Stamp& stamp);

// Whether a regular file lies at `path` (reached without following a link, never opened) on the volume
// `volume` of a file system that numbers its files anew at each mount: there, once the disk was mounted
// again, nothing tells which file it is.
Result<bool> renumbered_file_at(const fs::path& path, std::uint32_t volume);

// Opens a folder without following a link anywhere on its path, as a path descriptor.
Result<UniqueFd> open_folder_path(const fs::path& folder);

}  // namespace brenza::platform
