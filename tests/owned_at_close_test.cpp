// What the program leaves outside itself while it works: its children end when it closes or is killed, and
// its temporary folders go at its close or, after a kill, at the next start, never while another running copy
// holds them. Real processes: the test forks the programs whose end it observes, and their children run a
// real system program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/temp_folders.h"
#include "hung_disk.h"
#include "test_files.h"

namespace brenza::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Longer than any test here takes: a folder without the mark of a locked build is old only when backdated.
constexpr std::chrono::seconds kStale = 150s;

// A prefix no other test or program uses.
std::string own_prefix() { return "brenza-prueba-" + std::to_string(::getpid()) + "-" + std::to_string(::rand()) + "-"; }

std::vector<fs::path> folders_named(const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(system_temp_folder())) {
    if (entry.path().filename().native().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

// A process that makes a temporary folder with a file in it, sends its path on `report` and waits to be
// killed.
pid_t holder(const std::string& prefix, int report) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  auto folder = TempFolder::create(prefix);
  if (!folder) ::_exit(1);
  test::write_file(folder->path() / "clip.webm", "a medio escribir");
  const std::string path = folder->path().native() + "\n";
  if (::write(report, path.data(), path.size()) != static_cast<ssize_t>(path.size())) ::_exit(2);
  for (;;) ::pause();
}

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

void kill_and_wait(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(TempFolders, AStartRemovesAKilledRunsFolderAndKeepsARunningCopys) {
  const std::string prefix = own_prefix();
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t killed = holder(prefix, report[1]);
  const fs::path killed_folder = read_line(report[0]);
  const pid_t running = holder(prefix, report[1]);
  const fs::path running_folder = read_line(report[0]);
  ASSERT_FALSE(killed_folder.empty());
  ASSERT_FALSE(running_folder.empty());
  kill_and_wait(killed);
  ASSERT_TRUE(fs::exists(killed_folder / "clip.webm"));

  remove_abandoned_temp_folders(prefix, kStale);
  EXPECT_FALSE(fs::exists(killed_folder));
  EXPECT_TRUE(fs::exists(running_folder / "clip.webm"));

  kill_and_wait(running);
  remove_abandoned_temp_folders(prefix, kStale);
  EXPECT_TRUE(folders_named(prefix).empty());
  ::close(report[0]);
  ::close(report[1]);
}

TEST(TempFolders, AFolderGoesWithItsValueAndAFileOfTheNameIsLeftAlone) {
  const std::string prefix = own_prefix();
  fs::path made;
  {
    auto folder = TempFolder::create(prefix);
    ASSERT_TRUE(folder) << folder.error().display();
    made = folder->path();
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    test::write_file(made / "clip.webm", "datos");
    // Held by this running program: a start of another copy keeps it.
    remove_abandoned_temp_folders(prefix, kStale);
    EXPECT_TRUE(fs::exists(made / "clip.webm"));
  }
  EXPECT_FALSE(fs::exists(made));
  // A file (not a folder) that carries the prefix is no folder of the program's.
  const fs::path file = system_temp_folder() / (prefix + "archivo");
  test::write_file(file, "de otro");
  remove_abandoned_temp_folders(prefix, kStale);
  EXPECT_TRUE(fs::exists(file));
  fs::remove(file);
}

// Sets the last-write time of the folder and of everything directly in it `age` back.
void backdate(const fs::path& folder, std::chrono::seconds age) {
  const timespec then[2] = {{::time(nullptr) - age.count(), 0}, {::time(nullptr) - age.count(), 0}};
  for (const auto& entry : fs::directory_iterator(folder)) {
    ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), then, AT_SYMLINK_NOFOLLOW), 0) << entry.path();
  }
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), then, AT_SYMLINK_NOFOLLOW), 0) << folder;
}

