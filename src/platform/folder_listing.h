// One level of a folder's entries, as the folder tree needs them: names and kinds, read in one pass.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace brenza::platform {

namespace fs = std::filesystem;

struct FolderEntry {
  std::string name;  // the entry's own name, raw bytes
  bool directory = false;
  bool link = false;  // a symbolic link, whatever it points to
};

// The entries of `folder` (never "." or ".."), in the order the system lists them. The folder itself is
// opened without following a link. Kinds come from the listing; only a file system that does not report
// them costs one lstat-like query per entry. A read error ends the listing with what was gathered.
Result<std::vector<FolderEntry>> list_folder_entries(const fs::path& folder);

}  // namespace brenza::platform
