/*
 * Works on folders held by descriptor. Each name must be a single plain component, and it is
 * opened, made, removed or read relative to its folder's descriptor, never through a link.
 * entry_info and entry_is recognise a file by device and inode. The reservation checks match an
 * empty placeholder by those ids and its change time, tolerating a time step when the ids cannot
 * be relied on. move_held_file and move_probe_back move the file an IdentityProbe holds, then
 * point the probe at its new folder and name. Calls that change the disk report their success to
 * the call_done test hook.
 */
#include "platform/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>

#include "platform/exclusive_move.h"
#include "platform/files.h"
#include "platform/held_bytes.h"
#include "platform/paths.h"
#include "platform/test_hook.h"
#include "platform/volume_id.h"

namespace brenza::platform {

namespace {

// Seconds and nanoseconds are folded into one count, e.g. 3 s and 250 ns gives 3'000'000'250.
std::int64_t nanoseconds(const timespec& time) { return time.tv_sec * 1'000'000'000LL + time.tv_nsec; }

EntryInfo entry_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_mode, st.st_nlink, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// Test hooks: before_move_hook runs just before a held file is moved, and call_done is given the
// name of each completed call.
TestHook<> before_move_hook;
TestHook<std::string_view> call_done;

// A move of the held file `file` (`device`, `inode`) from `from_name` into `to_name` of a folder of the
// user's, whose outcome was `moved`: once its folders are flushed, the file must be seen at the new name.
// When neither name shows it and it has no name of its own left (another program renamed its save over the
// new name), the move fails with `kLostEveryName`; when it lies elsewhere, with "el archivo cambió desde la
// enumeración".
Result<void> seen_at_new_name(Result<void> moved, int file, dev_t device, ino_t inode, int from,
                              const std::string& from_name, int to, const std::string& to_name) {
  // After a reported success both folders are flushed, and then the new name must show the held
  // inode.
  if (moved) {
    (void)flush_folder_entries(to);
    (void)flush_folder_entries(from);
    if (entry_is(to, to_name, device, inode)) return {};
  } else if (entry_is(from, from_name, device, inode) || entry_is(to, to_name, device, inode)) {
    return moved;
  }
  // Neither name shows the file. If it has no name of its own left, the caller can still write its
  // bytes back from the descriptor.
  if (has_no_name_left(file, {{from, from_name}, {to, to_name}})) return Error::message(std::string(kLostEveryName));
  // A success whose file lies elsewhere becomes kFileChanged, while a failure keeps its own error.
  return moved ? Result<void>(Error::message(std::string(kFileChanged))) : moved;
}

}  // namespace

bool plain_name(const std::string& name) {
  // A name is plain when it is one path component: not empty, not "." or "..", and with no "/" or
  // NUL. The two-character string_view makes find_first_of look for the NUL as well.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

Result<UniqueFd> open_held_folder(const fs::path& folder) {
  // O_PATH gives a descriptor that serves as the base of later *at calls without needing read
  // access to the folder.
  return open_without_links(AT_FDCWD, folder, O_PATH | O_DIRECTORY);
}

Result<UniqueFd> open_child_folder(int parent, const std::string& name) {
  if (!plain_name(name)) return Error::system(EINVAL);
  return open_without_links(parent, name, O_PATH | O_DIRECTORY);
}

Result<UniqueFd> make_child_folder(int parent, const std::string& name, mode_t mode) {
  if (!plain_name(name)) return Error::system(EINVAL);
  // An existing name is accepted here. Opening it afterwards without links then refuses one that
  // is a link or no folder, and call_done reports only a folder this call made.
  if (::mkdirat(parent, name.c_str(), mode) != 0) {
    if (errno != EEXIST) return Error::from_errno();
  } else {
    call_done("mkdirat");
  }
  return open_child_folder(parent, name);
}

Result<void> flush_folder_entries(int folder) {
  // The folder is reopened through "." for reading so that fsync has a real descriptor, since a
  // held folder is opened O_PATH.
  UniqueFd dir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return Error::from_errno();
  if (::fsync(dir.get()) != 0) return Error::from_errno();
  call_done("fsync folder");
  return {};
}

Result<UniqueFd> create_new_file(int folder, const std::string& name, mode_t mode) {
  if (!plain_name(name)) return Error::system(EINVAL);
  // O_EXCL makes the create fail with EEXIST instead of reusing anything already at that name.
  auto made = open_without_links(folder, name, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (made) call_done("openat O_CREAT");
  return made;
}

Result<void> write_and_sync(UniqueFd file, std::string_view bytes) {
  std::size_t done = 0;
  // A short write continues from where it stopped, and EINTR retries the same write.
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno();
    }
    done += static_cast<std::size_t>(n);
    call_done("write");
  }
  if (::fsync(file.get()) != 0) return Error::from_errno();
  call_done("fsync");
  // release hands the descriptor to close, so UniqueFd never closes it a second time, and a
  // failing close is reported.
  if (::close(file.release()) != 0) return Error::from_errno();
  call_done("close");
  return {};
}

Result<void> remove_own_file(int folder, const std::string& name) {
  if (!plain_name(name)) return Error::system(EINVAL);
  if (::unlinkat(folder, name.c_str(), 0) != 0) return Error::from_errno();
  call_done("unlinkat");
  return {};
}

Result<void> remove_own_empty_folder(int folder, const std::string& name, dev_t device, ino_t inode) {
  if (!plain_name(name)) return Error::system(EINVAL);
  // The folder is removed only while the name shows the inode the caller expects; otherwise the
  // call fails with ENOENT.
  if (!entry_is(folder, name, device, inode)) return Error::system(ENOENT);
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return Error::from_errno();
  call_done("unlinkat folder");
  return {};
}

Result<UniqueFd> open_regular_in(int folder, const std::string& name) {
  if (!plain_name(name)) return Error::system(EINVAL);
  const auto not_regular = [] { return Error::message(std::string(kNotARegularFile)); };
  struct stat before{};
  // The first look does not follow links, so a FIFO, device or link is refused before it is ever
  // opened.
  if (::fstatat(folder, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return Error::from_errno();
  if (!S_ISREG(before.st_mode)) return not_regular();
  auto file = open_without_links(folder, name, O_RDONLY);
  // ELOOP means a link took the name after the look, and it is reported as not a regular file.
  if (!file) return file.error().os_code() == ELOOP ? not_regular() : file.error();
  // Whatever took the name between the look and the opening is held to the same rule.
  struct stat st{};
  if (::fstat(file->get(), &st) != 0) return Error::from_errno();
  if (!S_ISREG(st.st_mode)) return not_regular();
  return file;
}

Result<std::string> read_capped(int file, std::uint64_t cap) {
  // A file already over the cap is refused by its size, without reading any of it; the read still stops
  // one byte past the cap, for a file that grows meanwhile.
  struct stat st{};
  if (::fstat(file, &st) != 0) return Error::from_errno();
  if (static_cast<std::uint64_t>(st.st_size) > cap) return Error::message(std::string(kFileTooLarge));
  // Reading one byte past the cap reveals growth: with cap 100, up to 101 bytes are read, and 101
  // means too large. UINT64_MAX is kept as it is so that cap + 1 does not wrap to 0.
  auto bytes = read_up_to(file, cap == UINT64_MAX ? cap : cap + 1);
  if (!bytes) return bytes.error();
  if (bytes->size() > cap) return Error::message(std::string(kFileTooLarge));
  return bytes;
}

Result<std::string> read_capped_in(int folder, const std::string& name, std::uint64_t cap) {
  auto file = open_regular_in(folder, name);
  if (!file) return file.error();
  return read_capped(file->get(), cap);
}

Result<std::vector<std::string>> list_names(int folder) {
  // The listing gets its own descriptor through ".", which fdopendir takes over, leaving the held
  // descriptor open.
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::from_errno();
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, Closer> dir(::fdopendir(fd));
  if (!dir) {
    const int code = errno;
    ::close(fd);
    return Error::system(code);
  }
  std::vector<std::string> names;
  for (;;) {
    // errno is cleared before each readdir so that a null result can tell an error from the end.
    // Here a read error fails the whole listing.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return Error::from_errno();
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

Result<std::optional<EntryInfo>> entry_info(int folder, const std::string& name) {
  struct stat st{};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing entry is no error, only an empty result.
    if (errno == ENOENT) return std::optional<EntryInfo>();
    return Error::from_errno();
  }
  return std::optional<EntryInfo>(entry_of(st));
}

bool shows_reservation(const EntryInfo& entry, const Reservation& reservation) {
  // An exact match is an empty regular file with one link whose device, inode and change time are
  // all those noted in the reservation.
  return is_file_mode(entry.mode) && entry.size == 0 && entry.links == 1 && entry.device == reservation.device &&
         entry.inode == reservation.inode && entry.changed_ns == reservation.changed_ns;
}

// Gives the time tolerance in nanoseconds for a folder's disk: none when volume_facts reports
// indexes_kept or the folder cannot be queried. Otherwise it is 10 ms for kExfatMagic, 1 s for
// kFuseMagic and 2 s for any other type.
std::optional<std::int64_t> renumbered_time_step(int folder) {
  constexpr long kExfatMagic = 0x2011BAB0;
  constexpr long kFuseMagic = 0x65735546;
  struct stat st{};
  struct statfs sf{};
  if (::fstat(folder, &st) != 0 || ::fstatfs(folder, &sf) != 0) return std::nullopt;
  if (volume_facts(folder, st.st_dev).indexes_kept) return std::nullopt;
  const long type = static_cast<long>(sf.f_type);
  if (type == kExfatMagic) return 10'000'000LL;
  if (type == kFuseMagic) return 1'000'000'000LL;
  return 2'000'000'000LL;
}

std::optional<std::int64_t> renumbered_time_step_at(const fs::path& folder) {
  // A folder that cannot be opened without links has no step.
  auto held = open_held_folder(folder);
  if (!held) return std::nullopt;
  return renumbered_time_step(held->get());
}

bool shows_own_reservation(const EntryInfo& entry, const Reservation& reservation, std::optional<std::int64_t> step) {
  if (shows_reservation(entry, reservation)) return true;
  if (!is_file_mode(entry.mode) || entry.size != 0 || entry.links != 1) return false;
  // A place-only reservation is matched by times alone. Both times must fall from changed_ns −
  // step up to changed_ns + step + kPlaceNoteWindow, where a missing step counts as 0.
  if (reservation.place_only()) {
    // Made after the note, on a disk that may keep its times to a coarser step.
    const std::int64_t coarse = step.value_or(0);
    const auto after_note = [&](std::int64_t seen) {
      return seen >= reservation.changed_ns - coarse &&
             seen < reservation.changed_ns + coarse + kPlaceNoteWindow;
    };
    return after_note(entry.modified_ns) && after_note(entry.changed_ns);
  }
  // Without exact ids, a match needs a known step and both times strictly within it. For example,
  // with a step of 2 s and a noted 10 s, 11.5 s matches and 12 s does not; the gap is taken as
  // larger minus smaller.
  if (!step) return false;
  const auto within = [&](std::int64_t seen) {
    const std::int64_t apart = seen > reservation.changed_ns ? seen - reservation.changed_ns : reservation.changed_ns - seen;
    return apart < *step;
  };
  return is_file_mode(entry.mode) && entry.size == 0 && entry.links == 1 && within(entry.modified_ns) &&
         within(entry.changed_ns);
}

bool entry_is(int folder, const std::string& name, dev_t device, ino_t inode) {
  struct stat st{};
  // Any failure to look, a missing name included, counts as not being that file.
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return st.st_dev == device && st.st_ino == inode;
}

Result<std::optional<EntryInfo>> entry_info_at(const fs::path& path, bool follow_links) {
  struct stat st{};
  const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    // ENOTDIR, where a part of the path is no folder, is treated like a missing entry.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<EntryInfo>();
    return Error::from_errno();
  }
  return std::optional<EntryInfo>(entry_of(st));
}

Result<UniqueFd> move_held_file(IdentityProbe& probe, int target_folder, const std::string& name,
                                const NoteReservation& note, bool link_first) {
  // The probe must hold a folder and a name, and that name must still show the held inode;
  // otherwise the file changed after it was found.
  if (!probe.folder.valid() || probe.name.empty()) return Error::system(EBADF);
  if (!plain_name(name)) return Error::system(EINVAL);
  struct stat held{};
  if (::fstat(probe.file.get(), &held) != 0) return Error::from_errno();
  if (!entry_is(probe.folder.get(), probe.name, held.st_dev, held.st_ino)) {
    return Error::message(std::string(kFileChanged));
  }
  before_move_hook();
  // The probe's new folder, taken before the move so that nothing can fail once the file has moved.
  UniqueFd arrived(::fcntl(target_folder, F_DUPFD_CLOEXEC, 0));
  if (!arrived.valid()) return Error::from_errno();
  // The move is given the held ids and the note. With link_first it also gets the probe's file,
  // and its outcome is then checked by seen_at_new_name.
  auto moved =
      move_without_replacing(probe.folder.get(), probe.name, target_folder, name, held.st_dev, held.st_ino, true, note,
                             link_first ? &probe.file : nullptr);
  if (link_first) {
    moved = seen_at_new_name(std::move(moved), probe.file.get(), held.st_dev, held.st_ino, probe.folder.get(),
                             probe.name, target_folder, name);
  }
  if (!moved) return moved.error();
  // Without link_first the folders are flushed here. With it, seen_at_new_name already flushed
  // them when the move succeeded.
  if (!link_first) {
    (void)flush_folder_entries(target_folder);
    (void)flush_folder_entries(probe.folder.get());
  }
  // The probe now names the target folder, through the duplicate taken earlier, and the new name.
  // The folder it left is handed back to the caller.
  UniqueFd left = std::exchange(probe.folder, std::move(arrived));
  probe.name = name;
  return left;
}

Result<void> move_probe_back(IdentityProbe& probe, UniqueFd& origin, const std::string& origin_name,
                             const NoteReservation& note) {
  struct stat held{};
  if (::fstat(probe.file.get(), &held) != 0) return Error::from_errno();
  // Moves the file back to `origin_name` in `origin` with the same outcome check as link_first. On
  // success the probe takes over origin's descriptor, leaving `origin` moved from.
  auto moved = move_without_replacing(probe.folder.get(), probe.name, origin.get(), origin_name, held.st_dev,
                                      held.st_ino, true, note, &probe.file);
  moved = seen_at_new_name(std::move(moved), probe.file.get(), held.st_dev, held.st_ino, probe.folder.get(),
                           probe.name, origin.get(), origin_name);
  if (!moved) return moved;
  probe.folder = std::move(origin);
  probe.name = origin_name;
  return {};
}

namespace testing {
// Installs test callbacks for the two hooks above.
void set_before_move_hook(std::function<void()> hook) { before_move_hook.set(std::move(hook)); }
void set_file_call_hook(std::function<void(std::string_view call)> hook) { call_done.set(std::move(hook)); }
}  // namespace testing

}  // namespace brenza::platform