// A start removes a folder only when it is certainly what a killed run of the program left: its exact name,
// a folder of this user reached without a link, its lock free, and, made by an older build that took no lock,
// written by nothing for longer than a clip may take. Everything else in the temporary folder is someone's.
TEST(TempFolders, AStartRemovesOnlyWhatIsCertainlyAKilledRunsFolder) {
  const std::string prefix = own_prefix();
  const fs::path temp = system_temp_folder();
  constexpr const char* kMark = ".tarvik-en-uso";  // what a build that locks its folders puts in each
  const std::string id = "3f2b8c1e-9d4a-4e6b-a1c2-7d5e9f0b1a2c";
  struct Case {
    std::string what;
    std::string name;
    bool mark;         // made by a build that locks its folders
    bool old;          // nothing written in it for longer than a clip may take
    bool other_user;   // owned by another user (only where the test runs as root)
    bool removed;
  };
  const std::vector<Case> cases = {
      {"a folder of the user's that only starts like the program's", "fotos", true, true, false, false},
      {"another such folder", "viaje-2025", true, true, false, false},
      {"a UUID in capitals", "3F2B8C1E-9D4A-4E6B-A1C2-7D5E9F0B1A2C", true, true, false, false},
      {"a UUID of another version", "3f2b8c1e-9d4a-1e6b-a1c2-7d5e9f0b1a2d", true, true, false, false},
      {"a UUID followed by more", "3f2b8c1e-9d4a-4e6b-a1c2-7d5e9f0b1a2c-copia", true, true, false, false},
      {"another user's folder of the program's form", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", true, true, true, false},
      {"an older build's folder still being written", "1a1b2c3d-4e5f-4a6b-9c7d-9e0f1a2b3c4d", false, false, false, false},
      {"an older build's folder left long ago", "2a1b2c3d-4e5f-4a6b-ac7d-9e0f1a2b3c4d", false, true, false, true},
      {"a killed run's folder", "4a1b2c3d-4e5f-4a6b-bc7d-9e0f1a2b3c4d", true, false, false, true},
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    const fs::path folder = temp / (prefix + c.name);
    fs::create_directory(folder);
    test::write_file(folder / "notas.txt", "del usuario");
    if (c.mark) test::write_file(folder / kMark, "");
    if (c.other_user && root) ASSERT_EQ(::lchown(folder.c_str(), 65534, 65534), 0);
    if (c.old) backdate(folder, 2 * kStale);
  }
  // A link of the program's form to a folder of the user's that looks like a killed run's.
  const fs::path target = temp / (prefix + "destino");
  fs::create_directory(target);
  test::write_file(target / "playa.jpg", "foto");
  test::write_file(target / kMark, "");
  backdate(target, 2 * kStale);
  const fs::path link = temp / (prefix + id);
  fs::create_directory_symlink(target, link);

  remove_abandoned_temp_folders(prefix, kStale);

  for (const Case& c : cases) {
    if (c.other_user && !root) continue;
    const fs::path folder = temp / (prefix + c.name);
    EXPECT_EQ(!fs::exists(folder), c.removed) << c.what;
    if (!c.removed) EXPECT_TRUE(fs::exists(folder / "notas.txt")) << c.what;
  }
  EXPECT_TRUE(fs::exists(target / "playa.jpg")) << "the start emptied a folder through a link";
  EXPECT_TRUE(fs::is_symlink(link));
  for (const fs::path& left : folders_named(prefix)) fs::remove_all(left);
}

// A sealed copy of a system program, for children that run for as long as the test needs.
SealedProgram sealed(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  auto program = seal_program(fd, "prueba");
  ::close(fd);
  return std::move(std::get<SealedProgram>(program));
}

// Whether the process has ended: gone, or a zombie not yet reaped. Its supervisor may reap it between the
// open and the read, which then finds nothing: that too is a process gone.
bool ended(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* stat = std::fopen(path, "r");
  if (stat == nullptr) return true;
  char state = '?';
  const int read = std::fscanf(stat, "%*d (%*[^)]) %c", &state);
  std::fclose(stat);
  if (read != 1) return ::access(path, F_OK) != 0;
  return state == 'Z' || state == 'X';
}

bool ends_within(pid_t pid, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!ended(pid) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  return ended(pid);
}

TEST(Children, AChildDiesWithAProgramKilledOutright) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t program = ::fork();
  if (program == 0) {
    const SealedProgram sleep = sealed("/bin/sleep");
    auto child = start_child({sleep.memory.get(), {"sleep", "300"}, "/", -1});
    if (!child) ::_exit(1);
    if (::write(report[1], &child->pid, sizeof child->pid) != sizeof child->pid) ::_exit(2);
    supervise_child(std::move(*child), 1024, std::chrono::minutes(10), nullptr);
    ::_exit(0);
  }
  pid_t child = -1;
  ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  EXPECT_FALSE(ended(child));
  kill_and_wait(program);
  EXPECT_TRUE(ends_within(child, 30s)) << "the child outlived the program killed with SIGKILL";
  if (!ended(child)) ::kill(child, SIGKILL);
  ::close(report[0]);
  ::close(report[1]);
}

