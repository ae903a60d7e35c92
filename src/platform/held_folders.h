// Checked reads of the many files of one task, each folder resolved once. The first file of a folder has
// the folder opened by its path without following a link at any step, and checked to be the folder the
// caller saw (device and inode); the folder's path descriptor is then held, in a small cache, and the next
// files of that folder are opened relative to it with every check of a file's own open.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "platform/identity.h"
#include "platform/result.h"
#include "platform/volume_id.h"

namespace brenza::platform {

// A folder as a listing saw it.
struct FolderIdentity {
  dev_t device = 0;
  std::uint64_t inode = 0;
};

// The number of a folder that is not told: its files are opened by their whole path every time.
inline constexpr std::uint32_t kNoFolderId = UINT32_MAX;

class HeldFolders {
 public:
  explicit HeldFolders(std::size_t slots = 128);

  // Opens `path` for reading as `open_for_read_checked` does (the probe holds neither folder nor name).
  // `id` is the caller's number for the file's folder and `expected` that folder as the caller saw it: a
  // folder held under `id` serves the open; otherwise the folder is opened by its path without a link at
  // any step and must be `expected`, else "el archivo cambió desde la enumeración", and is held.
  Result<IdentityProbe> open_for_read(const std::string& path, const Stamp& stamp, std::uint32_t id,
                                      const FolderIdentity& expected);
  // The same for the file `name` of the folder at `folder_path`.
  Result<IdentityProbe> open_for_read(const std::string& folder_path, const std::string& name, const Stamp& stamp,
                                      std::uint32_t id, const FolderIdentity& expected);
  // Lets go of every held folder: the next open in each resolves its path again.
  void release();
  // How many folders were resolved by their path so far.
  std::uint64_t resolved() const { return resolved_; }

 private:
  struct Slot {
    std::uint32_t id = kNoFolderId;
    UniqueFd folder;
  };
  std::vector<Slot> slots_;
  VolumeNumbers volumes_;
  std::uint64_t resolved_ = 0;
};

}  // namespace brenza::platform
