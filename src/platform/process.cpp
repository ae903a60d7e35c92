#include "platform/process.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace brenza::platform {

namespace {

constexpr std::size_t kHashBuffer = 131'072;

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string hex_digest(const unsigned char* bytes, unsigned int size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2u);
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

Result<void> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno();
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// The children started and not yet reaped. A child is recorded under the lock in the same step as its
// start and leaves the record under it before it is reaped, so that the close, which holds the lock while it
// ends them, never signals a number the system has given to another process.
struct Children {
  std::mutex lock;
  bool closing = false;
  std::set<pid_t> running;
};

// Never destroyed: the program may end while a job still supervises a child.
Children& children() {
  static auto* c = new Children;
  return *c;
}

// Reaps a child that has ended or been killed, once it has left the record.
void reap(pid_t pid) {
  {
    Children& c = children();
    std::lock_guard lock(c.lock);
    c.running.erase(pid);
  }
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Kills the child's process group (and the child itself, should it not lead one yet) and reaps it.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  reap(pid);
}

// The reader's loop: reads until end of file, cap + 1 bytes (kept, after the filter if any), an error, or a
// signal on `stop`.
Result<std::string> drain(UniqueFd pipe, std::uint64_t cap, int stop, const OutputFilter& filter = {}) {
  std::string bytes;
  std::vector<char> buf(65'536);
  const std::uint64_t limit = cap == UINT64_MAX ? cap : cap + 1;
  while (bytes.size() < limit) {
    if (stop >= 0) {
      pollfd fds[2] = {{pipe.get(), POLLIN, 0}, {stop, POLLIN, 0}};
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Error::from_errno();
      }
      if ((fds[1].revents & POLLIN) != 0 && (fds[0].revents & (POLLIN | POLLHUP)) == 0) break;
    }
    // A filter may keep less than it reads: it is given whole buffers, and the bytes it keeps are counted.
    const std::size_t want =
        filter ? buf.size() : static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), limit - bytes.size()));
    const ssize_t n = ::read(pipe.get(), buf.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno();
    }
    if (n == 0) break;
    if (filter) {
      filter(bytes, std::string_view(buf.data(), static_cast<std::size_t>(n)));
    } else {
      bytes.append(buf.data(), static_cast<std::size_t>(n));
    }
  }
  return bytes;
}

}  // namespace

std::variant<SealedProgram, SealError> seal_program(int file_fd, const std::string& name) {
  auto fail_copy = [](Error e) { return SealError{false, std::move(e)}; };
  UniqueFd memory(static_cast<int>(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING)));
  if (!memory.valid()) return fail_copy(Error::from_errno());
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail_copy(Error::system(ENOMEM));
  std::vector<char> buf(kHashBuffer, 0);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(file_fd, buf.data(), buf.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SealError{true, Error::from_errno()};
    }
    if (n == 0) break;
    offset += n;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    if (auto written = write_all(memory.get(), buf.data(), static_cast<std::size_t>(n)); !written) {
      return fail_copy(written.error());
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  if (::fcntl(memory.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    return fail_copy(Error::from_errno());
  }
  // A program cannot be executed while a descriptor open for writing exists: keep a read-only one.
  const std::string self = "/proc/self/fd/" + std::to_string(memory.get());
  UniqueFd read_only(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
  if (!read_only.valid()) return fail_copy(Error::from_errno());
  return SealedProgram{std::move(read_only), hex_digest(digest, size)};
}

Result<UniqueFd> seal_bytes(std::string_view bytes, const std::string& name) {
  UniqueFd memory(static_cast<int>(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING)));
  if (!memory.valid()) return Error::from_errno();
  if (auto written = write_all(memory.get(), bytes.data(), bytes.size()); !written) return written.error();
  if (::fcntl(memory.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0 ||
      ::lseek(memory.get(), 0, SEEK_SET) != 0) {
    return Error::from_errno();
  }
  return memory;
}

Result<Child> start_child(const ChildCommand& command) {
  if (command.args.empty() || command.program_fd < 0) return Error::system(EINVAL);
  // Everything the child needs is prepared here: after fork it may only make system calls.
  std::vector<char*> argv;
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  static char kLocale[] = "LC_ALL=C";
  char* envp[] = {kLocale, nullptr};
  const std::string folder = command.working_folder.native();

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Error::from_errno();
  UniqueFd out_read(out[0]), out_write(out[1]);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Error::from_errno();
  UniqueFd report_read(report[0]), report_write(report[1]);
  UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null.valid()) return Error::from_errno();

  Children& registry = children();
  std::unique_lock started(registry.lock);
  if (registry.closing) return Error::system(ECANCELED);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return Error::from_errno();
  if (pid == 0) {
    // Should the program die without ending it (a kill -9), the child is killed too; a program that died
    // before this call has already left it to another parent.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    // Every descriptor first goes above the slots it will take, then into its slot.
    const int null_hi = ::fcntl(null.get(), F_DUPFD_CLOEXEC, 16);
    const int out_hi = ::fcntl(out_write.get(), F_DUPFD_CLOEXEC, 16);
    const int program_hi = ::fcntl(command.program_fd, F_DUPFD_CLOEXEC, 16);
    const int report_hi = ::fcntl(report_write.get(), F_DUPFD_CLOEXEC, 16);
    const int input_hi = command.input_fd >= 0 ? ::fcntl(command.input_fd, F_DUPFD_CLOEXEC, 16) : -1;
    int failure = 0;
    int report_at = report_hi >= 0 ? report_hi : report_write.get();
    if (null_hi < 0 || out_hi < 0 || program_hi < 0 || report_hi < 0 || (command.input_fd >= 0 && input_hi < 0)) {
      failure = errno;
    }
    const int program_slot = command.input_fd >= 0 ? 4 : 3;
    const int report_slot = program_slot + 1;
    if (failure == 0 && (::dup2(null_hi, 0) < 0 || ::dup2(out_hi, 1) < 0 || ::dup2(null_hi, 2) < 0 ||
                         (input_hi >= 0 && ::dup2(input_hi, 3) < 0) ||
                         ::dup3(program_hi, program_slot, O_CLOEXEC) < 0 ||
                         ::dup3(report_hi, report_slot, O_CLOEXEC) < 0)) {
      failure = errno;
    }
    if (failure == 0) report_at = report_slot;
    if (failure == 0 && ::syscall(SYS_close_range, report_slot + 1, ~0U, 0) != 0) failure = errno;
    if (failure == 0) {
      ::setpgid(0, 0);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction dfl{};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &dfl, nullptr);
      if (::chdir(folder.c_str()) != 0) failure = errno;
    }
    if (failure == 0) {
      ::syscall(SYS_execveat, program_slot, "", argv.data(), envp, AT_EMPTY_PATH);
      failure = errno;
    }
    if (failure == 0) failure = ECHILD;
    [[maybe_unused]] ssize_t w = ::write(report_at, &failure, sizeof failure);
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so that a kill of the group cannot come before the child's own call
  registry.running.insert(pid);
  started.unlock();
  out_write.reset();
  report_write.reset();
  int failure = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    reap(pid);
    return Error::system(failure != 0 ? failure : ECHILD);
  }
  return Child{pid, std::move(out_read)};
}

