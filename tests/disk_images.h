// Disks of the tests' own, as a desktop mounts a user's external disk: a small NTFS or exFAT image on a
// loop device, mounted through FUSE (ntfs-3g, exfat-fuse). The loop device is let go as soon as the driver
// holds it (it is freed once the driver closes it), and the disk is unmounted at the end whatever
// happened. Needs root, /dev/fuse, loop devices and Debian's ntfs-3g, exfat-fuse and exfatprogs
// (tools/setup.sh installs them).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace brenza::test {

enum class DiskKind { ntfs, exfat };

// Runs a program and waits for it (a guard of a minute against a hang); its exit status, -1 when it could
// not run. With `out`, what it printed on its standard output and error.
inline int run_program(const std::vector<std::string>& argv, std::string* out = nullptr) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  if (out) *out = text;
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Why disk images cannot be mounted here; nothing when they can.
inline std::optional<std::string> disk_images_unavailable() {
  if (::geteuid() != 0) return "mounting a disk image needs root";
  for (const char* device : {"/dev/fuse", "/dev/loop-control"}) {
    if (::access(device, R_OK | W_OK) != 0) return std::string(device) + " is missing";
  }
  for (const char* tool : {"mkntfs", "ntfs-3g", "mkfs.exfat", "mount.exfat-fuse", "losetup"}) {
    if (run_program({"sh", "-c", std::string("command -v ") + tool}) != 0) {
      return std::string(tool) + " is not installed (tools/setup.sh installs it)";
    }
  }
  return std::nullopt;
}

// Makes the image `image` of `mebibytes` with the file system that `make` (its maker's command, the image's
// path last) writes; why it could not, or nothing.
inline std::string make_disk_image(const std::filesystem::path& image, std::uintmax_t mebibytes,
                                   const std::vector<std::string>& make) {
  write_file(image, "");
  std::filesystem::resize_file(image, mebibytes << 20);
  if (run_program({"sh", "-c", "command -v " + make[0]}) != 0) {
    return make[0] + " is not installed (tools/setup.sh installs it)";
  }
  std::string out;
  if (run_program(make, &out) != 0) return make[0] + " failed: " + out;
  return {};
}

// A disk image of `mebibytes` in the folder `base` ("disco.img"), made with its file system, mounted on
// `base`/disco by `mount`.
class DiskImage {
 public:
  DiskImage(DiskKind kind, const std::filesystem::path& base, std::uintmax_t mebibytes)
      : kind_(kind), image_(base / "disco.img"), mount_point_(base / "disco") {
    std::filesystem::create_directories(mount_point_);
    why_not_ = make_disk_image(image_, mebibytes,
                               kind == DiskKind::ntfs
                                   ? std::vector<std::string>{"mkntfs", "-F", "-Q", "-q", image_.string()}
                                   : std::vector<std::string>{"mkfs.exfat", image_.string()});
  }
  DiskImage(const DiskImage&) = delete;
  DiskImage& operator=(const DiskImage&) = delete;
  ~DiskImage() {
    unmount();
    std::error_code ec;
    std::filesystem::remove(image_, ec);
  }

  // Mounts the disk with the driver's `options` (uid, gid, umask…), on a loop device as a disk plugged
  // in; false, with `why_not`, when it failed.
  bool mount(const std::string& options) {
    unmount();
    if (!why_not_.empty()) return false;
    std::string device;
    if (run_program({"losetup", "-f", "--show", image_.string()}, &device) != 0 || device.empty()) {
      why_not_ = "no loop device: " + device;
      return false;
    }
    while (!device.empty() && device.back() == '\n') device.pop_back();
    const std::string driver = kind_ == DiskKind::ntfs ? "ntfs-3g" : "mount.exfat-fuse";
    std::string out;
    const int mounted = run_program({driver, "-o", options, device, mount_point_.string()}, &out);
    (void)run_program({"losetup", "-d", device});
    if (mounted != 0) {
      why_not_ = driver + " failed: " + out;
      return false;
    }
    mounted_ = true;
    return true;
  }

  void unmount() {
    if (mounted_ && ::umount2(mount_point_.c_str(), 0) != 0) (void)::umount2(mount_point_.c_str(), MNT_DETACH);
    mounted_ = false;
  }

  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& mount_point() const { return mount_point_; }

 private:
  DiskKind kind_;
  std::filesystem::path image_;
  std::filesystem::path mount_point_;
  std::string why_not_;
  bool mounted_ = false;
};

// A disk image that the tests unplug and plug in again: NTFS through ntfs-3g, exFAT through exfat-fuse, or
// XFS and FAT through the kernel, each time on a loop device as a disk that comes back, on the device it
// had or on another one (as a USB disk that comes back as sdc instead of sdb). Needs mkfs.xfs and
// mkfs.vfat for those kinds (tools/setup.sh installs them) and the kernel's driver for them.
enum class LoopKind { ntfs, exfat, xfs, vfat };

