// Moving an entry to a new name without replacing what lies there (`move_without_replacing` says how far
// each road holds to that). The exclusive rename
// (`renameat2` with RENAME_NOREPLACE) is the road where the file system has it; a disk mounted through FUSE
// without it (NTFS through ntfs-3g, exFAT through exfat-fuse) takes a hard link to the new name and then
// the removal of the old one, and one that makes no hard links either (exFAT) a name reserved by an
// exclusive create and a rename over that reservation alone.
//
// An interruption (kill -9, a crash) leaves one of these, which the callers' clean-ups settle:
//  - the file under its old name only (nothing done), or under its new name only (done);
//  - the file under both names, one inode with two links (the link road, before the old name went);
//  - the file under its old name and an empty file at the new name (the reservation road, before the
//    rename). The caller notes the place before the reservation is made, and its identity once it is made
//    (`NoteReservation`): a clean-up removes such an empty file only when its note proves it, by its
//    identity, or, in a folder of the program's own where only the place was noted yet, by its being empty
//    with one name and its times since that note (`shows_own_reservation`).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/result.h"

namespace brenza::platform {

// The roads, in the order they are tried.
enum class MoveRoad { exclusive_rename, hard_link, reservation };

// A disk that allows none of the roads: "La unidad «<mount>» no permite mover archivos sin riesgo de
// sustituir otro: …" and why.
inline constexpr std::string_view kNoSafeMove = "no permite mover archivos sin riesgo de sustituir otro";

// A move refused because another file took the old name meanwhile and was moved by it, and that file
// could not be put back: it lies at the new name, which the error names.
inline constexpr std::string_view kLeftAtNewName = "el archivo que ocupó su lugar no se pudo devolver y quedó en «";
// Whether `error` is such a refusal.
bool left_at_new_name(const Error& error);

// The empty file the reservation road makes at the new name: its identity and the time of its last change
// (a file made again at that name, or the same numbers on another mount, shows another time). Before the
// file is made, only its place is known: `inode` is then 0 (no file has that index) and `changed_ns` the
// clock's time right before that first note.
struct Reservation {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t changed_ns = 0;
  // Whether only the place is noted: the file may or may not have been made since.
  bool place_only() const { return inode == 0; }
  bool operator==(const Reservation&) const = default;
};
// Called twice on the reservation road: before the reservation is made, with its place alone
// (`Reservation::place_only`), and once it is made, with its identity, before anything is renamed over it.
// The caller writes it where its clean-up finds it (a record, a note), each time over the last, so that an
// interruption at any step leaves a note of whatever may lie at the new name. A failure ends the move (the
// reservation, when made, goes).
using NoteReservation = std::function<Result<void>(const Reservation&)>;

// Whether `name` in `folder` is still the reservation `reservation`: the same file, empty, never changed.
bool is_reservation(int folder, const std::string& name, const Reservation& reservation);

// Moves the entry `from_name` of the folder `from` to `to_name` of the folder `to` (both on one file
// system), only while `from_name` shows the file (`device`, `inode`). Nothing at `to_name` is ever renamed
// over, but for the reservation road's own empty file: a name taken before the move fails with EEXIST, and
// on the exclusive rename and the hard-link roads the kernel refuses a name taken at any instant. On the
// reservation road, a name taken after the reservation was made is seen by the checks right before the
// rename: bytes written into the reservation, or another file put in its place, make the move fail
// (EEXIST, or "el archivo cambió desde la enumeración") and stay; bytes written into the reservation in
// the instant between those checks and the rename are seen after it, through the reservation held open:
// the file goes back to its old name and those bytes take the new name again (EEXIST). Only another file
// renamed onto the name in that same instant is replaced: that road is taken where the disk allows neither
// of the others, and first for a file held open without `reopen` (the moves into the program's own
// folders, where no other program saves).
// Afterwards `to_name` must show the file; else the call fails with "el archivo cambió desde la
// enumeración". Another file found at the new name then is moved back to the old name only when it is
// proved to be the one the road took from there (another file took the old name between the check and the
// move): in a folder of the program's own (no `reopen`), where no other program saves, only the road puts
// a file at that name; on the hard-link road, also while the old name shows that same file (a second name
// of it). In a folder of the user's (`reopen` given) it may be a save another program renamed onto the
// name right after the move: it stays where it is (the refusal names it, as a file that could not be put
// back, when the old name shows another file by then), and the caller reads what became of its own file
// (see `move_held_file`). The old name is removed only once the new one shows the file, and
// only while both still show it. A name is removed only while it shows the file, checked on that very
// name: on the hard-link road, a new name that another file takes after the link (a program saving there
// by a rename) is never removed; the file stays at its old name and the call fails with EEXIST, as on a
// name taken before the move. Folders are not flushed here.
// `held_open`: the caller holds the file open. A FUSE file system of the high-level library (ntfs-3g)
// keeps the removed old name of an open file as a hidden name until it is closed, so the file would show
// two names to the checks after the move: such a move takes the reservation before the hard link, unless
// `reopen` is given: the hard link is then taken first, and once the new name shows the file the caller's
// descriptor `*reopen` is swapped for one opened at the new name (the same access), so that the old name
// is no longer open when it goes. `reopen` is given exactly for the moves into a folder of the user's,
// which thus never take the reservation road first.
// `note`: run on the reservation road before the reservation is made and once it is (see `NoteReservation`).
// When the old name showed another file at the rename and that file cannot be put back, the call fails
// with `kLeftAtNewName` (see `left_at_new_name`): it is never silent.
Result<void> move_without_replacing(int from, const std::string& from_name, int to, const std::string& to_name,
                                    dev_t device, ino_t inode, bool held_open = false,
                                    const NoteReservation& note = {}, UniqueFd* reopen = nullptr);

namespace testing {
// Starts every move at this road instead of the exclusive rename (tests only; unset in the program).
void force_move_road(std::optional<MoveRoad> road);
// Runs at the steps of a move: "checked" (the old name was seen to show the file, right before the road
// changes a name), "linked" (both names show the file, before the caller's descriptor is taken at the new
// one), "unlinking" (on the hard-link road, right before the checks of both names and the removal of the
// old one), "unlinked" (on the hard-link road, the old name removed), "undoing" (on the hard-link road,
// the move given up: right before the check of the new name and its removal), "made" (the empty
// reservation is made, its identity not yet noted), "reserved" (the empty reservation is made and noted),
// "renamed" (the file is at the new name, before its check).
void set_move_step_hook(std::function<void(std::string_view step)> hook);
}  // namespace testing

}  // namespace brenza::platform
