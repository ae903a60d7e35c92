// The `preview_file` command: one file of a finished analysis' results as the page shows it. The reply is
// raw bytes: the kind (one byte), whether a text was cut (one byte), the page count of a PDF document
// (32-bit little-endian, 0 for any other file), then the UTF-8 text or the image, audio or video bytes.
// It reads only files that are still members of a result group, outside the review exclusions and
// unchanged since the analysis.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app.h"
#include "command.h"
#include "platform/result.h"
#include "scan/result_group.h"

namespace brenza::scan::preview {

inline constexpr std::size_t kHeaderSize = 6;

inline constexpr std::string_view kCannotRead = "No se pudo leer el archivo.";
inline constexpr std::string_view kNoThumbnail = "Miniatura no disponible.";
inline constexpr std::string_view kPdfFailed =
    "El sistema no pudo mostrar esta página del PDF. Puede estar protegido o dañado.";
inline constexpr std::string_view kUnsupportedImage = "El sistema devolvió una imagen no compatible.";

// "Este archivo supera el límite de vista previa de {} MiB." for a limit in bytes.
std::string over_limit_text(std::uint64_t limit);

// The reply for `file`: opens it through the unchanged check, reads it whole (at most its kind's limit) and
// closes it before decoding or rendering. `page` matters only for a PDF document.
Result<std::string> preview_file_body(const ResultFile& file, std::uint32_t page, bool thumbnail);

Reply preview_file_command(App& app, const CommandCall& call, const Args& args);

}  // namespace brenza::scan::preview
