#include "platform/files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <glib.h>
#include <uuid/uuid.h>

#include <climits>
#include <vector>

#include "platform/mounts.h"

namespace brenza::platform {

namespace {

// A folder on a kernel file system (proc, sysfs…): its links describe processes, not the system layout.
bool on_pseudo_file_system(const fs::path& folder) {
  const MountEntry* mount = covering_mount(*current_mounts(), folder.native());
  return mount != nullptr && is_pseudo_file_system(mount->fs_type);
}

// A symbolic link that is part of the system layout: root's own link in a folder only root may change.
bool is_system_layout_link(const struct stat& link, const fs::path& path) {
  if (link.st_uid != 0) return false;
  const fs::path parent = path.parent_path();
  struct stat folder{};
  if (::lstat(parent.c_str(), &folder) != 0) return false;
  if (!S_ISDIR(folder.st_mode) || folder.st_uid != 0 || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  return !on_pseudo_file_system(parent);
}

Result<fs::path> read_link_target(const fs::path& link) {
  std::vector<char> buf(PATH_MAX);
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n < 0) return Error::from_errno();
  if (static_cast<size_t>(n) >= buf.size()) return Error::system(ENAMETOOLONG);
  fs::path target(std::string(buf.data(), static_cast<size_t>(n)));
  return target.is_absolute() ? target : link.parent_path() / target;
}

// One step down a folder path from an open folder, never through a link.
long open_step(int parent, const char* name, int flags) {
  struct open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd = ::syscall(SYS_openat2, parent, name, &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) {
    struct stat st{};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return -1;
    }
    fd = ::openat(parent, name, flags | O_CLOEXEC | O_NOFOLLOW);
  }
  return fd;
}

Error folder_error(int code) {
  return code == ELOOP ? Error::message(std::string(kLinkInPath)) : Error::system(code);
}

// Opens `folder` component by component from "/"; with `create`, missing components are made first.
Result<UniqueFd> open_folder_steps(const fs::path& folder, bool create) {
  if (!folder.is_absolute()) return Error::system(EINVAL);
  UniqueFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return Error::from_errno();
  std::vector<std::string> names;
  for (const auto& part : folder.lexically_normal().relative_path()) {
    if (!part.empty() && part != ".") names.push_back(part.native());
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    const int flags = (last ? O_RDONLY : O_PATH) | O_DIRECTORY;
    long fd = open_step(current.get(), names[i].c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(current.get(), names[i].c_str(), 0700) != 0 && errno != EEXIST) return Error::from_errno();
      fd = open_step(current.get(), names[i].c_str(), flags);
    }
    if (fd < 0) return folder_error(errno);
    current.reset(static_cast<int>(fd));
  }
  if (names.empty()) current.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return Error::from_errno();
  return current;
}

}  // namespace

Result<fs::path> resolve_system_links(const fs::path& path) {
  fs::path current = path.is_absolute() ? path : fs::absolute(path);
  current = current.lexically_normal();
  // Each resolved system link restarts the walk on its target; the kernel's own limit bounds the loop.
  for (int resolved = 0; resolved <= 40; ++resolved) {
    fs::path walked = "/";
    bool restarted = false;
    for (auto it = current.begin(); it != current.end(); ++it) {
      if (*it == "/" || it->empty()) continue;
      walked /= *it;
      struct stat st{};
      if (::lstat(walked.c_str(), &st) != 0) {
        // Nothing below a missing folder exists, so no link can lie there.
        if (errno == ENOENT) return current;
        return Error::from_errno();
      }
      if (!S_ISLNK(st.st_mode)) continue;
      if (!is_system_layout_link(st, walked)) return Error::message(std::string(kLinkInPath));
      auto target = read_link_target(walked);
      if (!target) return target.error();
      fs::path rest;
      for (auto r = std::next(it); r != current.end(); ++r) rest /= *r;
      current = (*target / rest).lexically_normal();
      restarted = true;
      break;
    }
    if (!restarted) return current;
  }
  return Error::system(ELOOP);
}

Result<fs::path> check_no_reparse_ancestors(const fs::path& folder) {
  auto resolved = resolve_system_links(folder);
  if (!resolved) return resolved.error();
  char* real = ::realpath(resolved->c_str(), nullptr);
  if (real == nullptr) return Error::from_errno();
  fs::path canonical(real);
  ::free(real);
  struct stat st{};
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Error::message(std::string(kNotADirectory));
  }
  return canonical;
}

Result<UniqueFd> open_folder_no_links(const fs::path& folder) { return open_folder_steps(folder, false); }

Result<UniqueFd> make_folders_no_links(const fs::path& folder) { return open_folder_steps(folder, true); }

Result<UniqueFd> open_regular_file(const fs::path& path) {
  // A FIFO or a device is refused before it is opened: opening a device can act on it.
  struct stat before{};
  if (::lstat(path.c_str(), &before) == 0 &&
      (S_ISFIFO(before.st_mode) || S_ISCHR(before.st_mode) || S_ISBLK(before.st_mode))) {
    return Error::message(std::string(kNotARegularFile));
  }
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  struct open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) fd = ::open(path.c_str(), flags | O_NOFOLLOW);
  if (fd < 0) return Error::from_errno();
  UniqueFd file(static_cast<int>(fd));
  struct stat st{};
  if (::fstat(file.get(), &st) != 0) return Error::from_errno();
  if (!S_ISREG(st.st_mode)) return Error::message(std::string(kNotARegularFile));
  return file;
}

Result<std::string> read_up_to(int fd, std::uint64_t limit) {
  std::string bytes;
  char buf[65536];
  while (bytes.size() < limit) {
    size_t want = static_cast<size_t>(std::min<std::uint64_t>(sizeof buf, limit - bytes.size()));
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno();
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

Result<std::string> read_whole_file_capped(const fs::path& path, std::uint64_t cap) {
  auto file = open_regular_file(path);
  if (!file) return file.error();
  auto bytes = read_up_to(file->get(), cap == UINT64_MAX ? cap : cap + 1);
  if (!bytes) return bytes.error();
  if (bytes->size() > cap) return Error::message(std::string(kFileTooLarge));
  return bytes;
}

Result<void> write_file_replacing(const fs::path& folder, const std::string& temp_name,
                                  const std::string& final_name, std::string_view bytes) {
  auto dir = open_folder_no_links(folder);
  if (!dir) return dir.error();
  return write_file_replacing_at(dir->get(), temp_name, final_name, bytes);
}

Result<void> write_file_replacing_at(int folder_fd, const std::string& temp_name, const std::string& final_name,
                                     std::string_view bytes) {
  UniqueFd file(::openat(folder_fd, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!file.valid()) return Error::from_errno();
  auto fail = [&](int code) -> Result<void> {
    file.reset();
    ::unlinkat(folder_fd, temp_name.c_str(), 0);
    return Error::system(code);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(file.get()) != 0) return fail(errno);
  if (::close(file.release()) != 0) return fail(errno);
  if (::renameat(folder_fd, temp_name.c_str(), folder_fd, final_name.c_str()) != 0) return fail(errno);
  // The rename is in place; a failure to flush the folder does not undo it.
  ::fsync(folder_fd);
  return {};
}

fs::path system_temp_folder() { return fs::path(g_get_tmp_dir()); }

Result<void> create_new_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0) return Error::from_errno();
  return {};
}

void remove_file_then_folder(const fs::path& file, const fs::path& folder) {
  ::unlink(file.c_str());
  ::rmdir(folder.c_str());
}

std::string new_uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace brenza::platform
