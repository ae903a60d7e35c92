// Whether a file of an analysis' results is still the file the analysis saw, opened for reading.
#pragma once

#include <string_view>

#include "platform/identity.h"
#include "platform/result.h"
#include "scan/result_group.h"

namespace brenza::scan::preview {

inline constexpr std::string_view kLocationChanged = "La ubicación cambió. Vuelve a analizar la carpeta.";
inline constexpr std::string_view kCannotReadChanged =
    "El archivo cambió o el sistema impide leerlo. Vuelve a analizarlo si cambió.";
inline constexpr std::string_view kChangedSinceScan = "El archivo cambió desde el análisis.";

// Its folder must still resolve to itself without links, it must open as a regular file with its recorded
// size and times, and its identity and link count must be those recorded. The probe holds the file open.
Result<platform::IdentityProbe> check_file_unchanged(const ResultFile& file);

}  // namespace brenza::scan::preview
