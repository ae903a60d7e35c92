// Whether a file or folder seems to belong to an installed program, and the category of an extension.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brenza::platform {

namespace fs = std::filesystem;

inline constexpr std::string_view kRiskHidden = "Archivo oculto o con atributos de sistema.";
inline constexpr std::string_view kRiskLocation =
    "La ubicación parece pertenecer a una aplicación o a su configuración.";
inline constexpr std::string_view kRiskUnknownType =
    "El tipo de archivo no permite determinar si otra aplicación lo necesita.";
inline constexpr std::string_view kRiskComponent =
    "Es un componente, ejecutable o archivo de configuración que un programa podría necesitar.";

// True as soon as the folder's own entries hold an "exe" and a "dll" (ASCII letters in any case), or, on a
// file system with real permissions, a shared library (name.so or name.so.N) beside an executable regular
// file. False when the folder cannot be listed.
bool folder_holds_application(const fs::path& folder);

// The caution text for a file, or none. `plain` is false for a hidden file.
std::optional<std::string> classify_application_risk(const fs::path& path, bool plain);

// The category key ("image", "video", "audio", "document", "archive", "other") of a lower-case extension
// without its dot; the comparison is exact.
std::string_view file_category(std::string_view extension);

}  // namespace brenza::platform
