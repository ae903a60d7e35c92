#include "scan/quarantine/list.h"

#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/paths.h"
#include "scan/action_points.h"
#include "scan/sort.h"
#include "uuid_text.h"

namespace brenza::scan::quarantine {

namespace {

// Whether the file of the record sits unchanged at `path`: its stamp, and on its volume its index, where
// the disk keeps its indexes (elsewhere the stamp proves it, see `identity_at`).
bool unchanged_at(const std::string& path, const QuarantineRecord& record) {
  auto probe = platform::open_for_read_checked(fs::path(path), record.stamp);
  if (!probe || !probe->index_known) return false;
  auto found = platform::recorded_file_at(fs::path(path), record.identity, record.stamp);
  return found && *found;
}

// Folder parts compared component by component, exact case; repeated separators do not count.
bool same_folder(const std::string& a, const std::string& b) {
  const fs::path pa = fs::path(a).parent_path(), pb = fs::path(b).parent_path();
  if (pa.empty() || pb.empty()) return pa.empty() && pb.empty();
  return compare_paths(pa, pb) == 0;
}

// "<id>.json" with the id in its own form.
bool is_record_name(const std::string& name) {
  if (!name.ends_with(".json")) return false;
  const std::string id = name.substr(0, name.size() - 5);
  return parse_uuid_text(id) == id;
}

// Whether the file with the record's identity, whatever it holds now, lies at `path`. On a disk that numbers
// its files anew at each mount, the index proves nothing after a new mount: there the record's stamp
// proves the file, whatever its index.
bool identity_at(const std::string& path, const QuarantineRecord& record) {
  auto found = platform::recorded_file_at(fs::path(path), record.identity, record.stamp);
  return found && *found;
}

// Whether the entry at `stored` shows the record's size and last-write time: the file the record names,
// proved by its place in the quarantine and its stamp, whatever index the disk gives it now.
bool shows_record_stamp(const QuarantineRecord& record, const platform::EntryInfo& held) {
  return static_cast<std::uint64_t>(held.size) == record.stamp.size &&
         platform::ticks_from_ns(held.modified_ns) == record.stamp.modified_ticks;
}

// Whether `entry`, found at `place`, is the empty reservation that the record noted there before a rename
// over it: the same file, still empty and never changed since.
bool is_noted_reservation(const QuarantineRecord& record, const std::string& place, const platform::EntryInfo& entry) {
  const auto& noted = record.reservation;
  return noted && noted->place == place && platform::shows_reservation(entry, as_reservation(*noted));
}

// The same at `stored`, in the quarantine's own folder: on a disk that numbers its files anew at each
// mount, after a new mount, and where only its place was noted (the move stopped between making it and
// noting it), by its place, its being empty and its times (`platform::shows_own_reservation`).
bool is_noted_stored_reservation(const QuarantineRecord& record, const platform::EntryInfo& entry) {
  const auto& noted = record.reservation;
  if (!noted || noted->place != record.stored || !platform::is_file_mode(entry.mode) || entry.size != 0) return false;
  if (platform::shows_reservation(entry, as_reservation(*noted))) return true;
  const auto step = platform::renumbered_time_step_at(fs::path(record.stored).parent_path());
  return platform::shows_own_reservation(entry, as_reservation(*noted), step);
}

// On a disk that numbers its files anew at each mount, once it was mounted again, no index or stamp tells
// the record's file when the user changed it after an interrupted move: a file at its place (or at
// `restoring_to` in the same folder) on the record's volume is then taken for it, whichever it is. Used
// only where nothing of the record's file lies in the quarantine (or only the reservation proved the
// program's own), so that only the record, or that empty reservation, goes.
bool renumbered_file_in_place(const QuarantineRecord& record) {
  const auto at = [&](const std::string& place) {
    auto found = platform::renumbered_file_at(fs::path(place), record.identity.volume);
    return found && *found;
  };
  return at(record.original) ||
         (record.restoring_to && same_folder(*record.restoring_to, record.original) && at(*record.restoring_to));
}

// Whether the folder of `stored` is there (the disk holding it is mounted).
bool stored_folder_there(const std::string& stored) {
  auto info = platform::entry_info_at(fs::path(stored).parent_path());
  return info && *info && platform::is_folder_mode((*info)->mode);
}

// What a quarantine move interrupted on a disk without the exclusive rename leaves at `stored` while the
// file of the record lies at its original place: the empty reservation noted in the record. The file is
// then in its place and not in the quarantine. On a disk that numbers its files anew, where the user changed
// the file since, any file at its place will do, but only for a record of a file with bytes: an empty file
// of the record's, quarantined and its times changed since, could pass for the reservation. (A second name of the very file there is left alone: the
// quarantine cannot tell it from a link the user made. An empty file that the record does not name stays.)
bool left_beside_file_in_place(const QuarantineRecord& record, const platform::EntryInfo& held) {
  if (!is_noted_stored_reservation(record, held) || shows_record_stamp(record, held)) return false;
  return identity_at(record.original, record) ||
         (record.restoring_to && same_folder(*record.restoring_to, record.original) &&
          identity_at(*record.restoring_to, record)) ||
         (record.stamp.size != 0 && renumbered_file_in_place(record));
}

// A restore interrupted on a disk without the exclusive rename, after it reserved the place the record
// names (`restoring_to`) and before the file moved there, while the file is still in the quarantine: the
// reservation noted in the record is removed while that place still shows it, by the identity noted. Any
// other file there, empty or not, is the user's, and so is an empty file where only the place was noted:
// in a folder of the user's, times prove nothing.
void remove_restore_reservation(const QuarantineRecord& record, FirstFailure& outcome) {
  if (!record.restoring_to) return;
  const fs::path place(*record.restoring_to);
  auto there = platform::entry_info_at(place);
  if (!there || !*there || !is_noted_reservation(record, *record.restoring_to, **there)) return;
  auto folder = platform::open_held_folder(place.parent_path());
  if (!folder) return outcome.note_system(folder.error());
  auto again = platform::entry_info(folder->get(), place.filename().native());
  if (!again || !*again || !is_noted_reservation(record, *record.restoring_to, **again)) return;
  if (auto gone = platform::remove_own_file(folder->get(), place.filename().native()); !gone) {
    return outcome.note_system(gone.error());
  }
  (void)platform::flush_folder_entries(folder->get());
}

// A restore interrupted on the hard-link road once both names showed the file: the record names the place
// it was moving to, and the file there is the very file at `stored`, its second name. The move was under
// way: its name in the quarantine goes.
bool restore_left_two_names(const QuarantineRecord& record, const platform::EntryInfo& held) {
  if (!record.restoring_to || !platform::is_file_mode(held.mode) || held.links < 2 ||
      held.inode != record.identity.index) {
    return false;
  }
  auto there = platform::entry_info_at(fs::path(*record.restoring_to));
  return there && *there && (*there)->device == held.device && (*there)->inode == held.inode;
}

}  // namespace

Result<void> remove_stale_records(const QuarantineRoot& root, int records) {
  auto names = platform::list_names(records);
  if (!names) return names.error();
  action_point(kPointRecordsChecked);
  // The first error of the system met on the way; the rest of the records are still looked at.
  FirstFailure outcome;
  auto drop = [&](const std::string& name) {
    auto gone = platform::remove_own_file(records, name);
    if (!gone) outcome.note_system(gone.error());
    return gone.ok();
  };
  bool removed = false;
  for (const auto& name : *names) {
    if (is_record_rewrite(name)) {
      removed |= drop(name);
      continue;
    }
    // A record is a file of the program's own: one that is not the user's alone is not trusted.
    auto bytes = platform::read_own_file(records, root.path / kRecordFolderName, name, kRecordSizeCap);
    // A record that cannot be read now (EACCES, EIO) is looked at again by the next clean-up; one that is
    // no regular file, is too large or is not the user's alone never becomes a record of ours.
    if (!bytes) {
      outcome.note_system(bytes.error());
      continue;
    }
    if (!*bytes) continue;  // gone meanwhile
    // An empty record file, as a process stopped between making a record and writing it once left.
    if ((*bytes)->empty() && is_record_name(name)) {
      removed |= drop(name);
      continue;
    }
    auto record = parse_quarantine_record(**bytes);
    if (!record || name != record_file_name(record->id) || !quarantine_record_consistent(root, *record)) continue;
    // Proven stale only when nothing lies at `stored` and the very file stands in its place again (on a disk
    // that numbers its files anew, a file in its place, below).
    auto held = stored_entry(root, record->stored);
    if (!held) outcome.note_system(held.error());
    if (!held) continue;
    if (*held && (left_beside_file_in_place(*record, **held) || restore_left_two_names(*record, **held))) {
      // The name in the quarantine goes; the file stays in its place, under the user's name.
      auto gone = remove_stored_name(root, record->stored, **held);
      if (!gone) outcome.note_system(gone.error());
      held = stored_entry(root, record->stored);
      if (!held) outcome.note_system(held.error());
      if (!held) continue;
    }
    if (*held) {
      if ((*held)->inode == record->identity.index) remove_restore_reservation(*record, outcome);
      continue;
    }
    const bool back = identity_at(record->original, *record) ||
                      (record->restoring_to && same_folder(*record->restoring_to, record->original) &&
                       identity_at(*record->restoring_to, *record));
    // A record with nothing in its quarantine folder, on a disk that numbers its files anew, can never
    // restore: it goes while a file stands at its place, since its file never left it or came back to it.
    const bool never_left = !back && stored_folder_there(record->stored) && renumbered_file_in_place(*record);
    if (back || never_left) removed |= drop(name);
  }
  if (removed) {
    if (auto flushed = platform::flush_folder_entries(records); !flushed) outcome.note_system(flushed.error());
  }
  return outcome.result();
}

Result<void> remove_stale_records(const QuarantineRoot& root) {
  auto folder = root.folder(kRecordFolderName, false);
  if (!folder) return folder.error();
  if (!*folder) return {};
  return remove_stale_records(root, (*folder)->fd.get());
}

bool back_in_place(const QuarantineRecord& record) {
  if (unchanged_at(record.original, record)) return true;
  return record.restoring_to && same_folder(*record.restoring_to, record.original) &&
         unchanged_at(*record.restoring_to, record);
}

Result<std::vector<QuarantineItem>> list_quarantine_records(const QuarantineRoot& root) {
  auto folder = root.folder(kRecordFolderName, false);
  if (!folder) return Error::message(std::string(kCannotOpenQuarantine) + folder.error().display());
  if (!*folder) return std::vector<QuarantineItem>{};
  auto names = platform::list_names((*folder)->fd.get());
  if (!names) return names.error();
  std::vector<QuarantineItem> items;
  for (const auto& name : *names) {
    auto record = read_quarantine_record((*folder)->fd.get(), (*folder)->path, name);
    if (!record || name != record_file_name(record->id) || !quarantine_record_consistent(root, *record)) continue;
    auto held = stored_entry(root, record->stored);
    const bool available = held && *held && platform::is_file_mode((*held)->mode);
    if (!available && back_in_place(*record)) continue;
    if (available && left_beside_file_in_place(*record, **held)) continue;
    items.push_back({record->id, platform::display_path(record->original), platform::display_path(record->stored),
                     record->moved, record->stamp.size, available});
  }
  sort_quarantine_items(items);
  return items;
}

OrderedJson encode_quarantine_list(const std::vector<QuarantineItem>& items) {
  OrderedJson list = OrderedJson::array();
  for (const auto& item : items) {
    OrderedJson row = OrderedJson::object();
    row["id"] = item.id;
    row["original"] = item.original;
    row["stored"] = item.stored;
    row["moved"] = item.moved;
    row["size"] = item.size;
    row["available"] = item.available;
    list.push_back(std::move(row));
  }
  return list;
}

Reply list_quarantine_command(App& app, const CommandCall&, const Args&) {
  auto root = quarantine_root(app);
  if (!root) return Reply::reject(root.error().display());
  auto items = list_quarantine_records(*root);
  if (!items) return Reply::reject(items.error().display());
  return Reply::json(encode_quarantine_list(*items));
}

}  // namespace brenza::scan::quarantine
