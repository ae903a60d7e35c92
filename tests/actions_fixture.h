// A program with a finished scan of a small tree, for the tests of the file actions: the tree lies on a
// fixed local disk (the system's temporary folder, or the build folder when that one is a RAM disk), the
// data folder and XDG_DATA_HOME (with the home trash) are folders of the test.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <chrono>
#include <thread>

#include "dispatch.h"
#include "platform/exclusive_move.h"
#include "platform/mounts.h"
#include "platform/files.h"
#include "platform/identity.h"
#include "platform/paths.h"
#include "platform/volume_id.h"
#include "program.h"
#include "scan/action_points.h"
#include "scan/file_actions.h"
#include "scan/quarantine/list.h"
#include "scan/scanner.h"
#include "test_support.h"

namespace brenza::test {

// The system's temporary folder when it lies on a fixed local disk, else the build folder's "test-fixtures"
// (a RAM disk holds no file the actions accept). Canonical.
inline fs::path fixed_fixture_base() {
  fs::path base = *platform::check_no_reparse_ancestors(fs::temp_directory_path());
  if (platform::is_fixed_drive_path(base)) return base;
  base = fs::path(BRENZA_BUILD_DIR) / "test-fixtures";
  fs::create_directories(base);
  return *platform::check_no_reparse_ancestors(base);
}

// A temporary folder on a fixed local disk.
class FixedTempDir : public TempDir {
 public:
  FixedTempDir() : TempDir(fixed_fixture_base()) {}
};

// Writes a file below `base`, making its folders; its path.
inline fs::path put_file(const fs::path& base, const std::string& relative, const std::string& bytes) {
  const fs::path path = base / relative;
  fs::create_directories(path.parent_path());
  write_file(path, bytes);
  return path;
}

// Whether this machine lets a test make a mount namespace of its own (tried in a child process).
inline bool may_mount() {
  const pid_t child = ::fork();
  if (child == 0) {
    _exit(::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In a child process: a mount namespace of its own and a new folder under the build folder (which lies on
// the disk the tests run from), removed at the end with whatever was mounted in it. `ok()` is false when
// mounting is not permitted.
class OwnMounts {
 public:
  OwnMounts() {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    const fs::path fixtures = fs::path(BRENZA_BUILD_DIR) / "test-fixtures";
    fs::create_directories(fixtures);
    std::string pattern = (fixtures / "brenza-montajes-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) base_ = *platform::check_no_reparse_ancestors(pattern);
  }
  ~OwnMounts() {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    std::error_code ec;
    if (!base_.empty()) fs::remove_all(base_, ec);
  }
  bool ok() const { return !base_.empty(); }
  const fs::path& base() const { return base_; }
  // Mounts a RAM disk (no source) or a bind mount of `source` on the folder `relative`, made here.
  bool mount(const std::string& relative, const std::optional<std::string>& source) {
    const fs::path target = base_ / relative;
    fs::create_directories(target);
    const int rc = source ? ::mount((base_ / *source).c_str(), target.c_str(), nullptr, MS_BIND, nullptr)
                          : ::mount("brenza", target.c_str(), "tmpfs", 0, "size=1m");
    if (rc == 0) mounted_.push_back(target);
    return rc == 0;
  }
  // Takes away what `mount` put on the folder `relative`, as when a disk is unplugged; the folder stays.
  bool unmount(const std::string& relative) {
    const fs::path target = base_ / relative;
    auto it = std::find(mounted_.begin(), mounted_.end(), target);
    if (it == mounted_.end() || ::umount2(target.c_str(), MNT_DETACH) != 0) return false;
    mounted_.erase(it);
    return true;
  }

 private:
  fs::path base_;
  std::vector<fs::path> mounted_;
};

// Runs `child` (which makes its own mounts) in a fresh process, whose mount table nothing has read before;
// skips the test where mounting is not permitted. A child returns 0 when all its checks held.
#define BRENZA_EXPECT_CHILD_WITH_OWN_MOUNTS(child)                           \
  do {                                                                       \
    if (!::brenza::test::may_mount()) GTEST_SKIP() << "mounting is not permitted here"; \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                          \
    EXPECT_EXIT(_exit(child()), ::testing::ExitedWithCode(0), "");           \
  } while (false)

// While it lives, this thread meets modes and owners as an ordinary user does: when the test runs as
// root, the capabilities that pass over a file's mode or owner are set aside (kept in the permitted set,
// and taken back at the end). A test that runs as an ordinary user is one already. The work under test
// must run on this thread.
class AsOrdinaryUser {
 public:
  AsOrdinaryUser() {
    if (::geteuid() != 0) return;
    header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capget, &header_, saved_) != 0) throw std::runtime_error("capget failed");
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    if (::syscall(SYS_capset, &header_, lowered) != 0) throw std::runtime_error("capset failed");
    lowered_ = true;
  }
  ~AsOrdinaryUser() {
    if (lowered_) ::syscall(SYS_capset, &header_, saved_);
  }
  AsOrdinaryUser(const AsOrdinaryUser&) = delete;
  AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
};

// While it lives, a folder that cannot be listed: its mode lets its owner in but not read, and this thread
// acts as an ordinary user (`AsOrdinaryUser`). The work under test must run on this thread.
class Unreadable {
 public:
  explicit Unreadable(fs::path folder) : folder_(std::move(folder)) {
    fs::permissions(folder_, fs::perms::owner_write | fs::perms::owner_exec);
  }
  ~Unreadable() { fs::permissions(folder_, fs::perms::owner_all); }
  Unreadable(const Unreadable&) = delete;
  Unreadable& operator=(const Unreadable&) = delete;

 private:
  fs::path folder_;
  AsOrdinaryUser user_;
};

// Runs `work` in a child process killed at the `occurrence`-th time a move passes `step` (or an action
// point of that name); true when it was. `on_point`, if any, runs first at every action point the child
// reaches.
inline bool killed_at(std::string_view step, int occurrence, const std::function<void()>& work,
                      const std::function<void(std::string_view)>& on_point = nullptr) {
  const pid_t child = ::fork();
  if (child == 0) {
    int seen = 0;
    auto kill_at = [&](std::string_view reached) {
      if (reached == step && ++seen == occurrence) ::raise(SIGKILL);
    };
    platform::testing::set_move_step_hook(kill_at);
    scan::testing::set_action_hook([&](std::string_view reached) {
      if (on_point) on_point(reached);
      kill_at(reached);
    });
    work();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A result file as the scan records it, read from the disk now.
inline scan::ResultFile result_file_of(const fs::path& path, std::uint32_t id = 0) {
  scan::ResultFile file;
  auto folder = platform::open_folder_path(path.parent_path());
  auto state = platform::read_entry_state(folder->get(), path.filename());
  if (!state) throw std::runtime_error("cannot read " + path.string());
  file.stamp = scan::KeptStamp::of(state->stamp);
  file.changed_ticks = state->changed_ticks;
  file.path = path.native();
  file.set_display_path(platform::display_path(path));
  file.index_known = true;
  file.file_index = state->inode;
  auto fd = platform::open_regular_file(path);
  file.volume = fd ? platform::volume_number(fd->get(), state->device) : 0;
  file.links = state->links;
  file.id = id;
  return file;
}

class ActionsTest : public ::testing::Test {
 protected:
  ActionsTest() : context_(config::build_app_context({})), app_(context_, shell_) {
    context_.data_base = dir_.path() / "datos";
    xdg_ = dir_.path() / "xdg";
    ::setenv("XDG_DATA_HOME", xdg_.c_str(), 1);
    register_states(app_);
    root_ = dir_.path() / "arbol";
    fs::create_directories(root_);
  }
  ~ActionsTest() override { ::unsetenv("XDG_DATA_HOME"); }

  fs::path at(const std::string& relative) const { return root_ / relative; }
  void put(const std::string& relative, const std::string& bytes) { put_file(root_, relative, bytes); }

  Reply call(const std::string& name, Json args = Json::object()) {
    return call_and_wait([&](CommandCall&& c) { dispatch_command(app_, std::move(c)); }, name, std::move(args));
  }
  // The reply's text: a rejection's message, or the JSON of a success.
  std::string text(const std::string& name, Json args = Json::object()) { return call(name, std::move(args)).body; }

  // Scans the tree (deep mode, hidden files included) and returns the scan's id once it has finished.
  std::uint64_t scan() {
    Json options{{"roots", {root_.string()}}, {"excluded", Json::array()}, {"recursive", true}, {"mode", "deep"},
                 {"verifyBytes", true}, {"sampleKib", 64}, {"filters", {{"minCopies", 2}, {"hidden", true}}}};
    Reply started = call("start_scan", {{"options", options}});
    EXPECT_EQ(started.kind, Reply::Kind::JsonText) << started.body;
    const std::uint64_t id = std::stoull(started.body);
    // A guard only: an analysis of a test's few files that has not ended in this long never will.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (;;) {
      Json status = Json::parse(call("scan_status").body);
      if (status["finishedAt"].is_number()) break;
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "the analysis did not end: " << status.dump();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return id;
  }

  Json status() { return Json::parse(call("scan_status").body); }

  // A finished scan whose results are `groups` (made by the test), with the status counting them.
  std::uint64_t publish(std::vector<scan::ResultGroup> groups, std::uint64_t duplicates) {
    const std::uint64_t id = scan();
    auto state = *scan::find_scan(app_.state<scan::Scanner>(), id);
    std::lock_guard results(state->results_lock);
    std::lock_guard status_lock(state->status_lock);
    state->status_snapshot.groups = groups.size();
    state->status_snapshot.duplicates = duplicates;
    state->status_snapshot.recoverable = 0;
    for (auto& group : groups) scan::classify_group(group);
    state->result_groups = std::move(groups);
    return id;
  }

  // The stored group holding `relative`, and that file's id in it.
  std::pair<std::uint64_t, std::uint64_t> locate(std::uint64_t id, const std::string& relative) {
    auto state = *scan::find_scan(app_.state<scan::Scanner>(), id);
    std::lock_guard lock(state->results_lock);
    for (std::size_t g = 0; g < state->result_groups.size(); ++g) {
      for (const auto& file : state->result_groups[g].files) {
        if (file.path == at(relative).native()) return {g, file.id};
      }
    }
    ADD_FAILURE() << relative << " is in no group";
    return {0, 0};
  }

  Json action_args(std::uint64_t id, const std::string& relative, bool acknowledge = false,
                   std::optional<std::string> keep = std::nullopt) {
    auto [group, file] = locate(id, relative);
    Json args{{"id", id}, {"group", group}, {"file", file}, {"acknowledge", acknowledge}};
    if (keep) args["keep"] = locate(id, *keep).second;
    return args;
  }

  // A file action on the file at `relative`, found in the scan's stored groups.
  scan::FileActionRequest request(std::uint64_t id, const std::string& relative, scan::Destination destination) {
    auto [group, file] = locate(id, relative);
    scan::FileActionRequest r;
    r.id = id;
    r.group = group;
    r.file = file;
    r.destination = destination;
    return r;
  }

  // What the quarantine lists now; a failure to list fails the test.
  std::vector<scan::quarantine::QuarantineItem> listed() {
    auto root = scan::quarantine::quarantine_root(app_);
    EXPECT_TRUE(root.ok());
    if (!root) return {};
    auto items = scan::quarantine::list_quarantine_records(*root);
    EXPECT_TRUE(items.ok());
    return items ? *items : std::vector<scan::quarantine::QuarantineItem>{};
  }

  fs::path quarantine_root() const { return dir_.path() / "datos" / ".TarvikBrenza-Cuarentena"; }

  FixedTempDir dir_;
  config::AppContext context_;
  RecordingShell shell_;
  App app_;
  fs::path root_;
  fs::path xdg_;
};

}  // namespace brenza::test
