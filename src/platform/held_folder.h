// Work inside a folder held open: every name is looked up relative to the held descriptor and never
// through a link, so a folder swapped for a link after it was checked cannot redirect a write. The file
// actions keep their records, their trash entries and the files they move in such folders.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data_folder.h"
#include "platform/exclusive_move.h"
#include "platform/fd.h"
#include "platform/identity.h"
#include "platform/result.h"

namespace brenza::platform {

namespace fs = std::filesystem;

// Whether `name` is one plain name in a folder: not empty, not "." or "..", and without '/' or NUL (the
// system would read a name only up to its first NUL, so "..\0x" would name the folder above).
bool plain_name(const std::string& name);

// Opens a folder by a path that holds no link at all, as a path descriptor to hold (errors keep their errno).
Result<UniqueFd> open_held_folder(const fs::path& folder);

// Creates the folder `name` in the held folder with `mode` (an existing one is no error) and opens it
// without following a link. A link or anything but a folder at `name` fails (ELOOP, ENOTDIR).
Result<UniqueFd> make_child_folder(int parent, const std::string& name, mode_t mode);
// Opens the existing folder `name` in the held folder without following a link.
Result<UniqueFd> open_child_folder(int parent, const std::string& name);

// Flushes the held folder's entries to disk; a failure is returned.
Result<void> flush_folder_entries(int folder);

// Creates `name` as a new regular file (never an existing one, never through a link) for writing.
Result<UniqueFd> create_new_file(int folder, const std::string& name, mode_t mode);
// Writes every byte, flushes the file to disk and closes it.
Result<void> write_and_sync(UniqueFd file, std::string_view bytes);

// Removes the entry `name` (a file the program itself made: a record, a trash entry's description).
Result<void> remove_own_file(int folder, const std::string& name);

// Removes the folder `name` while it is empty and the folder (`device`, `inode`) that the program made.
Result<void> remove_own_empty_folder(int folder, const std::string& name, dev_t device, ino_t inode);

// Opens the regular file `name` of the held folder for reading, never through a link. Anything but a
// regular file is refused with "Se requiere un archivo normal sin redirecciones." (a fixed text) before it
// is opened: a FIFO or a device is never opened. A failure of the system keeps its errno (ENOENT: nothing
// is there).
Result<UniqueFd> open_regular_in(int folder, const std::string& name);
// Reads the open file whole, refusing one of more than `cap` bytes with "El archivo supera el tamaño
// permitido." (by its size before any byte is read).
Result<std::string> read_capped(int file, std::uint64_t cap);
// Both: the regular file `name` of the held folder, read whole. No owner or mode is judged: a file the
// program keeps in its data folder is read with `DataFolder::read_file`, which judges both.
Result<std::string> read_capped_in(int folder, const std::string& name, std::uint64_t cap);

// The names in the held folder, "." and ".." left out.
Result<std::vector<std::string>> list_names(int folder);

// What lies at `name`, without following a link: nothing (not found), or its device, inode, mode, names
// and size.
struct EntryInfo {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  nlink_t links = 0;  // how many names the entry has
  off_t size = 0;
  std::int64_t modified_ns = 0;  // last change of its bytes, in nanoseconds since 1970
  std::int64_t changed_ns = 0;   // last change of its bytes, names or attributes (its change time)
};
Result<std::optional<EntryInfo>> entry_info(int folder, const std::string& name);
// Whether `entry` is the reservation `reservation` as a move left it: that very file, empty, with one name,
// never changed since (a clean-up's proof that an empty file is the program's own).
bool shows_reservation(const EntryInfo& entry, const Reservation& reservation);
// The time step of the disk holding the folder `folder` where that disk numbers its files anew at each
// mount (`VolumeFacts::indexes_kept` false): FAT keeps its last-write time to 2 s, exFAT in the kernel to
// 10 ms, exfat-fuse (and any FUSE disk but NTFS) whole seconds, and tells the same whole second again on a
// later mount. None where the disk keeps its indexes, or its facts cannot be read.
std::optional<std::int64_t> renumbered_time_step(int folder);
// The same for the folder at `folder` (reached without following a link).
std::optional<std::int64_t> renumbered_time_step_at(const fs::path& folder);
// Whether `entry`, found in a folder of the program's own at the name where a move made the reservation
// `reservation`, is that reservation as the move left it. On the mount it was made on, `shows_reservation`
// proves it. Where the disk numbers its files anew (`step`, from `renumbered_time_step`), another mount gives
// it another device and index: there its place, its being an empty regular file with one name, and its
// last-write and change times, each within the step of the noted change time, prove it. Where only the
// place was noted (`Reservation::place_only`: the move was stopped between making the reservation and
// noting its identity), its place, its being an empty regular file with one name, and its two times, each
// no earlier than the step before the noted time and no later than `kPlaceNoteWindow` after it, prove it,
// on any disk and mount.
// Used only in places of the program's own, where no other program makes files: its quarantine folders, and
// in a trash's "files" the entry whose name the program's own note names while its description in "info" is
// the one the program wrote (a file manager takes a name in "files" only with a description of that name it
// makes anew, which the program's forbids). At a place of the user's an empty file with that name and
// second may be the user's: there only `shows_reservation` proves one.
bool shows_own_reservation(const EntryInfo& entry, const Reservation& reservation, std::optional<std::int64_t> step);
// How long after the noted time a reservation noted by its place alone may have been made: the note's own
// write and flush lie between.
inline constexpr std::int64_t kPlaceNoteWindow = 10'000'000'000LL;
// Whether the name shows the given file.
bool entry_is(int folder, const std::string& name, dev_t device, ino_t inode);
// What lies at `path` (its last step not followed when it is a link, unless `follow_links`): nothing when
// the path or a folder on its way is missing (ENOENT, ENOTDIR), else its device, inode and mode.
Result<std::optional<EntryInfo>> entry_info_at(const fs::path& path, bool follow_links = false);

// Moves the probe's file into the held folder under `name`, never replacing anything: the old name must
// still show the held file, and the new one must show it afterwards (else the move is undone and the call
// fails with "el archivo cambió desde la enumeración"). Both folders are flushed. On success the probe
// names the new place (its folder is a new descriptor of the target folder) and the descriptor of the
// folder it left is returned, to undo the move with `move_probe_back`. `note` is run on a move that reserves
// the new name first, with its place before it is made and its identity before the rename (see
// `NoteReservation`). With `link_first` (a move into a folder of the user's, where another program may
// write the name at any instant), a disk without the exclusive rename takes the hard link before the
// reservation, and the probe's descriptor is then opened again at the new name; a file at the new name is
// never taken for one that came from the old name; and once the folders are flushed the file must be seen
// at its new name: when it has no name of its own left (another program renamed its save over that name),
// the move fails with `kLostEveryName` (`held_bytes.h`), the probe still naming the place it left, free for
// the bytes that the caller writes back from the probe's descriptor.
Result<UniqueFd> move_held_file(IdentityProbe& probe, int target_folder, const std::string& name,
                                const NoteReservation& note = {},
                                bool link_first = false);

namespace testing {
// Runs in move_held_file between the check of the old name and the rename (tests only; empty in the program).
void set_before_move_hook(std::function<void()> hook);
// Runs right after each call here that changes a folder or a file (a folder made, a file made, written,
// flushed or removed, a folder flushed), with its name (tests only; empty in the program).
void set_file_call_hook(std::function<void(std::string_view call)> hook);
}  // namespace testing

// Moves the probe's file back to `origin_name` in the held folder `origin` (a folder of the user's), as
// `move_held_file` with `link_first` does, never over anything; both folders are flushed. On success the
// probe names that place again and holds `origin`; on failure it still names the place the file left
// (with `kLostEveryName`, where the file lost every name of its own). `note` is run with the reservation of
// a move that reserves the name first.
Result<void> move_probe_back(IdentityProbe& probe, UniqueFd& origin, const std::string& origin_name,
                             const NoteReservation& note = {});

}  // namespace brenza::platform
