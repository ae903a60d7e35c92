#include "platform/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <glib.h>
#include <uuid/uuid.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/data_folder.h"
#include "platform/exclusive_move.h"
#include "platform/held_folder.h"
#include "platform/mounts.h"
#include "platform/paths.h"

namespace brenza::platform {

namespace {

// A folder on a kernel file system (proc, sysfs…): its links describe processes, not the system layout.
bool on_pseudo_file_system(const fs::path& folder) {
  const MountEntry* mount = covering_mount(*current_mounts(), folder.native());
  return mount != nullptr && is_pseudo_file_system(mount->fs_type);
}

// A symbolic link that nobody but the user or root can redirect: owned by one of them, and in a folder that
// only they may change, and so on up to "/" (as OpenSSH's StrictModes judges a path). Such a link is
// resolved once: root's links of the system layout (/home -> /data/home) and the user's own (~/.local ->
// a folder on another disk). A link on a pseudo file system (/proc/self/root) describes a process and is
// never one.
bool is_trusted_link(const struct stat& link, const fs::path& path) {
  if (link.st_uid != 0 && link.st_uid != ::geteuid()) return false;  // the link itself
  const fs::path parent = path.parent_path();
  for (fs::path folder = parent;; folder = folder.parent_path()) {
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !changed_only_by_user_or_root(st.st_uid, st.st_mode)) return false;
    if (!folder.has_relative_path()) break;
  }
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

Error folder_error(int code, const fs::path& folder) {
  return code == ELOOP ? Error::message(link_on_the_way_text(folder)) : Error::system(code);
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
    auto next = open_without_links(current.get(), names[i], flags);
    if (!next && next.error().os_code() == ENOENT && create) {
      if (::mkdirat(current.get(), names[i].c_str(), 0700) != 0 && errno != EEXIST) return Error::from_errno();
      next = open_without_links(current.get(), names[i], flags);
    }
    if (!next) return folder_error(next.error().os_code(), folder);
    current = std::move(*next);
  }
  if (names.empty()) current.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return Error::from_errno();
  return current;
}

}  // namespace

std::string link_in_path_text(const fs::path& link) { return std::string(kLinkInPath) + ": " + display_path(link); }

std::string link_on_the_way_text(const fs::path& path) { return std::string(kLinkOnTheWay) + ": " + display_path(path); }

Result<fs::path> resolve_system_links(const fs::path& path) { return FolderChecks().examine(path, false); }

Result<fs::path> check_no_reparse_ancestors(const fs::path& folder) { return FolderChecks().check(folder); }

Result<fs::path> FolderChecks::check(const fs::path& folder) { return examine(folder, true); }

Result<fs::path> FolderChecks::examine(const fs::path& given, bool must_exist) {
  fs::path current = given.is_absolute() ? given : fs::absolute(given);
  current = current.lexically_normal();
  // Each resolved system link restarts the walk on its target; the kernel's own limit bounds the loop.
  for (int resolved = 0; resolved <= 40; ++resolved) {
    std::string path = current.native();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Where each step of the path ends ("/a/b": after "/a" and after "/a/b").
    std::vector<std::size_t> ends;
    for (std::size_t i = 1; i <= path.size(); ++i) {
      if (i == path.size() || path[i] == '/') ends.push_back(i);
    }
    if (path == "/") ends.clear();
    // The steps up to the deepest folder already examined need no second look.
    std::size_t known = ends.size();
    while (known > 0 && !plain_.contains(std::string_view(path).substr(0, ends[known - 1]))) --known;
    bool restarted = false;
    bool directory = true;
    for (std::size_t step = known; step < ends.size(); ++step) {
      const std::string walked = path.substr(0, ends[step]);
      struct stat st{};
      ++examined_;
      if (::lstat(walked.c_str(), &st) != 0) {
        // Nothing below a missing folder exists, so no link can lie there.
        if (errno == ENOENT && !must_exist) return fs::path(path);
        // Only a folder that cannot be entered hides what lies in it: the one above this step.
        if (errno == EACCES) return cannot_enter(step == 0 ? fs::path("/") : fs::path(path.substr(0, ends[step - 1])));
        return Error::from_errno();
      }
      directory = S_ISDIR(st.st_mode);
      if (directory) plain_.insert(walked);
      if (!S_ISLNK(st.st_mode)) continue;
      if (!is_trusted_link(st, walked)) return Error::message(link_in_path_text(walked));
      auto target = read_link_target(walked);
      if (!target) return target.error();
      const fs::path rest = path.substr(std::min(path.size(), ends[step] + 1));
      current = (*target / rest).lexically_normal();
      restarted = true;
      break;
    }
    if (restarted) continue;
    // No link on the way: the normalised path is the canonical form.
    if (must_exist && !directory) return Error::message(std::string(kNotADirectory));
    return fs::path(path);
  }
  return Error::system(ELOOP);
}

