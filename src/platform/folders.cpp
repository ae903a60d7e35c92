#include "platform/folders.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/files.h"

namespace brenza::platform {

Result<FolderReader> FolderReader::open(const fs::path& folder) {
  auto fd = open_without_links(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY);
  if (!fd) return fd.error();
  DIR* dir = ::fdopendir(fd->get());
  if (dir == nullptr) return Error::from_errno();
  fd->release();  // the listing owns it now
  return FolderReader(dir);
}

Result<FileState> FolderReader::state() const { return read_file_state(::dirfd(dir_.get())); }

Result<std::optional<std::string>> FolderReader::next() {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir_.get());
    if (entry == nullptr) {
      if (errno != 0) return Error::from_errno();
      return std::optional<std::string>();
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return std::optional<std::string>(name);
  }
}

Result<FileState> FolderReader::entry_state(const std::string& name) const {
  return read_entry_state(::dirfd(dir_.get()), name);
}

bool may_change_folder(const fs::path& folder) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace brenza::platform
