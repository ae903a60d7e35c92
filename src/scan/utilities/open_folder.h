// Showing a folder from the storage tools' lists in the desktop's file manager.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "command.h"

namespace brenza::scan::utilities {

inline constexpr std::string_view kFolderUnavailable = "La carpeta no está disponible.";
inline constexpr std::string_view kFolderProtected = "La carpeta pertenece a una ubicación protegida.";
inline constexpr std::string_view kNoFileManager = "No se encontró un gestor de archivos.";
inline constexpr std::string_view kOpenFolderFailed = "No se pudo abrir la carpeta: ";

// Checks that `path` names an ordinary, reachable folder outside the protected places, then asks the file
// manager to show it without waiting for it. Returns the refusal text, or nothing on success.
std::optional<std::string> open_folder_job(const std::string& path);

Reply open_inspected_folder_command(App& app, const CommandCall& call, const Args& args);

}  // namespace brenza::scan::utilities
