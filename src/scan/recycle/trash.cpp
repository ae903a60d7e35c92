#include "scan/recycle/trash.h"

#include <charconv>
#include <ctime>
#include <optional>

#include "platform/exclusive_move.h"
#include "platform/files.h"
#include "platform/held_bytes.h"
#include "platform/held_folder.h"
#include "scan/action_points.h"
#include "scan/quarantine/places.h"
#include "scan/recycle/checks.h"

namespace brenza::scan::recycle {

namespace {

Error not_confirmed(const Error& error) { return Error::message(std::string(kTrashNotConfirmed) + error.display()); }

// The note: the trash folder, its top, the entry's name, the reservation made at "files/NAME" when the
// move reserved it before its rename ("reserva <device> <inode> <change time in ns>"), and the
// description's text, each on a line, the paths and the name percent-encoded. (A note of an earlier form
// has no name: its third line is the description's first, "[Trash Info]", which no encoded name can be;
// nor can a description start with "reserva ".)
constexpr std::string_view kReservationLine = "reserva ";

std::string note_text(const platform::TrashFolder& trash, const std::string& name, const std::string& info,
                      const std::optional<platform::Reservation>& reservation = std::nullopt) {
  std::string reserved;
  if (reservation) {
    reserved = std::string(kReservationLine) + std::to_string(static_cast<std::uint64_t>(reservation->device)) + " " +
               std::to_string(static_cast<std::uint64_t>(reservation->inode)) + " " +
               std::to_string(reservation->changed_ns) + "\n";
  }
  return platform::percent_encode_path(trash.location.native()) + "\n" + platform::percent_encode_path(trash.top.native()) +
         "\n" + platform::percent_encode_path(name) + "\n" + reserved + info;
}

// The reservation a note's line names; none when the line is not one.
std::optional<platform::Reservation> reservation_of(std::string_view line) {
  if (!line.starts_with(kReservationLine)) return std::nullopt;
  std::uint64_t device = 0, inode = 0;
  std::int64_t changed = 0;
  const char* at = line.data() + kReservationLine.size();
  const char* end = line.data() + line.size();
  auto take = [&](auto& value, bool last) {
    auto [next, error] = std::from_chars(at, end, value);
    if (error != std::errc() || (last ? next != end : next == end || *next != ' ')) return false;
    at = next + 1;
    return true;
  };
  if (!take(device, false) || !take(inode, false) || !take(changed, true)) return std::nullopt;
  return platform::Reservation{static_cast<dev_t>(device), static_cast<ino_t>(inode), changed};
}

// The original place the description `info` names, absolute; nothing when it names none.
std::optional<fs::path> original_of(const std::string& info, const std::string& top) {
  const std::string key = "\nPath=";
  const auto start = info.find(key);
  if (start == std::string::npos) return std::nullopt;
  const auto end = info.find('\n', start + key.size());
  if (end == std::string::npos) return std::nullopt;
  auto path = platform::percent_decode(std::string_view(info).substr(start + key.size(), end - start - key.size()));
  if (!path || path->empty()) return std::nullopt;
  // Taken as written: a place that names another once "." or ".." is resolved is none of the move's.
  const std::string whole = top.empty() ? *path : (fs::path(top) / *path).native();
  if (!quarantine::is_plain_path(whole)) return std::nullopt;
  return fs::path(whole);
}

// What a move interrupted on a disk without the exclusive rename leaves in the trash's "files" while the
// file still lies at its original place: a second name of that very file, or the empty reservation that
// the note names (at the name the move chose there; on a disk that numbers its files anew, after a new
// mount, or where the note names only the place, the move stopped before it noted what it made: proved by
// its being empty and its times, `platform::shows_own_reservation` with the disk's time step `step`).
// The trash's "files" is shared with the file manager, yet that entry is a place of the program's own: the
// caller looks here only at the name its own note names and only while "info" holds the description the
// move wrote for that name (whole, or as far as it was written), and a file manager takes a name in "files"
// only with a description of that name it makes anew, which that one forbids. Any other file there, empty
// or not, is what the trash holds.
bool left_beside_file_in_place(const platform::EntryInfo& entry, const std::optional<fs::path>& original,
                               const std::optional<platform::Reservation>& reservation,
                               std::optional<std::int64_t> step) {
  if (!original || !platform::is_file_mode(entry.mode)) return false;
  auto there = platform::entry_info_at(*original);
  if (!there || !*there || !platform::is_file_mode((*there)->mode)) return false;
  const bool same = (*there)->device == entry.device && (*there)->inode == entry.inode;
  return (same && entry.links > 1) ||
         (!same && reservation && platform::shows_own_reservation(entry, *reservation, step));
}

// Removes, in the trash of one note, the move's own description when its file is missing: the one the note
// names, however far it was written (empty, in part, whole). A description the move did not write (its
// text is not the start of the note's), or whose file is in the trash, stays. Fails when that trash is
// there but cannot be gone through: the note is then kept for the next clean-up. A trash that is gone (its
// disk unplugged for good) holds nothing to remove.
Result<void> settle(const std::string& note) {
  const auto first = note.find('\n');
  const auto second = first == std::string::npos ? first : note.find('\n', first + 1);
  if (second == std::string::npos) return {};
  auto location = platform::percent_decode(std::string_view(note).substr(0, first));
  auto top = platform::percent_decode(std::string_view(note).substr(first + 1, second - first - 1));
  if (!location || !top) return {};
  std::optional<std::string> name;
  std::optional<platform::Reservation> reservation;
  std::string info = note.substr(second + 1);
  if (!info.starts_with('[')) {
    const auto third = note.find('\n', second + 1);
    if (third == std::string::npos) return {};
    name = platform::percent_decode(std::string_view(note).substr(second + 1, third - second - 1));
    if (!name || !platform::plain_name(*name)) return {};
    info = note.substr(third + 1);
    if (info.starts_with(kReservationLine)) {
      const auto line_end = info.find('\n');
      if (line_end == std::string::npos) return {};
      reservation = reservation_of(std::string_view(info).substr(0, line_end));
      info = info.substr(line_end + 1);
    }
  }
  auto trash = platform::open_trash_folder(*location, *top);
  if (!trash) {
    const int code = trash.error().os_code();
    return code == 0 || code == ENOENT || code == ENOTDIR ? Result<void>() : Result<void>(trash.error());
  }
  FirstFailure outcome;
  const auto original = original_of(info, *top);
  const auto remove_when_file_missing = [&](const std::string& entry_name) {
    auto file = platform::entry_info(trash->files.get(), entry_name);
    if (!outcome.check(file)) return;
    // The entry the note names, its description the move's: a place of the program's own (see
    // `left_beside_file_in_place`), where the relaxed proof of a reservation holds.
    const auto step = *file && reservation && (*file)->size == 0 ? platform::renumbered_time_step(trash->files.get())
                                                                  : std::nullopt;
    if (*file && left_beside_file_in_place(**file, original, reservation, step)) {
      // The trash's name goes while it still shows what was seen; the file stays in its place.
      if (platform::entry_is(trash->files.get(), entry_name, (*file)->device, (*file)->inode)) {
        if (!outcome.check(platform::remove_own_file(trash->files.get(), entry_name))) return;
        outcome.check(platform::flush_folder_entries(trash->files.get()));
      }
      file = platform::entry_info(trash->files.get(), entry_name);
      if (!outcome.check(file)) return;
    }
    if (*file) return;
    outcome.check(platform::remove_own_file(trash->info.get(), platform::trash_info_name(entry_name)));
  };
  if (name) {
    auto text = platform::read_capped_in(trash->info.get(), platform::trash_info_name(*name), info.size());
    if (!text && text.error().os_code() != ENOENT) outcome.note_system(text.error());
    if (text && platform::trash_info_written_part(*text, info)) remove_when_file_missing(*name);
  } else {
    // An earlier note: each description whose text is the note's.
    auto names = platform::list_names(trash->info.get());
    if (!names) return names.error();
    const std::string suffix = ".trashinfo";
    for (const auto& entry : *names) {
      if (entry.size() <= suffix.size() || !entry.ends_with(suffix)) continue;
      auto text = platform::read_capped_in(trash->info.get(), entry, info.size());
      if (!text) outcome.note_system(text.error());
      if (text && *text == info) remove_when_file_missing(entry.substr(0, entry.size() - suffix.size()));
    }
  }
  outcome.check(platform::flush_folder_entries(trash->info.get()));
  return outcome.result();
}

}  // namespace

void TrashMove::commit() {
  if (!pending_.valid()) return;
  (void)platform::remove_own_file(pending_.get(), note_);
  (void)platform::flush_folder_entries(pending_.get());
}

Result<bool> TrashMove::undo(platform::IdentityProbe& probe) {
  // A folder of the user's: the move takes the road the quarantine's undo takes.
  auto back = platform::move_probe_back(probe, origin_, origin_name_);
  if (!back) {
    // The file lost every name of its own at its former name (another program renamed its save over it):
    // its bytes go back into the trash at the name it left, where its description still is.
    if (platform::lost_every_name(back.error())) {
      if (auto kept = platform::write_held_bytes(probe.file.get(), probe.folder.get(), probe.name); !kept) {
        return kept.error();
      }
    }
    return false;
  }
  (void)platform::remove_own_file(trash_.info.get(), platform::trash_info_name(name_));
  (void)platform::flush_folder_entries(trash_.info.get());
  commit();
  return true;
}

Result<std::optional<quarantine::HeldFolder>> pending_folder(const platform::DataFolder& data, bool make) {
  return data.folder(kPendingFolderName, make);
}

Result<void> finish_interrupted_trash_moves(const platform::DataFolder& data) {
  auto folder = pending_folder(data, false);
  if (!folder) return folder.error();
  if (!*folder) return {};
  const int pending = (*folder)->fd.get();
  auto names = platform::list_names(pending);
  if (!names) return names.error();
  FirstFailure outcome;
  for (const auto& name : *names) {
    // A note is a file of the program's own: one that is not the user's alone is not trusted.
    auto note = platform::read_own_file(pending, (*folder)->path, name, 65'536);
    // A note that cannot be read now, or whose trash cannot be gone through now, waits for the next
    // clean-up; anything else that is no note of ours goes.
    if (!note && note.error().os_code() != 0) {
      outcome.note(note.error());
      continue;
    }
    if (!note) {
      (void)platform::remove_own_file(pending, name);
      continue;
    }
    if (!*note) continue;  // gone meanwhile
    if (!outcome.check(settle(**note))) continue;
    outcome.check(platform::remove_own_file(pending, name));
  }
  outcome.check(platform::flush_folder_entries(pending));
  return outcome.result();
}

Result<TrashMove> move_to_trash(const platform::DataFolder& data, const ResultFile& record, bool acknowledge,
                                platform::IdentityProbe& target) {
  const fs::path path(record.path);
  auto data_home = user_data_base();
  if (!data_home) return not_confirmed(data_home.error());
  auto trash = platform::trash_folder_for(path, target.device, *data_home);
  if (!trash) return not_confirmed(trash.error());
  const std::string info = platform::trash_info_text(*trash, path, std::time(nullptr));

  auto made = pending_folder(data, true);
  if (!made) return Error::message(std::string(kTrashNotConfirmed) + made.error().display());
  quarantine::HeldFolder* pending = &**made;
  // The note names each name before its description is made, so that an interruption at any step leaves
  // a description the clean-up can tell as the move's own.
  const std::string note = platform::new_uuid_v4() + ".txt";
  bool note_made = false;
  auto drop_note = [&] {
    if (!note_made) return;
    (void)platform::remove_own_file(pending->fd.get(), note);
    (void)platform::flush_folder_entries(pending->fd.get());
  };
  // A note written again replaces the whole of it at once, through a new file.
  const auto rewrite_note = [&](const std::string& text) {
    return platform::write_file_replacing_at(pending->fd.get(), note + ".nueva", note, text);
  };
  platform::TrashEntrySteps steps;
  steps.naming = [&](const std::string& name) -> Result<void> {
    const std::string text = note_text(*trash, name, info);
    if (note_made) return rewrite_note(text);
    auto note_file = platform::create_new_file(pending->fd.get(), note, 0600);
    if (!note_file) return note_file.error();
    note_made = true;
    auto noted = platform::write_and_sync(std::move(*note_file), text);
    if (noted) noted = platform::flush_folder_entries(pending->fd.get());
    return noted;
  };
  steps.created = [] { action_point(kPointTrashInfoCreated); };
  auto name = platform::reserve_trash_entry(*trash, path.filename().native(), info, steps);
  if (!name) {
    drop_note();
    return not_confirmed(name.error());
  }
  action_point(kPointTrashInfoWritten);
  auto drop_entry = [&] {
    (void)platform::remove_own_file(trash->info.get(), platform::trash_info_name(*name));
    (void)platform::flush_folder_entries(trash->info.get());
    drop_note();
  };

  // The check made right before the file goes: the file is opened again by its path, and the held one
  // must not have changed since it was proven.
  auto again = check_recycle_source(record, acknowledge);
  if (!again || again->device != target.device || again->file_index != target.file_index ||
      !platform::recheck_unchanged(target)) {
    drop_entry();
    return not_confirmed(Error::system(ECANCELED));
  }
  again->file.reset();

  const std::string origin_name = target.name;
  // A move that reserves "files/NAME" first names that reservation in the note before the rename.
  const auto note_reservation = [&](const platform::Reservation& reserved) -> Result<void> {
    return rewrite_note(note_text(*trash, *name, info, reserved));
  };
  auto moved = platform::move_held_file(target, trash->files.get(), *name, note_reservation);
  if (!moved) {
    // Another file that took the file's name meanwhile and could not be put back lies in the trash: its
    // description stays with it, and the answer says where it is.
    if (platform::left_at_new_name(moved.error())) drop_note();
    else drop_entry();
    return not_confirmed(moved.error());
  }
  action_point(kPointTrashed);
  return TrashMove(std::move(*trash), *name, std::move(*moved), origin_name, std::move(pending->fd), note);
}

}  // namespace brenza::scan::recycle
