#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "platform/files.h"

namespace brenza::platform {

namespace {

constexpr std::size_t kNoteLimit = 64;

// Only a file the program made can be its lock: one name (a second one could be a user's file, whose text
// the note would replace), the user's own, readable and writable by its owner and by nobody else (anyone
// who may open it may hold its lock, and so stop every file action of the user).
bool is_own_lock_file(const struct stat& st) {
  return st.st_nlink == 1 && st.st_uid == ::geteuid() && (st.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR) &&
         (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

LockFailure refused(LockFailure::Kind kind) { return LockFailure{kind, Error::system(0)}; }
LockFailure failed(Error error) { return LockFailure{LockFailure::Kind::system, std::move(error)}; }

// What an entry that is no regular file is.
LockFailure::Kind kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return LockFailure::Kind::link;
  if (S_ISDIR(mode)) return LockFailure::Kind::folder;
  return LockFailure::Kind::special;
}

// The verdict on what lies at the name: none when it is the program's own lock file.
std::optional<LockFailure> judge(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return refused(kind_of(st.st_mode));
  if (!is_own_lock_file(st)) return refused(LockFailure::Kind::not_own);
  return std::nullopt;
}

}  // namespace

Result<FileLock, LockFailure> FileLock::try_take(int folder, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return failed(Error::system(EINVAL));
  }
  // What is at the name is judged before it is opened: a FIFO is never opened, and a file of mode 000
  // is refused as such, also for root, whom the open would let in.
  struct stat before{};
  if (::fstatat(folder, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0) {
    if (auto verdict = judge(before)) return *verdict;
  } else if (errno != ENOENT) {
    return failed(Error::from_errno());
  }
  // Made new when missing; an existing one is opened as it is (never truncated), and then proven ours.
  bool made = true;
  auto file = open_without_links(folder, name, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (!file && file.error().os_code() == EEXIST) {
    made = false;
    file = open_without_links(folder, name, O_RDWR);
  }
  if (!file) return file.error().os_code() == ELOOP ? refused(LockFailure::Kind::link) : failed(file.error());
  // A new file gets its mode whatever the process's umask took away.
  if (made && ::fchmod(file->get(), 0600) != 0) return failed(Error::from_errno());
  struct stat st{};
  if (::fstat(file->get(), &st) != 0) return failed(Error::from_errno());
  if (auto verdict = judge(st)) return *verdict;
  while (::flock(file->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return refused(LockFailure::Kind::busy);
    if (errno != EINTR) return failed(Error::from_errno());
  }
  return FileLock(std::move(*file));
}

Result<std::string> FileLock::note() const {
  std::string text(kNoteLimit, '\0');
  for (;;) {
    const ssize_t n = ::pread(file_.get(), text.data(), text.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::from_errno();
    text.resize(static_cast<std::size_t>(n));
    return text;
  }
}

Result<void> FileLock::set_note(std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(file_.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::from_errno();
    done += static_cast<std::size_t>(n);
  }
  if (::ftruncate(file_.get(), static_cast<off_t>(text.size())) != 0) return Error::from_errno();
  return {};
}

}  // namespace brenza::platform
