#include "platform/attributes.h"

#include <sys/stat.h>

namespace brenza::platform {

Result<EntryKind> entry_kind(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return EntryKind::missing;
    return Error::from_errno();
  }
  if (S_ISLNK(st.st_mode)) return EntryKind::link;
  if (S_ISDIR(st.st_mode)) return EntryKind::folder;
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  return EntryKind::other;
}

}  // namespace brenza::platform
