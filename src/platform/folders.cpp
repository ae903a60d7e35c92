/*
 * Lists a folder through one descriptor opened without links, reading records with getdents64 into
 * a fixed buffer and handing them out one at a time. next and list_folder_entries build on
 * next_entry, and state and entry_state query through the same descriptor. The buffer position
 * (filled_, next_) carries over between calls, so entries come out in the kernel's order across
 * batches.
 */
#include "platform/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace brenza::platform {

Result<FolderReader> FolderReader::open(const fs::path& folder) {
  auto fd = open_without_links(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY);
  if (!fd) return fd.error();
  return FolderReader(std::move(*fd));
}

Result<FileState> FolderReader::state() const { return read_file_state(folder_.get()); }

Result<std::optional<std::string>> FolderReader::next() {
  auto entry = next_entry();
  if (!entry) return entry.error();
  if (!*entry) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*entry)->name));
}

Result<std::optional<FolderReader::Entry>> FolderReader::next_entry() {
  for (;;) {
    // Once every record of the last batch has been consumed, a new batch is read. A batch of 0
    // bytes means the end of the listing, and an interrupted call is retried.
    if (next_ >= filled_) {
      const ssize_t n = ::getdents64(folder_.get(), buffer_.get(), kBufferBytes);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error::from_errno();
      }
      if (n == 0) return std::optional<Entry>();
      filled_ = static_cast<std::size_t>(n);
      next_ = 0;
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_.get() + next_);
    // Records differ in length, so d_reclen is what steps to the next record within the batch.
    next_ += entry->d_reclen;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Any d_type not matched below (FIFO, socket, device) stays `other`.
    Kind kind = Kind::other;
    if (entry->d_type == DT_DIR) kind = Kind::folder;
    if (entry->d_type == DT_LNK) kind = Kind::link;
    if (entry->d_type == DT_REG) kind = Kind::file;
    if (entry->d_type == DT_UNKNOWN) kind = Kind::unknown;
    return std::optional<Entry>(Entry{std::string(name), kind});
  }
}

Result<FileState> FolderReader::entry_state(const std::string& name) const {
  return read_entry_state(folder_.get(), name);
}

Result<std::vector<FolderEntry>> list_folder_entries(const fs::path& folder) {
  auto listing = FolderReader::open(folder);
  if (!listing) return listing.error();
  std::vector<FolderEntry> entries;
  for (;;) {
    auto next = listing->next_entry();
    // The end of the listing, or a read error: either way the listing ends here, so it always ends.
    if (!next || !*next) break;
    auto& entry = **next;
    FolderEntry row{std::move(entry.name), entry.kind == FolderReader::Kind::folder,
                    entry.kind == FolderReader::Kind::link};
    // Only file systems that leave d_type unknown cost one query per entry, and an entry whose
    // query fails is passed over.
    if (entry.kind == FolderReader::Kind::unknown) {
      auto state = listing->entry_state(row.name);
      if (!state) continue;
      row.directory = S_ISDIR(state->mode);
      row.link = S_ISLNK(state->mode);
    }
    entries.push_back(std::move(row));
  }
  return entries;
}

bool may_change_folder(const fs::path& folder) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace brenza::platform
