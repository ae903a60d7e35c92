/*
 * Opens a user's file through one of three checked routes: by path, through HeldFolders by path,
 * or through HeldFolders by folder and name. Each route compares the probe's change time with the
 * recorded one before wrapping it. Reads go by offset through the probe's descriptor. recheck
 * hands the same probe back to recheck_unchanged.
 */
#include "platform/file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace brenza::platform {

Result<FileReader> FileReader::open(const fs::path& path, const Stamp& stamp,
                                    std::optional<std::uint64_t> changed_ticks) {
  auto probe = open_for_read_checked(path, stamp);
  if (!probe) return probe.error();
  // The change time is compared only when the caller passed one; without it, only `stamp` is
  // checked.
  if (changed_ticks && probe->changed_ticks != *changed_ticks) return Error::message(std::string(kFileChanged));
  return FileReader(std::move(*probe));
}

Result<FileReader> FileReader::open(HeldFolders& folders, const std::string& path, const Stamp& stamp,
                                    std::uint64_t changed_ticks, std::uint32_t folder_id,
                                    const FolderIdentity& folder) {
  auto probe = folders.open_for_read(path, stamp, folder_id, folder);
  if (!probe) return probe.error();
  // Here the change time is always required and compared.
  if (probe->changed_ticks != changed_ticks) return Error::message(std::string(kFileChanged));
  return FileReader(std::move(*probe));
}

Result<FileReader> FileReader::open(HeldFolders& folders, const std::string& folder_path, const std::string& name,
                                    const Stamp& stamp, std::uint64_t changed_ticks, std::uint32_t folder_id,
                                    const FolderIdentity& folder) {
  auto probe = folders.open_for_read(folder_path, name, stamp, folder_id, folder);
  if (!probe) return probe.error();
  if (probe->changed_ticks != changed_ticks) return Error::message(std::string(kFileChanged));
  return FileReader(std::move(*probe));
}

// Offset 0 and length 0 cover the whole file; the return value is ignored because the advice is
// only a hint.
void FileReader::expect(Access access) const {
  ::posix_fadvise(probe_.file.get(), 0, 0, access == Access::sequential ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_RANDOM);
}

Result<void> FileReader::read_at(std::uint64_t offset, std::span<std::byte> into) const {
  return read_at(probe_, offset, into);
}

// pread takes its own offset and leaves the descriptor's position alone, so one probe can serve
// callers reading at different offsets. For example, 100 bytes at offset 0 may come back as 60 and
// then 40 bytes, the second read starting at offset 60.
Result<void> FileReader::read_at(const IdentityProbe& probe, std::uint64_t offset, std::span<std::byte> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    const ssize_t n = ::pread(probe.file.get(), into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno();
    }
    // End of file before the span is full means the file shrank since it was seen.
    if (n == 0) return Error::message(std::string(kFileChanged));
    got += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> FileReader::recheck() const { return recheck_unchanged(probe_); }

}  // namespace brenza::platform
