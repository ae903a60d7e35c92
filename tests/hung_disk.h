// A disk that stops answering, for the tests of what waits on the program's children: a FUSE file system
// served by this process, with one file, `archivo`, whose reads it takes and never answers. A process reading
// that file is held in the kernel, and once killed it stays there, dying only when the disk answers or goes
// (`stop`, which aborts the connection). Needs root and /dev/fuse.
#pragma once

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace brenza::test {

class HungDisk {
 public:
  HungDisk() = default;
  HungDisk(const HungDisk&) = delete;
  HungDisk& operator=(const HungDisk&) = delete;
  ~HungDisk() { stop(); }

  // Mounts the disk at `at` (an empty folder) and serves it on a thread. False where FUSE cannot be used.
  bool mount(const std::filesystem::path& at) {
    if (::geteuid() != 0) return false;
    device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device_ < 0) return false;
    reads_ = ::eventfd(0, EFD_CLOEXEC);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    const std::string options = "fd=" + std::to_string(device_) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (::mount("brenza-disco-colgado", at.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      ::close(device_);
      device_ = -1;
      return false;
    }
    at_ = at;
    server_ = std::thread([this] { serve(); });
    return true;
  }

  // The descriptor of the connection: a process forked from this one closes its copy, or the disk could not
  // be aborted.
  int device() const { return device_; }

  // Waits up to `bound` for a read of the file to reach the disk.
  bool wait_for_read(std::chrono::milliseconds bound) const {
    pollfd p{reads_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(bound.count())) == 1;
  }

  // Ends the service and the connection: every request it left unanswered ends with an error.
  void stop() {
    if (device_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(stop_, &one, sizeof one);
    server_.join();
    ::close(device_);  // the last descriptor of the connection: closing it aborts it
    device_ = -1;
    ::umount2(at_.c_str(), MNT_DETACH);
    ::close(reads_);
    ::close(stop_);
  }

 private:
  static constexpr std::uint64_t kFile = 2;

  void reply(std::uint64_t unique, int error, const void* body = nullptr, std::size_t size = 0) const {
    std::vector<char> out(sizeof(fuse_out_header) + size);
    fuse_out_header header{static_cast<std::uint32_t>(out.size()), -error, unique};
    std::memcpy(out.data(), &header, sizeof header);
    if (size != 0) std::memcpy(out.data() + sizeof header, body, size);
    [[maybe_unused]] const ssize_t w = ::write(device_, out.data(), out.size());
  }

  static fuse_attr attributes(std::uint64_t node) {
    fuse_attr a{};
    a.ino = node;
    a.mode = node == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    a.nlink = node == FUSE_ROOT_ID ? 2 : 1;
    a.size = node == FUSE_ROOT_ID ? 0 : 65536;
    a.blksize = 4096;
    return a;
  }

  void serve() {
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
    for (;;) {
      pollfd p[2] = {{device_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents != 0) return;
      const ssize_t n = ::read(device_, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR || errno == ENOENT || errno == EAGAIN) continue;
        return;
      }
      if (static_cast<std::size_t>(n) < sizeof(fuse_in_header)) continue;
      fuse_in_header in{};
      std::memcpy(&in, buffer.data(), sizeof in);
      const char* body = buffer.data() + sizeof in;
      switch (in.opcode) {
        case FUSE_INIT: {
          fuse_init_in init{};
          std::memcpy(&init, body, std::min<std::size_t>(sizeof init, n - sizeof in));
          fuse_init_out out{};
          out.major = FUSE_KERNEL_VERSION;
          out.minor = FUSE_KERNEL_MINOR_VERSION;
          out.max_readahead = init.max_readahead;
          out.max_write = 4096;
          out.max_background = 16;
          out.congestion_threshold = 12;
          reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_LOOKUP: {
          if (in.nodeid != FUSE_ROOT_ID || std::strcmp(body, "archivo") != 0) {
            reply(in.unique, ENOENT);
            break;
          }
          fuse_entry_out out{};
          out.nodeid = kFile;
          out.attr = attributes(kFile);
          reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_GETATTR: {
          fuse_attr_out out{};
          out.attr = attributes(in.nodeid);
          reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_OPEN: {
          fuse_open_out out{};
          out.fh = 1;
          out.open_flags = FOPEN_DIRECT_IO;  // every read comes here, none from a cache
          reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_READ: {  // taken, never answered
          const std::uint64_t one = 1;
          [[maybe_unused]] const ssize_t w = ::write(reads_, &one, sizeof one);
          break;
        }
        case FUSE_INTERRUPT:
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
          break;  // no answer is expected; an interrupted read stays unanswered
        case FUSE_FLUSH:
        case FUSE_RELEASE:
          reply(in.unique, 0);
          break;
        default:
          reply(in.unique, ENOSYS);
      }
    }
  }

  int device_ = -1;
  int reads_ = -1;
  int stop_ = -1;
  std::filesystem::path at_;
  std::thread server_;
};

}  // namespace brenza::test
