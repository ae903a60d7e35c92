// Turning a settled group of identical files into a stored result group, and the caution texts of files.
#pragma once

#include <optional>
#include <string>

#include "scan/engine.h"
#include "scan/exact.h"

namespace brenza::scan {

inline constexpr std::string_view kWarningLinks =
    "Este archivo tiene otros nombres enlazados en el disco. Revisa la ruta antes de quitarlo.";
inline constexpr std::string_view kWarningFolder = "La carpeta contiene ejecutables y bibliotecas de una aplicación.";

// Checks every member once more, drops second names of one file when `deduplicate` is set, and appends the
// group to the context's results when at least `min_copies` files are left. Returns only a cancellation.
EngineStatus finalize_group(EngineContext& ctx, std::vector<IdentifiedCandidate> group, std::uint64_t min_copies,
                            bool deduplicate);

// The first caution text that applies to a file, or none. `folder` is the number of the file's folder in
// the context's walked folders (what is learnt of the folder is kept by it). `attributes` uses the read-only
// (0x1), hidden (0x2) and system (0x4) bits.
std::optional<std::string> file_warnings(EngineContext& ctx, const fs::path& path, std::uint32_t folder,
                                         std::uint32_t attributes, std::uint32_t links);

// Whether a file may be offered for removal: not read-only, on a fixed local disk, in a folder the user may
// change.
bool eligible_for_removal(const fs::path& path, std::uint32_t attributes, bool index_known);
// The same, with the folder's part of the answer learnt once per folder and device of the scan.
bool eligible_for_removal(EngineContext& ctx, const fs::path& path, std::uint32_t folder, std::uint32_t attributes,
                          bool index_known, dev_t device);

}  // namespace brenza::scan
