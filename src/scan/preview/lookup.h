// The lookup of one file of a finished analysis' results, shared by the previews, the media clips and the
// copy comparison.
#pragma once

#include <cstdint>
#include <string_view>

#include "app.h"
#include "platform/result.h"
#include "scan/result_group.h"

namespace brenza::scan::preview {

inline constexpr std::string_view kNotInResults = "El archivo ya no está en los resultados.";
inline constexpr std::string_view kExcludedFromReview = "Esta carpeta está excluida de la revisión.";

// A copy of the member `file` of group `group` of the finished analysis `id`, when that group still has
// two members or more and the file lies outside the review exclusions. The results lock is released
// before the exclusions lock is taken.
Result<ResultFile> find_result_file(App& app, std::uint64_t id, std::uint64_t group, std::uint64_t file);

}  // namespace brenza::scan::preview
