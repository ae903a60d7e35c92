#include "platform/temp_folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

void remove_abandoned_temp_folders(std::string_view prefix) {
  const fs::path temp = system_temp_folder();
  UniqueFd parent(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return;
  auto names = list_names(parent.get());
  if (!names) return;
  for (const std::string& name : *names) {
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    UniqueFd folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) continue;
    struct stat st{};
    if (::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    // A folder whose lock is held belongs to a running program; one whose lock is free, to a run that ended
    // without removing it.
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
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
