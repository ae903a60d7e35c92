/*
 * Rescues the bytes of a held file whose names are all gone. has_no_name_left decides whether that
 * happened. write_held_bytes copies the descriptor's content into a temporary file created
 * exclusively in a held folder, gives it the original's access and modification times, flushes it,
 * and moves it to its final name without replacing anything. It then reopens that name and checks
 * that it is the same inode.
 */
#include "platform/held_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/exclusive_move.h"
#include "platform/files.h"
#include "platform/held_folder.h"

namespace brenza::platform {

namespace {

constexpr long kFuseMagic = 0x65735546;

// Copies every byte of `source` into `target`, from the start.
Result<void> copy_bytes(int source, int target) {
  char buffer[65536];
  for (off_t at = 0;;) {
    // pread with an explicit offset reads from the start whatever the descriptor's position is,
    // and leaves that position untouched.
    const ssize_t n = ::pread(source, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::from_errno();
    if (n == 0) return {};
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(target, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Error::from_errno();
      // A write that accepts nothing would loop forever, so it counts as an I/O error.
      if (w == 0) return Error::system(EIO);
      done += w;
    }
    at += n;
  }
}

}  // namespace

bool lost_every_name(const Error& error) { return error.display().find(kLostEveryName) != std::string::npos; }

bool has_no_name_left(int file, std::initializer_list<NameIn> names) {
  struct stat st{};
  if (::fstat(file, &st) != 0) return false;
  if (st.st_nlink == 0) return true;
  // More than one link means another name still exists. Exactly one counts as gone only on a
  // kFuseMagic disk, and only when none of `names` shows this device and inode.
  if (st.st_nlink != 1) return false;
  struct statfs disk{};
  if (::fstatfs(file, &disk) != 0 || disk.f_type != kFuseMagic) return false;
  for (const auto& [folder, name] : names) {
    if (entry_is(folder, std::string(name), st.st_dev, st.st_ino)) return false;
  }
  return true;
}

Result<UniqueFd> write_held_bytes(int file, int folder, const std::string& name) {
  struct stat held{};
  if (::fstat(file, &held) != 0) return Error::from_errno();
  // Named after the file (within the longest name a disk allows), so that an interruption leaves bytes
  // that tell whose they are.
  const std::string temp = name.substr(0, 200) + "." + new_uuid_v4() + ".tmp";
  auto made = create_new_file(folder, temp, 0600);
  if (!made) return made.error();
  struct stat st{};
  const timespec times[2] = {held.st_atim, held.st_mtim};
  Result<void> written = copy_bytes(file, made->get());
  if (written && ::futimens(made->get(), times) != 0) written = Error::from_errno();
  if (written && ::fsync(made->get()) != 0) written = Error::from_errno();
  if (written && ::fstat(made->get(), &st) != 0) written = Error::from_errno();
  if (written) written = move_without_replacing(folder, temp, folder, name, st.st_dev, st.st_ino);
  if (!written) {
    // The temporary name is removed only while it still shows this very file, so whatever else
    // took that name is left alone.
    if (::fstat(made->get(), &st) == 0 && entry_is(folder, temp, st.st_dev, st.st_ino)) {
      ::unlinkat(folder, temp.c_str(), 0);
    }
    return written.error();
  }
  (void)flush_folder_entries(folder);
  UniqueFd kept(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat now{};
  if (!kept.valid()) return Error::from_errno();
  // The final name is reopened without links and must be the inode that was moved; anything that
  // took the name in between is refused.
  if (::fstat(kept.get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    return Error::message(std::string(kFileChanged));
  }
  return kept;
}

}  // namespace brenza::platform
