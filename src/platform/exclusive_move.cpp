#include "platform/exclusive_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <mutex>

#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/identity.h"
#include "platform/mounts.h"
#include "platform/paths.h"

namespace brenza::platform {

namespace {

std::mutex hook_lock;
std::optional<MoveRoad> forced_road;
std::function<void(std::string_view)> step_hook;

void step(std::string_view name) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard guard(hook_lock);
    hook = step_hook;
  }
  if (hook) hook(name);
}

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

// Removes the reservation `name` while it is still the empty file (`device`, `inode`) made for it.
void drop_reservation(int folder, const std::string& name, dev_t device, ino_t inode) {
  struct stat st{};
  if (stat_at(folder, name, st) && st.st_dev == device && st.st_ino == inode && S_ISREG(st.st_mode) && st.st_size == 0) {
    ::unlinkat(folder, name.c_str(), 0);
  }
}

// Reserves `to_name` by an exclusive create and renames `from_name` over that reservation alone. The
// reservation's identity is returned through `reserved` once it is made. Fails with the system's code.
Result<void> reserve_and_rename(int from, const std::string& from_name, int to, const std::string& to_name,
                                const std::function<bool()>& still_the_file) {
  auto made = open_without_links(to, to_name, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!made) return made.error();
  struct stat reservation{};
  if (::fstat(made->get(), &reservation) != 0) {
    const int code = errno;
    made->reset();
    ::unlinkat(to, to_name.c_str(), 0);
    return Error::system(code);
  }
  made->reset();
  step("reserved");
  // The name must still hold the empty file made for it, and the old name the file: the rename then
  // replaces that reservation alone.
  struct stat now{};
  if (!stat_at(to, to_name, now) || now.st_dev != reservation.st_dev || now.st_ino != reservation.st_ino ||
      now.st_size != 0) {
    return changed();
  }
  if (!still_the_file()) {
    drop_reservation(to, to_name, reservation.st_dev, reservation.st_ino);
    return changed();
  }
  step("checked");
  if (::renameat(from, from_name.c_str(), to, to_name.c_str()) != 0) {
    const int code = errno;
    drop_reservation(to, to_name, reservation.st_dev, reservation.st_ino);
    return Error::system(code);
  }
  step("renamed");
  return {};
}

}  // namespace

bool is_empty_reservation(int folder, const std::string& reservation, dev_t device, ino_t inode) {
  struct stat st{};
  return stat_at(folder, reservation, st) && S_ISREG(st.st_mode) && st.st_size == 0 &&
         !(st.st_dev == device && st.st_ino == inode);
}

namespace {

Result<void> by_hard_link(int from, const std::string& from_name, int to, const std::string& to_name, dev_t device,
                          ino_t inode, bool& no_road) {
  const auto old_shows_file = [&] { return entry_is(from, from_name, device, inode); };
  step("checked");
  if (::linkat(from, from_name.c_str(), to, to_name.c_str(), 0) != 0) {
    no_road = no_hard_links(errno);
    return Error::from_errno();
  }
  step("linked");
  struct stat at_new{}, at_old{};
  const bool new_there = stat_at(to, to_name, at_new);
  if (!new_there || at_new.st_dev != device || at_new.st_ino != inode) {
    // Another file took the old name between the check and the link: the new name is a second name of
    // it, removed while the old name still shows that same file.
    if (new_there && stat_at(from, from_name, at_old) && at_old.st_dev == at_new.st_dev &&
        at_old.st_ino == at_new.st_ino) {
      ::unlinkat(to, to_name.c_str(), 0);
    }
    return changed();
  }
  // The new name shows the file: the old one goes, while it still shows it.
  if (old_shows_file() && ::unlinkat(from, from_name.c_str(), 0) != 0) {
    const int code = errno;
    // The old name stays: the new one, a second name of the same file, goes again.
    if (old_shows_file()) ::unlinkat(to, to_name.c_str(), 0);
    return Error::system(code);
  }
  return {};
}

Result<void> by_reservation(int from, const std::string& from_name, int to, const std::string& to_name,
                            dev_t device, ino_t inode, bool& no_road) {
  const auto old_shows_file = [&] { return entry_is(from, from_name, device, inode); };
  auto moved = reserve_and_rename(from, from_name, to, to_name, old_shows_file);
  if (!moved) {
    const int code = moved.error().os_code();
    no_road = code == EPERM || code == EOPNOTSUPP || code == ENOSYS || code == EINVAL;
    return moved;
  }
  if (!entry_is(to, to_name, device, inode)) {
    // Another file took the old name between the check and the rename: it goes back to the old name, now
    // free, by the same road.
    struct stat other{};
    if (stat_at(to, to_name, other)) {
      (void)reserve_and_rename(to, to_name, from, from_name,
                               [&] { return entry_is(to, to_name, other.st_dev, other.st_ino); });
    }
    return changed();
  }
  return {};
}

}  // namespace

Result<void> move_without_replacing(int from, const std::string& from_name, int to, const std::string& to_name,
                                    dev_t device, ino_t inode, bool held_open) {
  MoveRoad road = MoveRoad::exclusive_rename;
  {
    std::lock_guard guard(hook_lock);
    if (forced_road) road = *forced_road;
  }
  const auto old_shows_file = [&] { return entry_is(from, from_name, device, inode); };
  if (!old_shows_file()) return changed();

  if (road == MoveRoad::exclusive_rename) {
    step("checked");
    if (::renameat2(from, from_name.c_str(), to, to_name.c_str(), RENAME_NOREPLACE) == 0) {
      step("renamed");
      if (!entry_is(to, to_name, device, inode)) {
        // Another file took the old name between the check and the rename: put it back where it was.
        ::renameat2(to, to_name.c_str(), from, from_name.c_str(), RENAME_NOREPLACE);
        return changed();
      }
      return {};
    }
    if (!no_exclusive_rename(errno)) return Error::from_errno();
  }

  // The other two roads, in the order that suits the file; the forced one first.
  MoveRoad order[2] = {MoveRoad::hard_link, MoveRoad::reservation};
  if (road == MoveRoad::reservation || (road == MoveRoad::exclusive_rename && held_open)) {
    std::swap(order[0], order[1]);
  }
  int last_code = 0;
  for (MoveRoad next : order) {
    bool no_road = false;
    auto moved = next == MoveRoad::hard_link ? by_hard_link(from, from_name, to, to_name, device, inode, no_road)
                                             : by_reservation(from, from_name, to, to_name, device, inode, no_road);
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
  std::lock_guard guard(hook_lock);
  step_hook = std::move(hook);
}
}  // namespace testing

}  // namespace brenza::platform
