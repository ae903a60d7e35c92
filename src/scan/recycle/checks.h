// The two checks that stand between a result file and its removal: the file must still be the one the
// analysis recorded, in its recorded folder, on a fixed local disk, writable and (unless the user
// acknowledged it) not part of an application; and another member of its group must be, right now, an
// independent file with the same bytes. Linux has no share modes, so the descriptors these checks leave
// open freeze nothing: the file action re-checks them after it has acted.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/identity.h"
#include "platform/result.h"
#include "scan/result_group.h"

namespace brenza::scan::recycle {

inline constexpr std::string_view kNoSourceFolder = "No se pudo verificar la carpeta de origen.";
inline constexpr std::string_view kPathChangedOrProtected = "La ruta cambió o pertenece a una ubicación protegida.";
inline constexpr std::string_view kNeedsFixedIdentifiedFile =
    "Esta operación requiere un archivo identificado en una unidad local fija.";
inline constexpr std::string_view kCannotValidate = "No se pudo validar el archivo: ";
inline constexpr std::string_view kChangedRescan = "El archivo cambió desde el análisis. Vuelve a analizarlo.";
inline constexpr std::string_view kProtectedFile = "El sistema protege este archivo de sistema o de solo lectura.";
inline constexpr std::string_view kConfirmRisk =
    "Confirma que entiendes el riesgo para la aplicación antes de continuar.";

inline constexpr std::size_t kCompareChunk = 131'072;

using Opener = Result<platform::IdentityProbe> (*)(const fs::path&, const platform::Stamp&);

// Re-examines the file about to be removed and returns it open. `opener` is the quarantine's or the
// trash's. Its size and times, and then its change time, must be those the walk saw: a change since the
// analysis is "No se pudo validar el archivo: el archivo cambió desde la enumeración".
Result<platform::IdentityProbe> check_destructive_target(const ResultFile& record, bool acknowledge, Opener opener);
inline Result<platform::IdentityProbe> check_quarantine_source(const ResultFile& record, bool acknowledge) {
  return check_destructive_target(record, acknowledge, platform::open_for_move_checked);
}
inline Result<platform::IdentityProbe> check_recycle_source(const ResultFile& record, bool acknowledge) {
  return check_destructive_target(record, acknowledge, platform::open_for_recycle_checked);
}

// The outcome of comparing the target with a candidate copy.
struct CopyProof {
  enum class Outcome { identical, different, failed };
  Outcome outcome = Outcome::different;
  platform::IdentityProbe copy;  // open when identical
  Error error = Error::system(0);  // when failed
};

// Proves that `candidate` is an unchanged file, not the target under another name, with the same bytes as
// the target (read from offset 0 in 128 KiB chunks, stopping at the first difference). Both descriptors
// are re-read afterwards: a file that changed while it was read fails the proof.
CopyProof verify_identical_copy(const platform::IdentityProbe& target, const ResultFile& candidate);

// After a move: the moved file (its descriptor and its new name) must still show the recorded size,
// times and `links`; a kept copy must show its size, all its times (the change time included) and its
// link count, and still be reached by its name. A failure is "el archivo cambió desde la enumeración".
Result<void> recheck_moved(const platform::IdentityProbe& moved, std::uint32_t links);
Result<void> recheck_kept(const platform::IdentityProbe& kept, std::uint32_t links);

}  // namespace brenza::scan::recycle
