#include "platform/exclusive_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <ctime>
#include <mutex>

#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/identity.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/test_hook.h"

namespace brenza::platform {

namespace {

std::mutex hook_lock;
std::optional<MoveRoad> forced_road;
TestHook<std::string_view> step;

Error changed() { return Error::message(std::string(kFileChanged)); }

// The answers of a file system that lacks the exclusive rename.
bool no_exclusive_rename(int code) { return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP; }
// The answers of a file system that makes no hard links (exFAT answers EPERM).
bool no_hard_links(int code) {
  return code == EPERM || code == EOPNOTSUPP || code == ENOSYS || code == EMLINK || code == EINVAL;
}

bool stat_at(int folder, const std::string& name, struct stat& st) {
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The disk of the folder `folder` refuses every road: the refusal names its mount point.
Error no_road_error(int folder, int code) {
  std::string disk = "?";
  struct stat st{};
  if (::fstat(folder, &st) == 0) {
    for (const auto& mount : *current_mounts()) {
      if (mount.major == ::major(st.st_dev) && mount.minor == ::minor(st.st_dev)) {
        disk = display_path(fs::path(mount.mount_point));
        break;
      }
    }
  }
  return Error::message("La unidad «" + disk + "» " + std::string(kNoSafeMove) +
                        ": no admite el cambio de nombre exclusivo, ni enlaces, ni reservar el nombre nuevo (" +
                        Error::system(code).display() + ")");
}

std::int64_t changed_ns(const struct stat& st) { return st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec; }

// Another file was moved to `to_name` by the road and could not be put back: the refusal says where it is.
Error left_at(const std::string& to_name) {
  return Error::message(std::string(kFileChanged) + "; " + std::string(kLeftAtNewName) + to_name + "»");
}

// A move into a folder of the user's found another file at the new name, which stays there: when the old
// name shows a file too (another file took it since the check), the refusal says where the file at the
// new name is, as for a file that could not be put back; else the file may be a save another program
// renamed onto the name.
Error other_file_at_new_name(int from, const std::string& from_name, const std::string& to_name) {
  struct stat st{};
  return stat_at(from, from_name, st) ? left_at(to_name) : changed();
}

// Removes the reservation `name` while it is still the empty file made for it.
void drop_reservation(int folder, const std::string& name, const Reservation& reservation) {
  if (is_reservation(folder, name, reservation)) ::unlinkat(folder, name.c_str(), 0);
}

// Writes the bytes of `source` into a new file `name` of `folder` (never over anything).
void rewrite_bytes(int source, int folder, const std::string& name) {
  auto file = open_without_links(folder, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (!file) return;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(source, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(file->get(), buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      done += w;
    }
    at += n;
  }
  (void)::fsync(file->get());
}

// Reserves `to_name` by an exclusive create and renames `from_name` over that reservation alone. The
// reservation is held open until the rename, so that bytes another program writes into it meanwhile are
// seen: the move is then refused (EEXIST) and they stay at that name. Fails with the system's code.
Result<void> reserve_and_rename(int from, const std::string& from_name, int to, const std::string& to_name,
                                const std::function<bool()>& still_the_file, const NoteReservation& note) {
  // The place is noted before the reservation is made, with the clock's time, so that a reservation made
  // and not yet noted is still the caller's to settle.
  if (note) {
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (auto noted = note(Reservation{0, 0, now.tv_sec * 1'000'000'000LL + now.tv_nsec}); !noted) return noted;
  }
  auto made = open_without_links(to, to_name, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (!made) return made.error();
  step("made");
  struct stat st{};
  if (::fstat(made->get(), &st) != 0) {
    const int code = errno;
    made->reset();
    ::unlinkat(to, to_name.c_str(), 0);
    return Error::system(code);
  }
  const Reservation reservation{st.st_dev, st.st_ino, changed_ns(st)};
  if (note) {
    if (auto noted = note(reservation); !noted) {
      drop_reservation(to, to_name, reservation);
      return noted;
    }
  }
  step("reserved");
  // The name must still hold the empty file made for it, and the old name the file: the rename then
  // replaces that reservation alone.
  if (!is_reservation(to, to_name, reservation)) {
    struct stat now{};
    const bool written = ::fstat(made->get(), &now) == 0 && now.st_size != 0;
    return written ? Error::system(EEXIST) : changed();
  }
  if (!still_the_file()) {
    drop_reservation(to, to_name, reservation);
    return changed();
  }
  step("checked");
  if (::renameat(from, from_name.c_str(), to, to_name.c_str()) != 0) {
    const int code = errno;
    drop_reservation(to, to_name, reservation);
    return Error::system(code);
  }
  struct stat after{};
  if (::fstat(made->get(), &after) == 0 && after.st_size != 0) {
    // Another program wrote into the reservation in the instant before the rename: the file goes back
    // to its old name, and those bytes take the new name again.
    struct stat moved{};
    if (!stat_at(to, to_name, moved)) return Error::system(EEXIST);
    if (!reserve_and_rename(to, to_name, from, from_name,
                            [&] { return entry_is(to, to_name, moved.st_dev, moved.st_ino); }, {})) {
      return left_at(to_name);
    }
    rewrite_bytes(made->get(), to, to_name);
    return Error::system(EEXIST);
  }
  made->reset();
  step("renamed");
  return {};
}

}  // namespace

bool left_at_new_name(const Error& error) { return error.display().find(kLeftAtNewName) != std::string::npos; }

bool is_reservation(int folder, const std::string& name, const Reservation& reservation) {
  struct stat st{};
  return stat_at(folder, name, st) && S_ISREG(st.st_mode) && st.st_size == 0 && st.st_dev == reservation.device &&
         st.st_ino == reservation.inode && changed_ns(st) == reservation.changed_ns;
}

namespace {

// A descriptor of the file (`device`, `inode`) opened at `name` with the access of `like`; none when the
// name no longer shows that file.
std::optional<UniqueFd> open_like(int like, int folder, const std::string& name, dev_t device, ino_t inode) {
  const int flags = ::fcntl(like, F_GETFL);
  if (flags < 0) return std::nullopt;
  UniqueFd file(::openat(folder, name.c_str(), (flags & (O_ACCMODE | O_PATH)) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  struct stat st{};
  if (!file.valid() || ::fstat(file.get(), &st) != 0 || st.st_dev != device || st.st_ino != inode) return std::nullopt;
  return file;
}

// `users_folder`: the new name is in a folder of the user's (see `move_without_replacing`).
Result<void> by_hard_link(int from, const std::string& from_name, int to, const std::string& to_name, dev_t device,
                          ino_t inode, UniqueFd* reopen, bool users_folder, bool& no_road) {
  const auto old_shows_file = [&] { return entry_is(from, from_name, device, inode); };
  const auto new_shows_file = [&] { return entry_is(to, to_name, device, inode); };
  step("checked");
  if (::linkat(from, from_name.c_str(), to, to_name.c_str(), 0) != 0) {
    no_road = no_hard_links(errno);
    return Error::from_errno();
  }
  step("linked");
  // The caller's descriptor is taken at the new name, so that the old one is no longer open when it goes.
  // It opens only while the new name shows the file.
  bool reopened = false;
  if (reopen != nullptr) {
    if (auto fresh = open_like(reopen->get(), to, to_name, device, inode)) {
      *reopen = std::move(*fresh);
      reopened = true;
    }
  }
  // The move is given up with the file at its old name (the caller has seen it there). The new name, a
  // second name of the file, goes only while it shows the file, checked on that very name right before:
  // one that shows another file (saved there by another program since the link) stays, and the name is
  // taken (EEXIST). The caller's descriptor is taken at the old name again first.
  const auto give_up = [&](Error cause) -> Result<void> {
    if (reopened) {
      if (auto back = open_like(reopen->get(), from, from_name, device, inode)) *reopen = std::move(*back);
    }
    step("undoing");
    struct stat now{};
    if (!stat_at(to, to_name, now)) return cause;
    if (now.st_dev != device || now.st_ino != inode) return Error::system(EEXIST);
    ::unlinkat(to, to_name.c_str(), 0);
    return cause;
  };
  struct stat at_new{};
  const bool new_there = stat_at(to, to_name, at_new);
  if (!new_there || at_new.st_dev != device || at_new.st_ino != inode) {
    // While the old name still shows the file, the link was the file's and another file has taken the new
    // name since.
    if (old_shows_file()) return give_up(changed());
    // The file was seen at the new name and has left both: nothing here is the program's to undo.
    if (!new_there || reopened) return changed();
    // Another file took the old name between the check and the link: the new name is then a second name of
    // it. While the old name still shows that same file, the new name is proved to be that second name.
    // Once the old name shows neither, the file at the new name is proved to come from the old one only in
    // a folder of the program's own, where no other program saves: it is linked back to the old name
    // (never over anything). In a folder of the user's it may be a save another program renamed onto the
    // name since the link: it stays where it is.
    struct stat at_old{};
    const bool second_name = stat_at(from, from_name, at_old) && at_old.st_dev == at_new.st_dev &&
                             at_old.st_ino == at_new.st_ino;
    if (!second_name) {
      if (users_folder) return other_file_at_new_name(from, from_name, to_name);
      if (::linkat(to, to_name.c_str(), from, from_name.c_str(), 0) != 0) return left_at(to_name);
    }
    step("undoing");
    // The new name goes only while both names show that file, each checked right before: one that shows
    // another file by then (a save renamed onto it) stays, and the other file keeps its old name.
    if (!entry_is(from, from_name, at_new.st_dev, at_new.st_ino)) return left_at(to_name);
    if (!entry_is(to, to_name, at_new.st_dev, at_new.st_ino)) return changed();
    if (::unlinkat(to, to_name.c_str(), 0) != 0) return left_at(to_name);
    return changed();
  }
  if (reopen != nullptr && !reopened) return old_shows_file() ? give_up(changed()) : changed();
  step("unlinking");
  // The old name goes only while the new one still shows the file (checked on it right before: another
  // file saved there since would otherwise leave the file with no name), and while it still shows the
  // file itself.
  if (!new_shows_file()) return old_shows_file() ? give_up(changed()) : changed();
  if (old_shows_file() && ::unlinkat(from, from_name.c_str(), 0) != 0) {
    const int code = errno;
    // The old name stays: the move is given up.
    return old_shows_file() ? give_up(Error::system(code)) : Error::system(code);
  }
  step("unlinked");
  return {};
}

Result<void> by_reservation(int from, const std::string& from_name, int to, const std::string& to_name,
                            dev_t device, ino_t inode, const NoteReservation& note, bool users_folder, bool& no_road) {
  const auto old_shows_file = [&] { return entry_is(from, from_name, device, inode); };
  auto moved = reserve_and_rename(from, from_name, to, to_name, old_shows_file, note);
  if (!moved) {
    const int code = moved.error().os_code();
    no_road = code == EPERM || code == EOPNOTSUPP || code == ENOSYS || code == EINVAL;
    return moved;
  }
  if (!entry_is(to, to_name, device, inode)) {
    // In a folder of the user's the file at the new name may be a save another program renamed onto it
    // right after the rename: nothing proves it came from the old name, and it stays.
    if (users_folder) return other_file_at_new_name(from, from_name, to_name);
    // In a folder of the program's own, where no other program saves, it is the one the rename took from
    // the old name (another file took that name between the check and the rename): it goes back there, now
    // free, by the same road.
    struct stat other{};
    if (stat_at(to, to_name, other) &&
        !reserve_and_rename(to, to_name, from, from_name,
                            [&] { return entry_is(to, to_name, other.st_dev, other.st_ino); }, {})) {
      return left_at(to_name);
    }
    return changed();
  }
  return {};
}

}  // namespace

Result<void> move_without_replacing(int from, const std::string& from_name, int to, const std::string& to_name,
                                    dev_t device, ino_t inode, bool held_open, const NoteReservation& note,
                                    UniqueFd* reopen) {
  MoveRoad road = MoveRoad::exclusive_rename;
  {
    std::lock_guard guard(hook_lock);
    if (forced_road) road = *forced_road;
  }
  const auto old_shows_file = [&] { return entry_is(from, from_name, device, inode); };
  if (!old_shows_file()) return changed();
  const bool users_folder = reopen != nullptr;

  if (road == MoveRoad::exclusive_rename) {
    step("checked");
    if (::renameat2(from, from_name.c_str(), to, to_name.c_str(), RENAME_NOREPLACE) == 0) {
      step("renamed");
      if (!entry_is(to, to_name, device, inode)) {
        // The new name shows another file. In a folder of the user's it may be a save another program
        // renamed onto the name right after the rename: nothing proves it came from the old name, and it
        // stays (the caller reads what became of its own file). In a folder of the program's own, where no
        // other program saves, it is the one the rename took from the old name (another file took that
        // name between the check and the rename): it goes back where it was.
        if (users_folder) return other_file_at_new_name(from, from_name, to_name);
        if (::renameat2(to, to_name.c_str(), from, from_name.c_str(), RENAME_NOREPLACE) != 0) {
          return left_at(to_name);
        }
        return changed();
      }
      return {};
    }
    if (!no_exclusive_rename(errno)) return Error::from_errno();
  }

  // The other two roads, in the order that suits the file; the forced one first.
  MoveRoad order[2] = {MoveRoad::hard_link, MoveRoad::reservation};
  if (road == MoveRoad::reservation || (road == MoveRoad::exclusive_rename && held_open && !users_folder)) {
    std::swap(order[0], order[1]);
  }
  int last_code = 0;
  for (MoveRoad next : order) {
    bool no_road = false;
    auto moved = next == MoveRoad::hard_link
                     ? by_hard_link(from, from_name, to, to_name, device, inode, reopen, users_folder, no_road)
                     : by_reservation(from, from_name, to, to_name, device, inode, note, users_folder, no_road);
    if (moved || !no_road) return moved;
    last_code = moved.error().os_code();
    // A forced road is the only one tried.
    if (road != MoveRoad::exclusive_rename) break;
  }
  return no_road_error(to, last_code);
}

namespace testing {
void force_move_road(std::optional<MoveRoad> road) {
  std::lock_guard guard(hook_lock);
  forced_road = road;
}
void set_move_step_hook(std::function<void(std::string_view step)> hook) {
  step.set(std::move(hook));
}
}  // namespace testing

}  // namespace brenza::platform
