#include "platform/temp_folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "platform/fd.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/process.h"

namespace brenza::platform {

namespace {

struct Held {
  fs::path path;
  UniqueFd folder;  // holds the lock
};

struct Registry {
  std::mutex lock;
  bool closing = false;
  std::uint64_t next_key = 1;
  std::map<std::uint64_t, Held> folders;
};

// Never destroyed: the program may end while a job still holds a folder.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// The empty file each folder of this build holds from the moment its lock is taken: a folder without it was
// made by an older build, which took no lock, so its free lock proves nothing.
constexpr const char* kLockedMark = ".tarvik-en-uso";

// Whether `name` is `prefix` followed by a v4 UUID in lower case, the only names the program gives its
// folders.
bool is_own_form(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view id = name.substr(prefix.size());
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return id[14] == '4' && (id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
}

// Whether nothing in the open folder, nor the folder itself, was written since `before` (seconds since the
// epoch). A time after now counts as written.
bool untouched_since(int folder, std::time_t before) {
  struct stat st{};
  if (::fstat(folder, &st) != 0 || st.st_mtime >= before) return false;
  auto names = list_names(folder);
  if (!names) return false;
  for (const auto& name : *names) {
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_mtime >= before) return false;
  }
  return true;
}

// Removes what is in the open folder (files, and empty folders), one level deep.
void empty_folder(int folder) {
  auto names = list_names(folder);
  if (!names) return;
  for (const auto& name : *names) {
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno == EISDIR) ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
  }
}

// Empties and removes the locked folder `held`, which is at `path`: the name goes only while it still shows
// that very folder.
void remove_held(const fs::path& path, int folder) {
  empty_folder(folder);
  struct stat own{}, named{};
  if (::fstat(folder, &own) != 0 || ::lstat(path.c_str(), &named) != 0) return;
  if (own.st_dev == named.st_dev && own.st_ino == named.st_ino) ::rmdir(path.c_str());
}

}  // namespace

Result<TempFolder> TempFolder::create(std::string_view prefix) {
  for (int attempt = 0;; ++attempt) {
    const fs::path path = system_temp_folder() / (std::string(prefix) + new_uuid_v4());
    if (::mkdir(path.c_str(), 0700) != 0) {
      if (errno == EEXIST && attempt < 3) continue;
      return Error::from_errno();
    }
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
      const Error error = Error::from_errno();
      ::rmdir(path.c_str());
      return error;
    }
    // A start of another copy that found the folder before its lock was taken may be removing it: the lock
    // waits for that, and a folder removed meanwhile is given up for a new name.
    while (::flock(folder.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return Error::from_errno();
    }
    struct stat st{};
    if (::fstat(folder.get(), &st) != 0) return Error::from_errno();
    if (st.st_nlink == 0) {
      if (attempt < 3) continue;
      return Error::system(ENOENT);
    }
    // Without the mark the folder is only taken for an older build's, removed once it is old: nothing is lost.
    UniqueFd mark(::openat(folder.get(), kLockedMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    if (r.closing) {
      remove_held(path, folder.get());
      return Error::system(ECANCELED);
    }
    const std::uint64_t key = r.next_key++;
    r.folders.emplace(key, Held{path, std::move(folder)});
    return TempFolder(path, key);
  }
}

TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)), key_(other.key_) {
  other.key_ = 0;
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    TempFolder gone(std::move(*this));
    path_ = std::move(other.path_);
    key_ = other.key_;
    other.key_ = 0;
  }
  return *this;
}

TempFolder::~TempFolder() {
  if (key_ == 0) return;
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  const auto it = r.folders.find(key_);
  if (it == r.folders.end()) return;  // removed at the close
  remove_held(it->second.path, it->second.folder.get());
  r.folders.erase(it);
}

void remove_abandoned_temp_folders(std::string_view prefix, std::chrono::seconds stale_after) {
  const fs::path temp = system_temp_folder();
  UniqueFd parent(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return;
  auto names = list_names(parent.get());
  if (!names) return;
  const std::time_t stale_before = std::time(nullptr) - static_cast<std::time_t>(stale_after.count());
  for (const std::string& name : *names) {
    // A folder of the user's that only starts like the program's is the user's.
    if (!is_own_form(name, prefix)) continue;
    // Never through a link: a link of that name leads to a folder of someone's own.
    UniqueFd folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) continue;
    struct stat st{};
    if (::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    // A folder whose lock is held belongs to a running program; one whose lock is free, to a run that ended
    // without removing it, unless it was made by an older build, which took no lock: that one may still be
    // written by a running copy, and goes only once nothing in it changed for longer than its work may take.
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat mark{};
    const bool locked_build = ::fstatat(folder.get(), kLockedMark, &mark, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(mark.st_mode);
    if (!locked_build && !untouched_since(folder.get(), stale_before)) continue;
    remove_held(temp / name, folder.get());
  }
}

void release_owned_at_close() {
  end_all_children();
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  r.closing = true;
  for (auto& [key, held] : r.folders) remove_held(held.path, held.folder.get());
  r.folders.clear();
}

}  // namespace brenza::platform