RunEnd supervise_child(Child child, std::uint64_t cap, std::chrono::milliseconds timeout,
                       const std::function<bool()>& keep_going, OutputFilter filter) {
  const pid_t pid = child.pid;
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
  std::optional<Result<std::string>> output;
  std::thread reader;
  try {
    reader = std::thread([&output, pipe = std::move(child.output), cap, stop_fd = stop.get(),
                          filter = std::move(filter)]() mutable {
      try {
        output.emplace(drain(std::move(pipe), cap, stop_fd, filter));
      } catch (...) {
        output.reset();
      }
    });
  } catch (...) {
    kill_and_reap(pid);
    throw;
  }
  auto end_reader = [&](bool abandon) {
    if (abandon && stop.valid()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t w = ::write(stop.get(), &one, sizeof one);
    }
    reader.join();
  };

  RunEnd end;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (keep_going && !keep_going()) {
      end.kind = RunEnd::Kind::stopped;
      break;
    }
    if (std::chrono::steady_clock::now() - start > timeout) {
      end.kind = RunEnd::Kind::timed_out;
      break;
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      end.kind = RunEnd::Kind::query_failed;
      end.error = Error::from_errno();
      break;
    }
    if (info.si_pid == pid) {
      end.kind = RunEnd::Kind::exited;
      end.exit_code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
      // Whatever the child left running in its group goes with it; then the child is reaped.
      ::kill(-pid, SIGKILL);
      reap(pid);
      end_reader(false);
      end.output = std::move(output);
      return end;
    }
    std::this_thread::sleep_for(kChildPollInterval);
  }
  kill_and_reap(pid);
  end_reader(true);
  return end;
}

void end_all_children(std::chrono::milliseconds bound) {
  Children& c = children();
  std::lock_guard lock(c.lock);
  c.closing = true;
  for (const pid_t pid : c.running) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  // Each is waited for until it has died, and left for its supervisor to reap: no file of its is written
  // after this returns. A child that a kill cannot end at once (held by a disk that no longer answers) is
  // waited for only up to `bound`: it dies as soon as the disk lets it, and the close does not wait for that.
  const auto until = std::chrono::steady_clock::now() + bound;
  for (const pid_t pid : c.running) {
    for (;;) {
      siginfo_t info{};
      const int waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG);
      if (waited != 0 && errno == EINTR) continue;
      if (waited != 0 || info.si_pid == pid) break;
      if (std::chrono::steady_clock::now() >= until) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

}  // namespace brenza::platform
