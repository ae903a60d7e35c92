// What a path names, read without following a link.
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace brenza::platform {

enum class EntryKind { missing, folder, file, link, other };

// The kind of the entry `path` names itself (a link is a link, never its target); `missing` when nothing
// has that name (ENOENT or ENOTDIR). Other failures are the system's error.
Result<EntryKind> entry_kind(const std::filesystem::path& path);

}  // namespace brenza::platform
