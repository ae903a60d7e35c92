// Small helpers shared by the tests: temporary folders and files. The platform layer's tests use these
// alone (they see no header of the core).
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace brenza::test {

namespace fs = std::filesystem;

// Sets or clears the immutable attribute of a folder (no name in it can then be made or removed); false
// where this disk or user keeps none.
inline bool set_immutable(const fs::path& folder, bool on) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

class TempDir {
 public:
  TempDir() : TempDir(fs::temp_directory_path()) {}
  // A new folder inside `base`.
  explicit TempDir(const fs::path& base) {
    std::string pattern = (base / "brenza-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // Leave nothing behind, even folders a test made read-only.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
  }
  return bytes;
}

// A symbolic link another user could change, which the program must refuse: when the test runs as root
// (whose own links are followed like the user's), it is handed to another account (nobody). A test that
// runs as an ordinary user makes the user's own link here, which the program follows.
inline void make_user_link(const fs::path& target, const fs::path& link) {
  fs::create_symlink(target, link);
  if (::geteuid() == 0 && ::lchown(link.c_str(), 65534, 65534) != 0) throw std::runtime_error("lchown failed");
}

// In a child process about to act as root: true when it is root, or when it could make a user namespace
// of its own in which its user is root (the files it owns then count as root's). Only a process with one
// thread may make one.
inline bool enter_root() {
  if (::geteuid() == 0) return true;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  auto put_text = [](const char* path, const std::string& text) {
    std::FILE* f = std::fopen(path, "w");
    if (f == nullptr) return false;
    const bool ok = std::fputs(text.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok;
  };
  return put_text("/proc/self/setgroups", "deny") && put_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         put_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// Whether a child process may act as root (tried in a child).
inline bool may_act_as_root() {
  const pid_t child = ::fork();
  if (child == 0) _exit(enter_root() ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Leaves a Unix socket's name at `path`; the socket itself is closed at once.
inline void make_socket_file(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
  std::copy(path.native().begin(), path.native().end(), addr.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) ::close(fd);
  if (!bound) throw std::runtime_error("cannot make a socket at " + path.string());
}

}  // namespace brenza::test
