// The program's temporary folders: each is made new in the system's temporary folder and held, for as long
// as it exists, by a lock on the folder itself. It goes when its work is done or when the program closes; a
// folder that a killed run left is removed at the next start, and one that another running copy of the
// program holds is left alone.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace brenza::platform {

namespace fs = std::filesystem;

// A folder of this run named `prefix` and a new UUID in the system's temporary folder, readable by its
// owner only. It is removed, with the files made in it, when the value goes or the program closes.
class TempFolder {
 public:
  static Result<TempFolder> create(std::string_view prefix);
  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const fs::path& path() const { return path_; }

 private:
  TempFolder(fs::path path, std::uint64_t key) : path_(std::move(path)), key_(key) {}
  fs::path path_;
  std::uint64_t key_ = 0;  // 0: moved from
};

// Removes what a killed run left in the system's temporary folder, and only that: a folder (never reached
// through a link) of this user named exactly `prefix` and a lower-case v4 UUID, whose lock no running
// program holds. A folder held by another copy is kept; one an older build made, which takes no lock, is
// kept until nothing in it was written for `stale_after`. Folders that merely start with `prefix` are the
// user's and are never touched.
void remove_abandoned_temp_folders(std::string_view prefix, std::chrono::seconds stale_after);

// At the program's close: ends every child it started (see `end_all_children`), then removes its temporary
// folders. No child is started and no folder made after it.
void release_owned_at_close();

}  // namespace brenza::platform
