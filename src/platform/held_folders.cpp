/*
 * Serves checked reads through a fixed table of held folder descriptors, with each folder number
 * placed in the slot given by the number modulo the table's size. A folder is opened and matched
 * against the caller's device and inode only when its slot holds another number or none. After
 * that, each file is opened relative to the held descriptor by `open_in_folder_checked`. Two
 * numbers that share a slot evict each other, which costs a fresh resolve.
 */
#include "platform/held_folders.h"

#include <sys/stat.h>

#include <filesystem>

namespace brenza::platform {

// A count of zero becomes one slot, so the modulo in `open_for_read` never divides by zero.
HeldFolders::HeldFolders(std::size_t slots) : slots_(slots == 0 ? 1 : slots) {}

Result<IdentityProbe> HeldFolders::open_for_read(const std::string& path, const Stamp& stamp, std::uint32_t id,
                                                 const FolderIdentity& expected) {
  if (id == kNoFolderId) return open_for_read_checked(path, stamp);
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The folder part of the path as written: what precedes the last separator ("/" for a file at the root).
  std::string parent;
  if (slash == std::string::npos) {
    parent = ".";
  } else {
    std::size_t end = slash;
    while (end > 0 && path[end - 1] == '/') --end;
    parent = end == 0 ? std::string("/") : path.substr(0, end);
  }
  return open_for_read(parent, name, stamp, id, expected);
}

Result<IdentityProbe> HeldFolders::open_for_read(const std::string& folder_path, const std::string& name,
                                                 const Stamp& stamp, std::uint32_t id, const FolderIdentity& expected) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return Error::system(EINVAL);
  }
  if (id == kNoFolderId) return Error::system(EINVAL);
  Slot& slot = slots_[id % slots_.size()];
  if (slot.id != id || !slot.folder.valid()) {
    // The number is cleared first, so a resolve that fails below leaves the slot to be resolved
    // again on the next call instead of serving the old descriptor.
    slot.id = kNoFolderId;
    auto folder = open_folder_path(folder_path.empty() ? std::string(".") : folder_path);
    if (!folder) return folder.error();
    // The count rises before the identity check, so a folder found to be another one still counts
    // as resolved.
    ++resolved_;
    struct stat st{};
    if (::fstat(folder->get(), &st) != 0) return Error::from_errno();
    // Another folder now at that path (renamed, replaced) holds other files than those the listing saw.
    if (st.st_dev != expected.device || st.st_ino != expected.inode) return Error::message(std::string(kFileChanged));
    slot.folder = std::move(*folder);
    slot.id = id;
  }
  // The shared `volumes_` cache reads each device's volume facts once across all the files of the
  // task.
  return open_in_folder_checked(slot.folder.get(), name, stamp, &volumes_);
}

void HeldFolders::release() {
  for (auto& slot : slots_) {
    slot.folder.reset();
    slot.id = kNoFolderId;
  }
}

}  // namespace brenza::platform
