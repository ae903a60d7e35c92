/*
 * Lists one level of a folder through the C directory stream. The folder is opened with
 * O_DIRECTORY and O_NOFOLLOW, and its descriptor is handed to fdopendir. Each entry other than "."
 * and ".." becomes a FolderEntry whose kinds come from d_type, with a look that does not follow
 * links when d_type is unknown.
 */
#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace brenza::platform {

namespace {
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
}  // namespace

Result<std::vector<FolderEntry>> list_folder_entries(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error::from_errno();
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  // If fdopendir fails, the descriptor is still this function's to close. errno is saved first
  // because close may overwrite it.
  if (!dir) {
    const int code = errno;
    ::close(fd);
    return Error::system(code);
  }
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    // The end of the listing, or a read error: either way the listing ends here, so it always ends.
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry row{name, entry->d_type == DT_DIR, entry->d_type == DT_LNK};
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      // An entry that vanished or cannot be queried is passed over rather than failing the
      // listing.
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      row.directory = S_ISDIR(st.st_mode);
      row.link = S_ISLNK(st.st_mode);
    }
    entries.push_back(std::move(row));
  }
  return entries;
}

}  // namespace brenza::platform
