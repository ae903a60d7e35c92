// Putting a quarantined file back in the folder it came from, under its former name or, after a clash,
// under "<stem> (restaurado N)<extension>". The file moves by one rename of its open descriptor, so it
// stays on its file system and is never copied; its record goes only once the file is in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app.h"
#include "command.h"
#include "platform/result.h"
#include "scan/file_operation.h"
#include "scan/quarantine/places.h"

namespace brenza::scan {
class Scanner;
}

namespace brenza::scan::quarantine {

inline constexpr std::string_view kBadQuarantineId = "Identificador de cuarentena inválido.";
inline constexpr std::string_view kOperationBusy = kFileOperationInProgress;
inline constexpr std::string_view kWaitForScanToRestore = "Espera a que termine el análisis para restaurar el archivo.";
inline constexpr std::string_view kNoLongerQuarantined =
    "Este archivo ya se restauró o ya no está en cuarentena. Actualiza la lista de la cuarentena.";
inline constexpr std::string_view kRecordMismatch = "El registro de cuarentena no coincide con la ubicación guardada.";
inline constexpr std::string_view kHeldFileMissing = "No se encontró el archivo en cuarentena.";
inline constexpr std::string_view kQuarantineFolderGone = "La carpeta de cuarentena no está disponible.";
inline constexpr std::string_view kHeldFileCheck = "No se pudo comprobar el archivo en cuarentena: ";
inline constexpr std::string_view kHeldFileReplaced =
    "El archivo de cuarentena ha cambiado y no se puede restaurar automáticamente.";
inline constexpr std::string_view kNoOriginalName = "No se encontró el nombre original.";
inline constexpr std::string_view kCannotRecordDestination = "No se pudo registrar el destino de restauración.";
inline constexpr std::string_view kCannotPrepareRestore = "No se pudo preparar la restauración: ";
inline constexpr std::string_view kCannotSaveDestination = "No se pudo guardar el destino de restauración: ";
inline constexpr std::string_view kCannotRestore = "El sistema no pudo restaurar el archivo: ";
inline constexpr std::string_view kNoAlternativeName = "No se encontró un nombre alternativo disponible.";
// After "otro programa guardó un archivo en «<place>» y ": the file lost its name there and its bytes could
// not be written back into the quarantine.
inline constexpr std::string_view kCannotKeepInQuarantine = "el archivo no se pudo guardar de nuevo en la cuarentena: ";

inline constexpr std::uint32_t kAlternativeNames = 999;

struct RestoreResult {
  bool restored = false;  // false: the name at `path` is taken; the file is still in the quarantine
  std::string path;       // display form
  bool operator==(const RestoreResult&) const = default;
};

// {"status": "restored" | "conflict", "path"}.
OrderedJson encode_restore_result(const RestoreResult& result);

// The longest start of `text` made of whole UTF-8 characters whose length in bytes is at most `budget`.
std::string take_within_byte_budget(std::string_view text, std::size_t budget);

// The name of the N-th attempt for the destination `name`: stem, " (restaurado N)" and the extension.
// Lengths are counted in bytes so that the name stays within the system's 255-byte limit: the stem keeps
// at most 240 bytes less the suffix and the extension, and a name over 250 bytes becomes "Archivo" and
// the suffix.
std::string restore_candidate_name(const std::string& name, std::uint32_t n);

// Restores the record `id` (lower-case hyphenated) from the quarantine at `root`. A record that is not
// there (restored meanwhile, as by another window of the program) fails with `kNoLongerQuarantined`; a
// record folder that cannot be trusted or opened fails with the folder check's own error.
Result<RestoreResult> restore_from_quarantine(const QuarantineRoot& root, const std::string& id, bool alternate);

// The command's job: the file-operation lock, a finished (or no) analysis, the root, the restore.
Result<RestoreResult> restore_quarantine_job(App& app, Scanner& scanner, const std::string& id, bool alternate);

Reply restore_quarantine_command(App& app, const CommandCall& call, const Args& args);

}  // namespace brenza::scan::quarantine
