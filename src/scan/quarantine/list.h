// The quarantine list: one row per record in "registros" whose file the quarantine still holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "command.h"
#include "platform/result.h"
#include "scan/quarantine/places.h"

namespace brenza::scan::quarantine {

inline constexpr std::string_view kCannotOpenQuarantine = "No se pudo abrir la cuarentena: ";

struct QuarantineItem {
  std::string id;
  std::string original;  // display form
  std::string stored;    // display form
  std::uint64_t moved = 0;
  std::uint64_t size = 0;
  bool available = false;
  bool operator==(const QuarantineItem&) const = default;
};

// The rows of the records under `root`, newest first. Unreadable records, records that do not belong where
// they lie and records whose file is back in its place give no row. Only reads.
Result<std::vector<QuarantineItem>> list_quarantine_records(const QuarantineRoot& root);

// Whether the file of a record whose held file is gone sits unchanged at `original` (or at the name of a
// restore under another name in the same folder).
bool back_in_place(const QuarantineRecord& record);

// Removes, in the held record folder, the records that an interrupted move or restore left behind: those
// proven stale, as nothing lies at `stored` and the file with the record's identity (changed or not; on a
// disk that numbers its files anew at each mount, the file with the record's stamp, whatever its index)
// stands at `original`, or at `restoring_to` in the same folder; empty record files; and the temporary files
// "<id>.<uuid>.tmp" through which records are written. A record whose stored file exists always stays.
// On the way it removes what an interrupted move of the record's file left: the empty reservation the
// record notes (at `stored`, also on a later mount of a disk that numbers its files anew, or where the
// record notes only its place, the move stopped before it noted what it made: there its place, its being
// empty and its times prove it; or at `restoring_to`, a place of the user's, only by the identity noted
// and on the mount it was made on, while the file is still held), and the name at `stored`
// of a file that a restore had linked to `restoring_to` (the very file, under both names). An empty file
// that the record does not note stays where it is.
// Run only under the file-operation lock of the data folder (`begin_file_operation`), which no other
// process of the program holds meanwhile, so that nothing is taken for stale while it is being written.
// Fails when the folder cannot be listed, or with the first error of the system met on the way (a record
// that could not be read or removed): the clean-up is then not done.
Result<void> remove_stale_records(const QuarantineRoot& root, int records);
// The same in the record folder of `root`, when there is one (checked as every read of it is).
Result<void> remove_stale_records(const QuarantineRoot& root);

// [{"id","original","stored","moved","size","available"}…]
OrderedJson encode_quarantine_list(const std::vector<QuarantineItem>& items);

Reply list_quarantine_command(App& app, const CommandCall& call, const Args& args);

}  // namespace brenza::scan::quarantine