// The close, once for good in a process: children under way end, their supervisors return, no child starts
// afterwards, and the temporary folders are gone. Exits with 0, or the number of the first check that failed.
void close_with_work_under_way(const std::string& prefix) {
  ::alarm(60);
  const SealedProgram sleep = sealed("/bin/sleep");
  auto folder = TempFolder::create(prefix);
  if (!folder) ::_exit(10);
  test::write_file(folder->path() / "clip.webm", "a medio escribir");
  std::atomic<pid_t> started[2] = {-1, -1};
  std::atomic<int> ended_runs{0};
  std::vector<std::thread> runs;
  for (int i = 0; i < 2; ++i) {
    runs.emplace_back([&, i] {
      auto child = start_child({sleep.memory.get(), {"sleep", "300"}, "/", -1});
      if (!child) ::_exit(16);
      started[i] = child->pid;
      supervise_child(std::move(*child), 1024, std::chrono::minutes(10), nullptr);
      ++ended_runs;
    });
  }
  while (started[0] < 0 || started[1] < 0) std::this_thread::sleep_for(10ms);
  release_owned_at_close();
  if (!ended(started[0]) || !ended(started[1])) ::_exit(11);
  for (auto& run : runs) run.join();
  if (ended_runs != 2) ::_exit(12);
  if (fs::exists(folder->path())) ::_exit(13);
  auto late = start_child({sleep.memory.get(), {"sleep", "300"}, "/", -1});
  if (late || late.error().os_code() != ECANCELED) ::_exit(14);
  if (TempFolder::create(prefix)) ::_exit(15);
  ::_exit(0);
}

TEST(Children, TheCloseEndsEveryChildAndRemovesTheFolders) {
  // A close that ended no child would wait for good: the case ends itself well before the test's limit.
  const std::string prefix = own_prefix();
  EXPECT_EXIT(close_with_work_under_way(prefix), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(folders_named(prefix).empty());
}

// Waits up to `bound` for the process to exit; its status, or -1 when it had not.
int exit_within(pid_t pid, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

// A child reading from a disk that stopped answering cannot die until the disk answers: the close kills it
// and waits only a bounded time for its end, then goes on (its temporary folders go) and the program ends.
TEST(Children, TheCloseWaitsABoundedTimeForAChildHeldByADiskThatDoesNotAnswer) {
  const fs::path at = system_temp_folder() / (own_prefix() + "disco");
  fs::create_directory(at);
  if (::geteuid() != 0) GTEST_SKIP() << "FUSE needs root and /dev/fuse";
  const std::string prefix = own_prefix();
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  // The program is forked before the disk's thread starts: a fork beside a running thread may copy a lock
  // that thread holds (the allocator's), and the program would wait on it for good.
  const pid_t program = ::fork();
  if (program == 0) {
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1 || byte != 'm') ::_exit(22);
    const SealedProgram cat = sealed("/bin/cat");
    auto folder = TempFolder::create(prefix);
    const int file = ::open((at / "archivo").c_str(), O_RDONLY | O_CLOEXEC);
    if (!folder || file < 0) ::_exit(20);
    std::thread([&] {
      auto child = start_child({cat.memory.get(), {"cat", "/proc/self/fd/3"}, "/", file});
      if (!child) ::_exit(21);
      supervise_child(std::move(*child), 1024, std::chrono::minutes(10), nullptr);
    }).detach();
    if (::read(go[0], &byte, 1) != 1) ::_exit(22);
    release_owned_at_close();
    ::_exit(fs::exists(folder->path()) ? 23 : 0);
  }
  test::HungDisk disk;
  if (!disk.mount(at)) {
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    GTEST_SKIP() << "FUSE needs root and /dev/fuse";
  }
  ASSERT_EQ(::write(go[1], "m", 1), 1);
  const bool read_held = disk.wait_for_read(30s);
  EXPECT_TRUE(read_held) << "the child's read never reached the disk";
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  const int status = exit_within(program, 60s);
  disk.stop();
  if (status == -1) {
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
  }
  EXPECT_NE(status, -1) << "the close waited for good for a child held by the disk";
  if (status != -1) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(go[0]);
  ::close(go[1]);
  fs::remove(at);
}

}  // namespace
}  // namespace brenza::platform
