// Ordinary users for the tests of the data folder: when the tests run as root, a case runs in a child
// process that has become an ordinary user (kUser) for good, and another user (kOther) owns what the case
// says is someone else's.
#pragma once

#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "actions_fixture.h"

namespace brenza::scan {

inline constexpr uid_t kUser = 60123;
inline constexpr uid_t kOther = 65534;

// Makes this process the ordinary user `uid` for good (when it is root); false when it could not.
inline bool become(uid_t uid) {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0;
}

// Gives the folder and everything in it to `uid`.
inline void give_to(const fs::path& folder, uid_t uid) {
  if (::geteuid() != 0) return;
  ASSERT_EQ(::lchown(folder.c_str(), uid, uid), 0) << folder;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
  }
}

// Runs `body` in a child process as an ordinary user; 77 from the child skips, any other code fails.
inline void as_ordinary_user(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (!become(kUser)) ::_exit(77);
    body();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this test cannot act as an ordinary user here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A program with its own folders, made by the ordinary user inside `base`: the data folder `datos`, the
// user's data home `xdg`, the tree `arbol` with two copies of one photo.
class UserSession : public test::ActionsTest {
 public:
  void TestBody() override {}
  using ActionsTest::action_args;
  using ActionsTest::at;
  using ActionsTest::call;
  using ActionsTest::context_;
  using ActionsTest::dir_;
  using ActionsTest::put;
  using ActionsTest::scan;
  using ActionsTest::text;
  using ActionsTest::app_;
  using ActionsTest::root_;
  using ActionsTest::status;

  // Analyses `root` (exact, deep) to its end; its status.
  Json analyse(const fs::path& root) {
    Json options{{"roots", {root.string()}}, {"excluded", Json::array()}, {"recursive", true}, {"mode", "deep"},
                 {"verifyBytes", true}, {"sampleKib", 64}, {"filters", {{"minCopies", 2}, {"hidden", true}}}};
    Reply started = call("start_scan", {{"options", options}});
    EXPECT_EQ(started.kind, Reply::Kind::JsonText) << started.body;
    // A guard only: an analysis of a few files that has not ended in this long never will.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (;;) {
      Json now = status();
      if (now["finishedAt"].is_number()) return now;
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "the analysis did not end: " << now.dump();
        return now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

// The other user, in a process of their own, renaming `from` to `to` and back in a loop until stopped.
class Mover {
 public:
  Mover(const fs::path& from, const fs::path& to) {
    if (::pipe(stop_) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ != 0) {
      ::close(stop_[0]);
      return;
    }
    ::close(stop_[1]);
    if (!become(kOther)) ::_exit(2);
    pollfd wait{stop_[0], POLLIN, 0};
    bool moved = false;
    while (::poll(&wait, 1, 0) == 0) {
      if (::rename(from.c_str(), to.c_str()) == 0) {
        moved = true;
        (void)::rename(to.c_str(), from.c_str());
      }
    }
    ::_exit(moved ? 1 : 0);
  }
  Mover(const Mover&) = delete;
  Mover& operator=(const Mover&) = delete;
  ~Mover() { (void)stop(); }

  // Stops the loop; whether a rename ever succeeded.
  bool stop() const {
    if (pid_ <= 0) return false;
    ::close(stop_[1]);
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << status;
    pid_ = 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
  }

 private:
  int stop_[2] = {-1, -1};
  mutable pid_t pid_ = 0;
};

// Runs `body` in a child process that has become the other user; its exit code (0 when `body` returns).
inline int as_other_user(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (!become(kOther)) ::_exit(99);
    ::umask(0);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 98;
  return WEXITSTATUS(status);
}

}  // namespace brenza::scan
