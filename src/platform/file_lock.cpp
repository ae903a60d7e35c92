#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace brenza::platform {

namespace {

constexpr std::size_t kNoteLimit = 64;

}  // namespace

Result<FileLock> FileLock::try_take(int folder, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return Error::system(EINVAL);
  }
  // Anything but a regular file at the name is refused before it is opened.
  struct stat before{};
  if (::fstatat(folder, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(before.st_mode)) {
    return Error::message(std::string(kNotARegularFile));
  }
  auto file = open_without_links(folder, name, O_RDWR | O_CREAT, 0600);
  if (!file) return file.error().os_code() == ELOOP ? Error::message(std::string(kNotARegularFile)) : file.error();
  struct stat st{};
  if (::fstat(file->get(), &st) != 0) return Error::from_errno();
  if (!S_ISREG(st.st_mode)) return Error::message(std::string(kNotARegularFile));
  while (::flock(file->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return Error::from_errno();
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