class LoopDisk {
 public:
  LoopDisk(LoopKind kind, const std::filesystem::path& base, std::uintmax_t mebibytes)
      : kind_(kind), image_(base / "disco.img"), spare_(base / "ocupa.img"), mount_point_(base / "disco") {
    std::filesystem::create_directories(mount_point_);
    write_file(spare_, "");
    std::filesystem::resize_file(spare_, 1 << 20);
    std::vector<std::string> make;
    switch (kind) {
      case LoopKind::ntfs: make = {"mkntfs", "-F", "-Q", "-q", image_.string()}; break;
      case LoopKind::exfat: make = {"mkfs.exfat", image_.string()}; break;
      case LoopKind::xfs: make = {"mkfs.xfs", "-q", image_.string()}; break;
      case LoopKind::vfat: make = {"mkfs.vfat", image_.string()}; break;
    }
    why_not_ = make_disk_image(image_, mebibytes, make);
  }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;
  ~LoopDisk() {
    unmount();
    std::error_code ec;
    std::filesystem::remove(image_, ec);
    std::filesystem::remove(spare_, ec);
  }

  // Mounts the disk for the user alone (`owner_options`: "uid=…,gid=…" where the file system has no owners),
  // on the loop device it had last time or, with `another_device`, on another one. False, with `why_not`,
  // when it failed; `kernel_lacks` then tells when the running kernel has no driver for the file system.
  bool mount(const std::string& owner_options, bool another_device) {
    unmount();
    if (!why_not_.empty()) return false;
    std::string device, out;
    std::string spare_device;
    // Other tests take and free loop devices meanwhile: a device that another one holds just now is waited
    // for (as the disk's own), or counts as taken by another image (as the device it must not come back on).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto attach = [&](const std::string& to, const std::filesystem::path& file) {
      while (run_program({"losetup", to, file.string()}, &out) != 0) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return true;
    };
    if (!last_device_.empty() && another_device) {
      // The device the disk had is taken by another image meanwhile: the spare one, or another test's.
      if (run_program({"losetup", last_device_, spare_.string()}, &out) == 0) spare_device = last_device_;
    }
    if (!last_device_.empty() && !another_device) {
      device = last_device_;
      if (!attach(device, image_)) {
        why_not_ = "cannot attach the image to " + device + " again: " + out;
        return false;
      }
    } else {
      for (;;) {
        if (run_program({"losetup", "-f", "--show", image_.string()}, &device) != 0 || device.empty()) {
          why_not_ = "no loop device: " + device;
          if (!spare_device.empty()) (void)run_program({"losetup", "-d", spare_device});
          return false;
        }
        while (!device.empty() && device.back() == '\n') device.pop_back();
        // Another test let the disk's own device go in between: it is not another device.
        if (!another_device || device != last_device_) break;
        (void)run_program({"losetup", "-d", device});
        if (std::chrono::steady_clock::now() > give_up) {
          why_not_ = "no loop device other than " + last_device_;
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    std::vector<std::string> command;
    switch (kind_) {
      case LoopKind::ntfs: command = {"ntfs-3g", "-o", owner_options + ",umask=077", device}; break;
      case LoopKind::exfat: command = {"mount.exfat-fuse", "-o", owner_options + ",umask=077", device}; break;
      case LoopKind::xfs: command = {"mount", "-t", "xfs", device}; break;
      case LoopKind::vfat: command = {"mount", "-t", "vfat", "-o", owner_options + ",umask=077", device}; break;
    }
    command.push_back(mount_point_.string());
    const int mounted = run_program(command, &out);
    (void)run_program({"losetup", "-d", device});
    if (!spare_device.empty()) (void)run_program({"losetup", "-d", spare_device});
    if (mounted != 0) {
      why_not_ = command[0] + " failed: " + out;
      kernel_lacks_ = (kind_ == LoopKind::xfs || kind_ == LoopKind::vfat) && !kernel_has(kind_ == LoopKind::xfs ? "xfs" : "vfat");
      return false;
    }
    last_device_ = device;
    mounted_ = true;
    return true;
  }

  // Unmounts the disk and waits until its driver has let the loop device go, as a disk unplugged.
  void unmount() {
    if (!mounted_) return;
    if (::umount2(mount_point_.c_str(), 0) != 0) (void)::umount2(mount_point_.c_str(), MNT_DETACH);
    mounted_ = false;
    const std::string backing = "/sys/block/" + std::filesystem::path(last_device_).filename().string() + "/loop";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::filesystem::exists(backing) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  const std::string& why_not() const { return why_not_; }
  bool kernel_lacks() const { return kernel_lacks_; }
  const std::string& device() const { return last_device_; }
  const std::filesystem::path& mount_point() const { return mount_point_; }

 private:
  static bool kernel_has(const std::string& type) {
    return read_file("/proc/filesystems").find("\t" + type + "\n") != std::string::npos;
  }

  LoopKind kind_;
  std::filesystem::path image_;
  std::filesystem::path spare_;
  std::filesystem::path mount_point_;
  std::string last_device_;
  std::string why_not_;
  bool kernel_lacks_ = false;
  bool mounted_ = false;
};

}  // namespace brenza::test
