#include "scan/quarantine/restore.h"

#include "platform/data_folder.h"
#include "platform/exclusive_move.h"
#include "platform/files.h"
#include "platform/held_bytes.h"
#include "platform/held_folder.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "scan/action_points.h"
#include "scan/file_operation.h"
#include "scan/quarantine/move.h"
#include "scan/scanner.h"
#include "scan/sort.h"
#include "uuid_text.h"

namespace brenza::scan::quarantine {

namespace {

constexpr std::size_t kStemBudget = 240;
constexpr std::size_t kNameBudget = 250;

Error prefixed(std::string_view prefix, const Error& error) {
  return Error::message(std::string(prefix) + error.display());
}

// Writes the record again with `restoring_to` set to `candidate`, through a new temporary file that a
// rename moves over the record.
Result<void> prepare_restore(int records, const fs::path& records_path, const std::string& record_name,
                             QuarantineRecord& record, const fs::path& candidate) {
  // A write the system refuses names the record folder and what mends it.
  const auto told = [&](const Error& error) { return platform::write_refused(records, records_path, error); };
  record.restoring_to = candidate.native();
  record.reservation.reset();
  auto bytes = serialize_quarantine_record(record);
  if (!bytes) return Error::message(std::string(kCannotRecordDestination));
  const std::string temp = record_rewrite_name(record.id);
  auto file = platform::create_new_file(records, temp, 0600);
  if (!file) return prefixed(kCannotPrepareRestore, told(file.error()));
  auto saved = platform::write_file_replacing_at(records, std::move(*file), temp, record_name, *bytes);
  if (!saved) return prefixed(kCannotSaveDestination, told(saved.error()));
  action_point(kPointRestoreRecordRewritten);
  return {};
}

// The record names no place any more: the restore was refused, nothing moved.
void end_restore(int records, const std::string& record_name, QuarantineRecord& record) {
  record.restoring_to.reset();
  record.reservation.reset();
  (void)rewrite_quarantine_record(records, record_name, record);
}

// `lost`: the file left the quarantine and lost every name of its own at the name (another program
// renamed its save over it); the probe still names its place in the quarantine.
enum class Attempt { restored, taken, lost, failed };

// One rename of the held file to `name` in the held destination folder: a folder of the user's, so the
// move takes a road on which the kernel refuses a taken name wherever the disk has one (the hard link
// before the reservation). A move that reserves the name first notes the reservation in the record
// before the rename.
Attempt try_name(platform::IdentityProbe& held, int destination, const std::string& name, int records,
                 const std::string& record_name, QuarantineRecord& record, Error& error) {
  const auto note = [&](const platform::Reservation& reserved) {
    return note_reservation(records, record_name, record, *record.restoring_to, reserved);
  };
  auto moved = platform::move_held_file(held, destination, name, note, true);
  if (moved) return Attempt::restored;
  if (platform::lost_every_name(moved.error())) return Attempt::lost;
  // Another file that the move took by mistake and could not put back lies at the name: the answer says so.
  if (platform::left_at_new_name(moved.error())) {
    error = moved.error();
    return Attempt::failed;
  }
  if (moved.error().os_code() == EEXIST) return Attempt::taken;
  auto there = platform::entry_info(destination, name);
  if (there && *there) return Attempt::taken;
  error = moved.error();
  return Attempt::failed;
}

// The file is in place: its folder entry is flushed, then the record goes.
RestoreResult finish(int records, const std::string& record_name, int destination, const fs::path& path) {
  const bool flushed = platform::flush_folder_entries(destination).ok();
  action_point(kPointRestored);
  // Without a flushed entry the record stays; the list leaves it out while the file sits unchanged there.
  if (flushed && platform::remove_own_file(records, record_name)) (void)platform::flush_folder_entries(records);
  return {true, platform::display_path(path)};
}

// Another program renamed its save over the name the file had just taken at `path`, and the file has no
// name left: its bytes go back into the quarantine, where its row restores them, and the answer is that
// the name is taken. When they cannot be written there, the answer says what is lost and why.
Result<RestoreResult> kept_in_quarantine(int records, const std::string& record_name, QuarantineRecord& record,
                                         const platform::IdentityProbe& held, const fs::path& path) {
  if (auto kept = keep_in_quarantine(records, record_name, record, held); !kept) {
    return Error::message(std::string(kCannotRestore) + "otro programa guardó un archivo en «" +
                          platform::display_path(path) + "» y " + std::string(kCannotKeepInQuarantine) +
                          kept.error().display());
  }
  return RestoreResult{false, platform::display_path(path)};
}

// Opens the quarantined file at `stored` for its move back: a file of the central folder through the held
// data folder, one of a folder quarantine by its path, which must name its place without a link.
Result<platform::IdentityProbe> open_stored(const QuarantineRoot& root, const fs::path& stored,
                                            const platform::Stamp& stamp) {
  if (auto name = root.central_name(stored)) {
    auto central = root.folder(kCentralFolderName, false);
    if (!central) return central.error();
    if (!*central) return Error::message(std::string(kQuarantineFolderGone));
    auto probe = platform::open_in_folder_checked((*central)->fd.get(), *name, stamp, nullptr);
    if (!probe) return prefixed(kHeldFileCheck, probe.error());
    probe->folder = std::move((*central)->fd);
    probe->name = *name;
    return probe;
  }
  auto resolved = platform::check_no_reparse_ancestors(stored.parent_path());
  if (!resolved || compare_paths(*resolved, stored.parent_path()) != 0) {
    return Error::message(std::string(kQuarantineFolderGone));
  }
  auto probe = platform::open_for_move_checked(stored, stamp);
  if (!probe) return prefixed(kHeldFileCheck, probe.error());
  return probe;
}

}  // namespace

OrderedJson encode_restore_result(const RestoreResult& result) {
  OrderedJson out = OrderedJson::object();
  out["status"] = result.restored ? "restored" : "conflict";
  out["path"] = result.path;
  return out;
}

std::string take_within_byte_budget(std::string_view text, std::size_t budget) {
  std::size_t end = 0;
  while (end < text.size()) {
    const auto lead = static_cast<unsigned char>(text[end]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (end + length > budget || end + length > text.size()) break;
    end += length;
  }
  return std::string(text.substr(0, end));
}

std::string restore_candidate_name(const std::string& name, std::uint32_t n) {
  const auto extension = platform::file_extension(name);
  std::string_view stem_bytes = name;
  if (extension) stem_bytes = stem_bytes.substr(0, name.size() - extension->size() - 1);
  const std::string stem = platform::is_valid_utf8(stem_bytes) ? std::string(stem_bytes) : "Archivo";
  const std::string extension_part =
      extension && platform::is_valid_utf8(*extension) ? "." + std::string(*extension) : std::string();
  const std::string suffix = " (restaurado " + std::to_string(n) + ")";
  const std::size_t used = suffix.size() + extension_part.size();
  const std::size_t budget = used > kStemBudget ? 0 : kStemBudget - used;
  std::string candidate = take_within_byte_budget(stem, budget) + suffix + extension_part;
  if (candidate.size() > kNameBudget) candidate = "Archivo" + suffix;
  return candidate;
}

Result<RestoreResult> restore_from_quarantine(const QuarantineRoot& root, const std::string& id, bool alternate) {
  auto records_folder = root.folder(kRecordFolderName, false);
  // No record folder holds no record; one that is a link, or that others may write in, is refused.
  if (!records_folder) return records_folder.error();
  if (!*records_folder) return Error::message(std::string(kNoLongerQuarantined));
  const fs::path records_path = (*records_folder)->path;
  UniqueFd records = std::move((*records_folder)->fd);
  const std::string record_name = record_file_name(id);
  // Under the file-operation lock nothing else removes a record meanwhile.
  auto record_there = platform::entry_info(records.get(), record_name);
  if (record_there && !*record_there) return Error::message(std::string(kNoLongerQuarantined));
  auto record = read_quarantine_record(records.get(), records_path, record_name);
  if (!record) return record.error();
  if (record->id != id || !quarantine_record_consistent(root, *record)) {
    return Error::message(std::string(kRecordMismatch));
  }

  const fs::path stored(record->stored);
  const fs::path stored_folder = stored.parent_path();
  if (stored_folder.empty() || !stored.has_filename()) return Error::message(std::string(kHeldFileMissing));
  auto held = open_stored(root, stored, record->stamp);
  if (!held) return held.error();
  if (!platform::is_recorded_file(*held, record->identity)) {
    return Error::message(std::string(kHeldFileReplaced));
  }

  const fs::path original(record->original);
  const fs::path original_folder = original.parent_path();
  if (original_folder.empty() || original_folder == original) return Error::message(std::string(kNoOriginalFolder));
  auto destination = check_quarantine_folder(original_folder, false, FolderUse::original);
  if (!destination) return destination.error();
  if (!original.has_filename()) return Error::message(std::string(kNoOriginalName));
  const std::string name = original.filename().native();
  const fs::path target = destination->path / name;

  Error error = Error::system(0);
  if (!alternate) {
    // The record names the place before the file moves there: a move interrupted on a disk that reserves
    // the name first leaves an empty file there, which the clean-up then knows as the restore's own.
    if (auto prepared = prepare_restore(records.get(), records_path, record_name, *record, target); !prepared) {
      return prepared.error();
    }
    switch (try_name(*held, destination->fd.get(), name, records.get(), record_name, *record, error)) {
      case Attempt::restored:
        return finish(records.get(), record_name, destination->fd.get(), target);
      case Attempt::taken:
        end_restore(records.get(), record_name, *record);
        return RestoreResult{false, platform::display_path(target)};
      case Attempt::lost:
        return kept_in_quarantine(records.get(), record_name, *record, *held, target);
      case Attempt::failed:
        if (!platform::left_at_new_name(error)) end_restore(records.get(), record_name, *record);
        return prefixed(kCannotRestore, error);
    }
  }
  for (std::uint32_t n = 1; n <= kAlternativeNames; ++n) {
    const std::string candidate = restore_candidate_name(name, n);
    const fs::path path = destination->path / candidate;
    // A name already taken is passed over without rewriting the record; the last one is always tried.
    if (n < kAlternativeNames) {
      auto there = platform::entry_info(destination->fd.get(), candidate);
      if (there && *there) continue;
    }
    if (auto prepared = prepare_restore(records.get(), records_path, record_name, *record, path); !prepared) {
      return prepared.error();
    }
    switch (try_name(*held, destination->fd.get(), candidate, records.get(), record_name, *record, error)) {
      case Attempt::restored:
        return finish(records.get(), record_name, destination->fd.get(), path);
      case Attempt::taken:
        continue;
      case Attempt::lost:
        return kept_in_quarantine(records.get(), record_name, *record, *held, path);
      case Attempt::failed:
        if (!platform::left_at_new_name(error)) end_restore(records.get(), record_name, *record);
        return prefixed(kCannotRestore, error);
    }
  }
  end_restore(records.get(), record_name, *record);
  return Error::message(std::string(kNoAlternativeName));
}

Result<RestoreResult> restore_quarantine_job(App& app, Scanner& scanner, const std::string& id, bool alternate) {
  auto file_operation = begin_file_operation(app, scanner);
  if (!file_operation) return file_operation.error();
  if (auto scan = current_scan(scanner); scan && !scan->finished()) {
    return Error::message(std::string(kWaitForScanToRestore));
  }
  auto root = quarantine_root(file_operation->data_folder());
  if (!root) return root.error();
  return restore_from_quarantine(*root, id, alternate);
}

Reply restore_quarantine_command(App& app, const CommandCall&, const Args& args) {
  const std::string text = args.text("id");
  const bool alternate = args.boolean("alternate");
  auto id = parse_uuid_text(text, true);
  if (!id) return Reply::reject(std::string(kBadQuarantineId));
  auto result = restore_quarantine_job(app, app.state<Scanner>(), *id, alternate);
  if (!result) return Reply::reject(result.error().display());
  return Reply::json(encode_restore_result(*result));
}

}  // namespace brenza::scan::quarantine
