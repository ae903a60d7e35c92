/*
 * Thin wrappers over lstat, stat, mkdir and readlink for start-up, each turning errno into the
 * Result types.
 */
#include "platform/attributes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace brenza::platform {

Result<EntryKind> entry_kind(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    // errno is read right after lstat, before anything can change it.
    if (errno == ENOENT || errno == ENOTDIR) return EntryKind::missing;
    return Error::from_errno();
  }
  if (S_ISLNK(st.st_mode)) return EntryKind::link;
  if (S_ISDIR(st.st_mode)) return EntryKind::folder;
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  return EntryKind::other;
}

bool is_folder_following_links(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<void> make_folder(const std::filesystem::path& path, unsigned mode) {
  // EEXIST counts as success even when the existing entry is a file, so the caller must check its
  // kind.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return Error::from_errno();
  return {};
}

Result<std::filesystem::path> running_executable() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so the returned length n builds the string.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return Error::from_errno();
  return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)));
}

}  // namespace brenza::platform