Result<UniqueFd> open_folder_no_links(const fs::path& folder) { return open_folder_steps(folder, false); }

Result<UniqueFd> make_folders_no_links(const fs::path& folder) { return open_folder_steps(folder, true); }

Result<UniqueFd> open_without_links(int folder, const fs::path& path, int flags, unsigned mode) {
  flags |= O_CLOEXEC;
  if ((flags & O_PATH) == 0) flags |= O_NONBLOCK | O_NOCTTY;
  struct open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) fd = ::openat(folder, path.c_str(), flags | O_NOFOLLOW, static_cast<mode_t>(how.mode));
  if (fd < 0) return Error::from_errno();
  return UniqueFd(static_cast<int>(fd));
}

Result<UniqueFd> open_regular_file(const fs::path& path) {
  const auto not_regular = [] { return Error::message(std::string(kNotARegularFile)); };
  // Anything but a regular file is refused before it is opened: opening a FIFO or a device can act on it.
  struct stat before{};
  if (::lstat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) return not_regular();
  auto file = open_without_links(AT_FDCWD, path, O_RDONLY);
  if (!file) {
    // A link on the way: the file cannot be reached without a redirection.
    if (file.error().os_code() == ELOOP) return not_regular();
    return file.error();
  }
  struct stat st{};
  if (::fstat(file->get(), &st) != 0) return Error::from_errno();
  if (!S_ISREG(st.st_mode)) return not_regular();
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
  // A file already over the cap is refused by its size, without reading any of it; the read below still
  // stops past the cap, for a file that grows meanwhile.
  struct stat st{};
  if (::fstat(file->get(), &st) != 0) return Error::from_errno();
  if (static_cast<std::uint64_t>(st.st_size) > cap) return Error::message(std::string(kFileTooLarge));
  auto bytes = read_up_to(file->get(), cap == UINT64_MAX ? cap : cap + 1);
  if (!bytes) return bytes.error();
  if (bytes->size() > cap) return Error::message(std::string(kFileTooLarge));
  return bytes;
}

Result<void> write_file_replacing_at(int folder_fd, const std::string& temp_name, const std::string& final_name,
                                     std::string_view bytes) {
  auto file = open_without_links(folder_fd, temp_name, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (!file) return file.error();
  return write_file_replacing_at(folder_fd, std::move(*file), temp_name, final_name, bytes);
}

namespace {

Result<void> write_then_rename(int folder_fd, UniqueFd temp_file, const std::string& temp_name,
                               const std::string& final_name, std::string_view bytes, bool replace) {
  struct stat temp{};
  Result<void> written;
  if (::fstat(temp_file.get(), &temp) != 0) written = Error::from_errno();
  if (written) written = write_and_sync(std::move(temp_file), bytes);
  if (written && replace &&
      ::renameat(folder_fd, temp_name.c_str(), folder_fd, final_name.c_str()) != 0) {
    written = Error::from_errno();
  }
  if (written && !replace) {
    written = move_without_replacing(folder_fd, temp_name, folder_fd, final_name, temp.st_dev, temp.st_ino);
  }
  if (!written) {
    // The temporary name goes; a file it was moved to stays whole under its own name.
    if (entry_is(folder_fd, temp_name, temp.st_dev, temp.st_ino)) ::unlinkat(folder_fd, temp_name.c_str(), 0);
    return written;
  }
  // The rename is in place; a failure to flush the folder does not undo it.
  (void)flush_folder_entries(folder_fd);
  return {};
}

}  // namespace

Result<void> write_file_replacing_at(int folder_fd, UniqueFd temp_file, const std::string& temp_name,
                                     const std::string& final_name, std::string_view bytes) {
  return write_then_rename(folder_fd, std::move(temp_file), temp_name, final_name, bytes, true);
}

Result<void> write_new_file_at(int folder_fd, UniqueFd temp_file, const std::string& temp_name,
                               const std::string& final_name, std::string_view bytes) {
  return write_then_rename(folder_fd, std::move(temp_file), temp_name, final_name, bytes, false);
}

Result<fs::path> user_data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
  const char* home = std::getenv("HOME");
  std::string home_dir = home != nullptr && home[0] == '/' ? home : "";
  if (home_dir.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) home_dir = pw->pw_dir;
  }
  if (home_dir.empty() || home_dir[0] != '/') {
    return Error::message("No se pudo determinar la carpeta de datos del usuario.");
  }
  return fs::path(home_dir) / ".local" / "share";
}

fs::path system_temp_folder() { return fs::path(g_get_tmp_dir()); }

fs::path user_home_folder() { return fs::path(g_get_home_dir()); }

std::string new_uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

void fill_random(std::span<unsigned char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
}

fs::path absolute_path(const fs::path& path) { return fs::absolute(path); }

}  // namespace brenza::platform
