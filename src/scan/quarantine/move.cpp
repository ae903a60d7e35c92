#include "scan/quarantine/move.h"

#include <chrono>

#include "platform/exclusive_move.h"
#include "platform/files.h"
#include "platform/held_bytes.h"
#include "platform/held_folder.h"
#include "scan/action_points.h"

namespace brenza::scan::quarantine {

namespace {

Error prefixed(std::string_view prefix, const Error& error) {
  return Error::message(std::string(prefix) + error.display());
}

}  // namespace

std::uint64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Result<bool> QuarantineMove::undo(platform::IdentityProbe& probe) {
  // The record names the file's old place while the file moves back there, as a restore's record does,
  // and the reservation of a move that reserves that name first: the clean-up settles an interruption
  // alike. When the record cannot be written so, the file moves back as before, with no note.
  auto record = read_quarantine_record(records_.fd.get(), records_.path, record_name_);
  bool noted = false;
  if (record) {
    record->restoring_to = record->original;
    record->reservation.reset();
    noted = rewrite_quarantine_record(records_.fd.get(), record_name_, *record).ok();
  }
  const auto note = [&](const platform::Reservation& reserved) {
    return note_reservation(records_.fd.get(), record_name_, *record, record->original, reserved);
  };
  auto back =
      platform::move_probe_back(probe, origin_, origin_name_, noted ? platform::NoteReservation(note) : nullptr);
  if (!back) {
    if (platform::lost_every_name(back.error())) {
      // The record is read again when it could not be before: it names the file's place in the quarantine.
      if (!record) record = read_quarantine_record(records_.fd.get(), records_.path, record_name_);
      if (!record) return record.error();
      if (auto kept = keep_in_quarantine(records_.fd.get(), record_name_, *record, probe); !kept) return kept.error();
      return false;
    }
    if (noted) {
      record->restoring_to.reset();
      record->reservation.reset();
      (void)rewrite_quarantine_record(records_.fd.get(), record_name_, *record);
    }
    return false;
  }
  (void)platform::remove_own_file(records_.fd.get(), record_name_);
  (void)platform::flush_folder_entries(records_.fd.get());
  return true;
}

Result<void> keep_in_quarantine(int records, const std::string& record_name, QuarantineRecord& record,
                                const platform::IdentityProbe& held) {
  auto kept = platform::write_held_bytes(held.file.get(), held.folder.get(), held.name);
  if (!kept) return kept.error();
  auto state = platform::read_file_state(kept->get());
  if (!state) return state.error();
  auto probe = platform::open_in_folder_checked(held.folder.get(), held.name, state->stamp, nullptr);
  if (!probe) return probe.error();
  record.stamp = KeptStamp::of(probe->stamp).expanded();
  record.identity = probe->identity();
  record.restoring_to.reset();
  record.reservation.reset();
  return rewrite_quarantine_record(records, record_name, record);
}

Result<QuarantineMove> quarantine_move(const platform::DataFolder& data, const ResultFile& file,
                                       platform::IdentityProbe& probe) {
  auto root = quarantine_root(data);
  if (!root) return root.error();
  return quarantine_move_at(*root, file, probe);
}

Result<QuarantineMove> quarantine_move_at(const QuarantineRoot& root, const ResultFile& file,
                                          platform::IdentityProbe& probe) {
  if (!probe.index_known) return Error::message(std::string(kNoFileIndex));
  auto held_records = root.folder(kRecordFolderName, true);
  if (!held_records) return prefixed(kRecordFolderPrefix, held_records.error());
  HeldFolder records = std::move(**held_records);
  const fs::path path(file.path);
  auto target = quarantine_target(root, path);
  if (!target) return target.error();
  // The central folder is reached from the held data folder; a folder quarantine beside the file by its path.
  bool made_beside = false;
  Result<HeldFolder> destination = Error::system(ENOENT);
  if (uses_central_store(root, path)) {
    auto central = root.folder(kCentralFolderName, true);
    if (central) destination = std::move(**central);
    else destination = central.error();
  } else {
    auto there = platform::entry_info_at(*target);
    made_beside = there && !*there;
    destination = check_quarantine_folder(*target, false, FolderUse::quarantine, 1);
  }
  if (!destination) return prefixed(kTargetFolderPrefix, destination.error());
  // A folder quarantine this action made beside the file goes again when the action is refused, if it
  // is still empty.
  auto refused = [&](Error error) {
    if (made_beside) {
      auto info = platform::entry_info_at(destination->path);
      auto parent = platform::open_held_folder(destination->path.parent_path());
      if (info && *info && parent) {
        (void)platform::remove_own_empty_folder(parent->get(), destination->path.filename().native(),
                                                (*info)->device, (*info)->inode);
      }
    }
    return error;
  };

  QuarantineRecord record;
  record.id = platform::new_uuid_v4();
  record.original = file.path;
  record.stored = (destination->path / stored_file_name(record.id)).native();
  record.moved = now_millis();
  record.stamp = file.stamp.expanded();
  record.identity = probe.identity();
  auto bytes = serialize_quarantine_record(record);
  if (!bytes) return refused(Error::message(std::string(kCannotRecordOrigin)));

  // The record is on disk, with its folder entry, before the file moves. It is written under a temporary
  // name "<id>.<uuid>.tmp" and renamed, never over another file, so "<id>.json" only ever holds a whole
  // record; a temporary file left by an interruption is removed by the next clean-up.
  const std::string record_name = record_file_name(record.id);
  const std::string temp_name = record_rewrite_name(record.id);
  auto created = platform::create_new_file(records.fd.get(), temp_name, 0600);
  const auto told = [&](const Error& e) { return platform::write_refused(records.fd.get(), records.path, e); };
  if (!created) return refused(prefixed(kCannotCreateRecord, told(created.error())));
  action_point(kPointRecordCreated);
  auto saved = platform::write_new_file_at(records.fd.get(), std::move(*created), temp_name, record_name, *bytes);
  if (!saved) {
    return refused(saved.error().os_code() == EEXIST ? prefixed(kCannotCreateRecord, saved.error())
                                                     : prefixed(kCannotSaveRecord, told(saved.error())));
  }
  action_point(kPointRecordWritten);

  const std::string origin_name = probe.name;
  // A move that reserves the stored name first notes that reservation in the record before the rename, so
  // that the clean-up knows it after an interruption.
  const auto note = [&](const platform::Reservation& reserved) {
    return note_reservation(records.fd.get(), record_name, record, record.stored, reserved);
  };
  auto moved = platform::move_held_file(probe, destination->fd.get(), stored_file_name(record.id), note);
  if (!moved) {
    // Another file that took the file's name meanwhile and could not be put back lies at the stored name:
    // its record stays, so that it is listed, and the answer says where it is.
    if (platform::left_at_new_name(moved.error())) return prefixed(kCannotMove, moved.error());
    (void)platform::remove_own_file(records.fd.get(), record_name);
    (void)platform::flush_folder_entries(records.fd.get());
    return refused(prefixed(kCannotMove, moved.error()));
  }
  action_point(kPointMoved);
  return QuarantineMove(std::move(records), record_name, std::move(*moved), origin_name);
}

}  // namespace brenza::scan::quarantine
