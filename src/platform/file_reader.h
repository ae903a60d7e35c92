// Reading a user's file that was seen earlier: the file is opened without following a link, checked
// against what was recorded of it, read at offsets, and checked again after the reading, so that a file
// that changed meanwhile is never taken for the one that was seen.
//
//   auto file = FileReader::open(path, stamp);                 // or FileReader(std::move(probe))
//   if (!file) return file.error();                            // "el archivo cambió desde la enumeración"…
//   file->expect(FileReader::Access::sequential);
//   for (offset…) if (auto r = file->read_at(offset, buffer); !r) return r.error();
//   if (auto same = file->recheck(); !same) return same.error();   // changed while it was read
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/held_folders.h"
#include "platform/identity.h"
#include "platform/result.h"

namespace brenza::platform {

namespace fs = std::filesystem;

class FileReader {
 public:
  enum class Access { sequential, random };

  // Opens `path` as `open_for_read_checked` does (no link at any step, only a regular file) and checks it
  // against `stamp`, and against the change time `changed_ticks` when one is given (the walk's; a rename
  // or a rewrite that kept the other times sets it). A difference fails with "el archivo cambió desde la
  // enumeración".
  static Result<FileReader> open(const fs::path& path, const Stamp& stamp,
                                 std::optional<std::uint64_t> changed_ticks = std::nullopt);
  // The same through `folders`, which resolves the file's folder `folder_id` once (see HeldFolders).
  static Result<FileReader> open(HeldFolders& folders, const std::string& path, const Stamp& stamp,
                                 std::uint64_t changed_ticks, std::uint32_t folder_id,
                                 const FolderIdentity& folder);
  // The same for the file `name` of the folder at `folder_path`.
  static Result<FileReader> open(HeldFolders& folders, const std::string& folder_path, const std::string& name,
                                 const Stamp& stamp, std::uint64_t changed_ticks, std::uint32_t folder_id,
                                 const FolderIdentity& folder);
  // Reads through a file already opened and checked by one of the checked openers.
  explicit FileReader(IdentityProbe probe) : probe_(std::move(probe)) {}

  // What the check saw: identity, link count, attributes, size, times; and the open descriptor.
  const IdentityProbe& probe() const { return probe_; }
  IdentityProbe& probe() { return probe_; }

  // Tells the system how the file will be read, for its read-ahead. A hint only; it never fails.
  void expect(Access access) const;
  // Reads exactly `into.size()` bytes starting at `offset`. A file that ends before fails with "el archivo
  // cambió desde la enumeración"; a read error is the system's error.
  Result<void> read_at(std::uint64_t offset, std::span<std::byte> into) const;
  // The same read through a probe that stays with its owner.
  static Result<void> read_at(const IdentityProbe& probe, std::uint64_t offset, std::span<std::byte> into);
  // After a whole read or comparison: the held file must still have the size, times and change time of
  // the check, else "el archivo cambió desde la enumeración".
  Result<void> recheck() const;

 private:
  IdentityProbe probe_;
};

}  // namespace brenza::platform
