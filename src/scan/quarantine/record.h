// The stored record of one quarantined file: one JSON file "<id>.json" in the record folder "registros" of
// the quarantine root, written before its file moves and deleted once the file is back in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/exclusive_move.h"
#include "platform/identity.h"
#include "platform/result.h"

namespace brenza::scan::quarantine {

inline constexpr std::string_view kRecordReadFailed = "No se pudo leer el registro de cuarentena: ";
inline constexpr std::string_view kRecordIncomplete = "El registro de cuarentena está incompleto.";
inline constexpr std::uint64_t kRecordSizeCap = 262'144;

// The empty file that a move reserves at `place` before renaming over it, noted by its place before it is
// made (with no identity yet: `inode` 0 and the clock's time, see `platform::Reservation`) and by its
// identity once made, before that rename: the only empty file that a clean-up may take for the program's own.
struct RecordedReservation {
  std::string place;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const RecordedReservation&) const = default;
};

struct QuarantineRecord {
  std::string id;        // 36-character lower-case hyphenated UUID
  std::string original;  // the file's path before the move (raw bytes, valid UTF-8)
  std::string stored;    // where the moved file lies
  std::uint64_t moved = 0;  // ms since 1970
  platform::Stamp stamp;
  platform::Identity identity;
  std::optional<std::string> restoring_to;  // the name a restore under another name is trying
  std::optional<RecordedReservation> reservation;  // written only when set; records of before have none
  bool operator==(const QuarantineRecord&) const = default;
};

// The record file's bytes: one compact JSON object, members in their order, "restoring_to" null when none,
// "reservation" ({"place","device","inode","changed"}) only when there is one.
// None when a path is not valid UTF-8.
std::optional<std::string> serialize_quarantine_record(const QuarantineRecord& record);

// The record held by `bytes`, or none when they break a reader rule: not JSON, a byte-order mark, text
// after the value, a member of the record, its "stamp" or its "identity" given twice, a required member
// missing, a value of another type or out of range, an "id" that is no UUID.
std::optional<QuarantineRecord> parse_quarantine_record(std::string_view bytes);

// Reads the record file `name` of the held record folder `folder_path` (at most 256 KiB, a regular file of
// the user's alone, reached without
// a link). Fails with "No se pudo leer el registro de cuarentena: " + the error, or "El registro de
// cuarentena está incompleto.".
Result<QuarantineRecord> read_quarantine_record(int folder, const std::filesystem::path& folder_path,
                                                 const std::string& name);

// Writes `record` again over its file `record_name` in the held record folder `records`, through a new
// temporary file renamed over it, so the file only ever holds a whole record.
Result<void> rewrite_quarantine_record(int records, const std::string& record_name, const QuarantineRecord& record);

// Notes in `record` the reservation a move makes at `place` and writes the record again: run by the move
// before it makes that reservation (its place alone) and before its rename over it (its identity), see
// `platform::NoteReservation`.
Result<void> note_reservation(int records, const std::string& record_name, QuarantineRecord& record,
                              const std::string& place, const platform::Reservation& reservation);

// The reservation a record notes, as the move told it.
inline platform::Reservation as_reservation(const RecordedReservation& noted) {
  return {static_cast<dev_t>(noted.device), static_cast<ino_t>(noted.inode), noted.changed_ns};
}

// "<id>.json" and "<id>.bin".
inline std::string record_file_name(std::string_view id) { return std::string(id) + ".json"; }
inline std::string stored_file_name(std::string_view id) { return std::string(id) + ".bin"; }
// "<id>.<new uuid>.tmp": the temporary file through which a record is written whole.
std::string record_rewrite_name(std::string_view id);
// Whether `name` has the form of such a temporary file.
bool is_record_rewrite(const std::string& name);

}  // namespace brenza::scan::quarantine
