// Moving one file of a finished analysis into the quarantine: the places are made, the record is written
// and flushed, then the file is renamed through the descriptor the pre-removal check left open.
#pragma once

#include <string>
#include <string_view>

#include "app.h"
#include "platform/fd.h"
#include "platform/identity.h"
#include "platform/result.h"
#include "scan/quarantine/places.h"
#include "scan/quarantine/record.h"
#include "scan/result_group.h"

namespace brenza::scan::quarantine {

inline constexpr std::string_view kNoFileIndex = "No se pudo identificar el archivo.";
inline constexpr std::string_view kRecordFolderPrefix = "Registro de cuarentena: ";
inline constexpr std::string_view kTargetFolderPrefix = "Carpeta de cuarentena: ";
inline constexpr std::string_view kCannotRecordOrigin = "No se pudo registrar la ubicación original.";
inline constexpr std::string_view kCannotCreateRecord = "No se pudo crear el registro de cuarentena: ";
inline constexpr std::string_view kCannotSaveRecord = "No se pudo guardar el registro de recuperación: ";
inline constexpr std::string_view kCannotMove = "El sistema no pudo mover el archivo a cuarentena: ";

// A finished move, kept so that it can be undone when a re-check finds that a file changed meanwhile.
class QuarantineMove {
 public:
  QuarantineMove() = default;
  QuarantineMove(HeldFolder records, std::string record_name, UniqueFd origin, std::string origin_name)
      : records_(std::move(records)), record_name_(std::move(record_name)), origin_(std::move(origin)),
        origin_name_(std::move(origin_name)) {}
  // Puts the file back under its former name (never over another file) and then removes its record.
  // False when the file cannot go back: it then stays in the quarantine with its record. A file that lost
  // every name of its own on the way (another program renamed its save over its former name) is written
  // back into the quarantine from the descriptor, and its record names that file (`keep_in_quarantine`).
  Result<bool> undo(platform::IdentityProbe& probe);

 private:
  HeldFolder records_;
  std::string record_name_;
  UniqueFd origin_;
  std::string origin_name_;
};

// Moves the probe's file into the quarantine of the data folder held. On failure nothing has moved and no
// record is left (unless removing it failed).
Result<QuarantineMove> quarantine_move(const platform::DataFolder& data, const ResultFile& file,
                                       platform::IdentityProbe& probe);
Result<QuarantineMove> quarantine_move_at(const QuarantineRoot& root, const ResultFile& file,
                                          platform::IdentityProbe& probe);

// Keeps in the quarantine a file held open (`held`) that lost every name of its own as it moved out to a
// folder of the user's (another program renamed its save over that name): its bytes are written back from
// the descriptor at the place it left (the probe's folder and name, the record's stored place), and the
// record `record`, file `record_name` of the held record folder `records`, is written again for that new
// file (its identity and stamp) and names no restore, so that its row restores it.
Result<void> keep_in_quarantine(int records, const std::string& record_name, QuarantineRecord& record,
                                const platform::IdentityProbe& held);

// Milliseconds since 1970 now; 0 before 1970.
std::uint64_t now_millis();

}  // namespace brenza::scan::quarantine
