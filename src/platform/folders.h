// Reading a folder's entries through its own descriptor, and whether this process may change a folder.
#pragma once

#include <dirent.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "platform/identity.h"
#include "platform/result.h"

namespace brenza::platform {

namespace fs = std::filesystem;

// One open folder being listed. Entries are named relative to the folder's descriptor, so a folder
// renamed or replaced during the listing never leads the reader elsewhere.
//
//   auto folder = FolderReader::open(path);            // ELOOP: a link on the way; ENOTDIR: no folder
//   while (auto name = folder->next()) {               // an error: the listing itself failed
//     if (!*name) break;                               // the end of the listing
//     auto state = folder->entry_state(**name);        // one statx, the entry itself, never a link's target
//   }
class FolderReader {
 public:
  // Opens `folder` for listing without following a link at any step: a link anywhere on the path fails
  // with ELOOP, a path that is no folder with ENOTDIR.
  static Result<FolderReader> open(const fs::path& folder);

  // The folder's own state (its device and inode tell one folder from another).
  Result<FileState> state() const;
  // The next entry's name, "." and ".." left out; none at the end of the listing. A failure of the listing
  // itself is an error; the caller stops listing then.
  Result<std::optional<std::string>> next();
  // The same with the entry's kind as the listing reports it; `unknown` on file systems that do not say.
  // `other`: a FIFO, a socket or a device.
  enum class Kind { unknown, folder, link, file, other };
  struct Entry {
    std::string name;
    Kind kind = Kind::unknown;
  };
  Result<std::optional<Entry>> next_entry();
  // The state of an entry of this folder, read without following a link (a link shows as a link).
  Result<FileState> entry_state(const std::string& name) const;

 private:
  static constexpr std::size_t kBufferBytes = 32'768;
  explicit FolderReader(UniqueFd folder) : folder_(std::move(folder)), buffer_(new char[kBufferBytes]) {}
  UniqueFd folder_;
  // Entries as the system hands them over, read straight from the descriptor many at a time.
  std::unique_ptr<char[]> buffer_;
  std::size_t filled_ = 0;
  std::size_t next_ = 0;
};

// One level of a folder's entries with their kinds, as the folder tree needs them: the kinds come from the
// listing, and only where it does not say them from one query of the entry (never following a link). An
// entry that cannot be queried is passed over, and a listing that fails ends with what was gathered.
struct FolderEntry {
  std::string name;  // the entry's own name, raw bytes
  bool directory = false;
  bool link = false;  // a symbolic link, whatever it points to
};
Result<std::vector<FolderEntry>> list_folder_entries(const fs::path& folder);

// Whether this process may add and remove names in `folder` (write access, as the kernel judges it for
// the process's effective ids). Removing or renaming a file needs it.
bool may_change_folder(const fs::path& folder);

}  // namespace brenza::platform
