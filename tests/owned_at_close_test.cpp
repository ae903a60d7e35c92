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
#include "test_files.h"

namespace brenza::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

  remove_abandoned_temp_folders(prefix);
  EXPECT_FALSE(fs::exists(killed_folder));
  EXPECT_TRUE(fs::exists(running_folder / "clip.webm"));

  kill_and_wait(running);
  remove_abandoned_temp_folders(prefix);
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
    remove_abandoned_temp_folders(prefix);
    EXPECT_TRUE(fs::exists(made / "clip.webm"));
  }
  EXPECT_FALSE(fs::exists(made));
  // A file (not a folder) that carries the prefix is no folder of the program's.
  const fs::path file = system_temp_folder() / (prefix + "archivo");
  test::write_file(file, "de otro");
  remove_abandoned_temp_folders(prefix);
  EXPECT_TRUE(fs::exists(file));
  fs::remove(file);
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
  const std::string prefix = own_prefix();
  EXPECT_EXIT(close_with_work_under_way(prefix), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(folders_named(prefix).empty());
}

}  // namespace
}  // namespace brenza::platform
