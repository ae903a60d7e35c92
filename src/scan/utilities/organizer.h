// The organiser plan: where each file of one folder would go if the folder were sorted into "Organizado"
// by category or by extension. Only proposed; nothing is created, moved or renamed.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "scan/options.h"

namespace brenza::scan::utilities {

namespace fs = std::filesystem;

inline constexpr std::string_view kOrganizedFolderName = "Organizado";
inline constexpr std::string_view kDestinationTaken = "El destino está ocupado o redirigido.";
inline constexpr std::string_view kCategoryFolderTaken = "La carpeta de destino está ocupada o redirigida.";
inline constexpr std::string_view kNoFileName = "El archivo no tiene nombre.";
inline constexpr std::string_view kNoFreeName = "No se encontró un nombre de destino disponible.";

// Longest numbered name proposed, in bytes: a margin below the 255-byte limit of a name on Linux file
// systems. A file keeps its own name, however long, when that name is free.
inline constexpr std::size_t kNumberedNameBudget = 245;

// The folder name of a file category key ("image" → "Imágenes"; unknown keys → "Otros").
std::string_view category_display_name(std::string_view category);

// The sub-folder of "Organizado" that a file goes to under `rule`.
std::string destination_subfolder(std::string_view file_name, Rule rule);

// True when `path` exists as a folder (not a link) or does not exist; false for a file, a link, anything
// else, or any error reading it.
bool check_destination_folder(const fs::path& path);

struct Destination {
  fs::path path;
  bool conflict = false;
};

// The first free name for `source` in `folder` ("name", then "stem (2).ext", "stem (3).ext"…), skipping the
// keys already proposed in `taken`, which gains the chosen key. Fails with kNoFileName, kNoFreeName or the
// system's error when a candidate cannot be examined.
Result<Destination> unique_destination_name(const fs::path& source, const fs::path& folder,
                                            std::set<std::string>& taken);

}  // namespace brenza::scan::utilities
