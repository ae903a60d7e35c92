// What a path names, and the few plain folder operations of the program's own start-up.
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace brenza::platform {

enum class EntryKind { missing, folder, file, link, other };

// The kind of the entry `path` names itself (a link is a link, never its target); `missing` when nothing
// has that name (ENOENT or ENOTDIR). Other failures are the system's error.
Result<EntryKind> entry_kind(const std::filesystem::path& path);

// Whether `path` names a folder, following links (a link to a folder counts); any failure is "no".
bool is_folder_following_links(const std::filesystem::path& path);

// Creates the folder `path` with `mode` when it is missing (its parent must exist); an existing entry of
// that name is left as it is.
Result<void> make_folder(const std::filesystem::path& path, unsigned mode);

// The path of the running executable.
Result<std::filesystem::path> running_executable();

}  // namespace brenza::platform
