// A stand-in tool for the runner's tests, run from its sealed copy like the media tools:
//   fds                 prints the descriptors it holds, one a line (the listing's own left out)
//   env                 prints its environment, one variable a line
//   cwd                 prints its working folder
//   bytes N [CODE]      writes N bytes and exits with CODE (0 by default)
//   flood               writes without end
//   hang FILE           starts a second process in its group, writes that one's id to FILE, and waits forever
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "fds") {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 3;
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(dir)) continue;
      std::printf("%s\n", e->d_name);
    }
    ::closedir(dir);
    return 0;
  }
  if (mode == "env") {
    for (char** v = environ; *v != nullptr; ++v) std::printf("%s\n", *v);
    return 0;
  }
  if (mode == "cwd") {
    char buf[4096];
    if (::getcwd(buf, sizeof buf) == nullptr) return 3;
    std::printf("%s", buf);
    return 0;
  }
  if (mode == "bytes" && argc >= 3) {
    const long n = std::atol(argv[2]);
    std::string bytes(static_cast<std::size_t>(n), 'x');
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
    return argc >= 4 ? std::atoi(argv[3]) : 0;
  }
  if (mode == "flood") {
    std::string chunk(4096, 'y');
    for (;;) {
      if (::write(1, chunk.data(), chunk.size()) < 0) return 4;
    }
  }
  if (mode == "hang" && argc >= 3) {
    const pid_t second = ::fork();
    if (second == 0) {
      for (;;) ::pause();
    }
    if (FILE* f = std::fopen(argv[2], "w")) {
      std::fprintf(f, "%d", static_cast<int>(second));
      std::fclose(f);
    }
    for (;;) ::pause();
  }
  return 2;
}
