// The file actions ended abruptly: each action runs in a child process killed at one point of its work,
// then the program starts afresh and the file must be exactly once either in its place, or listed by the
// quarantine (and restorable with the same bytes), or in the trash with its description.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <set>

#include "actions_fixture.h"
#include "scan/action_points.h"
#include "scan/quarantine/list.h"
#include "scan/quarantine/restore.h"

namespace brenza::scan {
namespace {

using test::read_file;

const std::string kBytes = [] {
  std::string s(300'000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + i / 1000);
  return s;
}();

class ActionCrash : public test::ActionsTest {
 protected:
  // Runs `work` in a child process that is killed when it reaches `point`; true when it was.
  bool killed_at(std::string_view point, const std::function<void()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
      testing::set_action_hook([point](std::string_view reached) {
        if (reached == point) ::raise(SIGKILL);
      });
      work();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  FileActionRequest request(std::uint64_t id, const std::string& relative, Destination destination) {
    auto [group, file] = locate(id, relative);
    FileActionRequest r;
    r.id = id;
    r.group = group;
    r.file = file;
    r.destination = destination;
    return r;
  }

  std::vector<quarantine::QuarantineItem> listed() {
    auto root = quarantine::quarantine_root(app_);
    EXPECT_TRUE(root.ok());
    auto items = quarantine::list_quarantine_records(*root);
    EXPECT_TRUE(items.ok());
    return *items;
  }

  // The file is exactly once at `place` or in the list; a listed file is restored and compared.
  void expect_exactly_once(const fs::path& place, const char* what) {
    const bool in_place = fs::exists(place);
    auto items = listed();
    ASSERT_LE(items.size(), 1u) << what;
    EXPECT_NE(in_place, items.size() == 1) << what;
    if (in_place) {
      EXPECT_EQ(read_file(place), kBytes) << what;
      return;
    }
    ASSERT_TRUE(items[0].available) << what;
    EXPECT_EQ(read_file(items[0].stored), kBytes) << what;
    auto restored = quarantine::restore_quarantine_job(app_, app_.state<Scanner>(), items[0].id, false);
    ASSERT_TRUE(restored.ok()) << what << ": " << restored.error().display();
    EXPECT_TRUE(restored->restored) << what;
    EXPECT_EQ(read_file(place), kBytes) << what;
    EXPECT_TRUE(listed().empty()) << what;
  }

  // The next quarantine action (of b/foto.jpg, after a new scan) leaves no record of an interrupted
  // action whose file is back in its place: the record folder holds its own record alone.
  void expect_next_action_settles(const char* what) {
    const std::uint64_t id = scan();
    auto done = file_action_job(app_, app_.state<Scanner>(), request(id, "b/foto.jpg", Destination::quarantine));
    ASSERT_TRUE(done.ok()) << what << ": " << done.error().display();
    const fs::path records = quarantine_root() / "registros";
    EXPECT_EQ(std::distance(fs::directory_iterator(records), fs::directory_iterator()), 1) << what;
  }

  // Every entry of the home trash has its description and every description its file.
  void expect_whole_trash_entries(const char* what) {
    const fs::path trash = xdg_ / "Trash";
    std::set<std::string> files, infos;
    for (const auto& e : fs::directory_iterator(trash / "files")) files.insert(e.path().filename());
    for (const auto& e : fs::directory_iterator(trash / "info")) {
      const std::string name = e.path().filename();
      infos.insert(name.substr(0, name.size() - std::string(".trashinfo").size()));
    }
    EXPECT_EQ(files, infos) << what;
  }
};

TEST_F(ActionCrash, AQuarantineMoveEndedAtAnyPointLosesNothing) {
  for (auto point : {kPointRecordWritten, kPointMoved}) {
    fs::remove_all(root_);
    fs::remove_all(dir_.path() / "datos");
    put("a/foto.jpg", kBytes);
    put("b/foto.jpg", kBytes);
    const std::uint64_t id = scan();
    const auto r = request(id, "a/foto.jpg", Destination::quarantine);
    ASSERT_TRUE(killed_at(point, [&] { (void)file_action_job(app_, app_.state<Scanner>(), r); })) << point;
    expect_exactly_once(at("a/foto.jpg"), std::string(point).c_str());
    EXPECT_EQ(read_file(at("b/foto.jpg")), kBytes);
    expect_next_action_settles(std::string(point).c_str());
  }
}

TEST_F(ActionCrash, ARestoreEndedAtAnyPointLosesNothing) {
  struct Case {
    std::string_view point;
    bool alternate;
  };
  for (const auto& c : {Case{kPointRestored, false}, Case{kPointRestoreRecordRewritten, true},
                        Case{kPointRestored, true}}) {
    fs::remove_all(root_);
    fs::remove_all(dir_.path() / "datos");
    put("a/foto.jpg", kBytes);
    put("b/foto.jpg", kBytes);
    const std::uint64_t id = scan();
    ASSERT_TRUE(file_action_job(app_, app_.state<Scanner>(), request(id, "a/foto.jpg", Destination::quarantine)));
    const std::string uuid = listed().at(0).id;
    // Under another name, the former one is taken.
    const fs::path place = c.alternate ? at("a/foto (restaurado 1).jpg") : at("a/foto.jpg");
    if (c.alternate) put("a/foto.jpg", "ocupado");
    ASSERT_TRUE(killed_at(c.point, [&] {
      (void)quarantine::restore_quarantine_job(app_, app_.state<Scanner>(), uuid, c.alternate);
    })) << c.point;
    if (c.alternate && !fs::exists(place)) {
      // Not yet moved: the record names the name being tried, the file is listed and can be restored.
      auto items = listed();
      ASSERT_EQ(items.size(), 1u);
      EXPECT_TRUE(items[0].available);
      EXPECT_EQ(read_file(items[0].stored), kBytes);
      auto again = quarantine::restore_quarantine_job(app_, app_.state<Scanner>(), uuid, true);
      ASSERT_TRUE(again.ok()) << again.error().display();
    }
    expect_exactly_once(place, std::string(c.point).c_str());
    expect_next_action_settles(std::string(c.point).c_str());
  }
}

TEST_F(ActionCrash, ATrashMoveEndedAtAnyPointLeavesNoHalfEntry) {
  for (auto point : {kPointTrashInfoWritten, kPointTrashed}) {
    fs::remove_all(root_);
    fs::remove_all(xdg_);
    put("a/foto.jpg", kBytes);
    put("b/foto.jpg", kBytes);
    put("c/foto.jpg", kBytes);
    const std::uint64_t id = scan();
    const auto r = request(id, "a/foto.jpg", Destination::trash);
    ASSERT_TRUE(killed_at(point, [&] { (void)file_action_job(app_, app_.state<Scanner>(), r); })) << point;
    const bool moved = !fs::exists(at("a/foto.jpg"));
    EXPECT_EQ(moved, point == kPointTrashed);
    // The next trash action finishes the interrupted one.
    const std::string next = moved ? "b/foto.jpg" : "a/foto.jpg";
    auto done = file_action_job(app_, app_.state<Scanner>(), request(id, next, Destination::trash));
    ASSERT_TRUE(done.ok()) << done.error().display();
    expect_whole_trash_entries(std::string(point).c_str());
    std::size_t in_trash = 0;
    for (const auto& e : fs::directory_iterator(xdg_ / "Trash" / "files")) {
      EXPECT_EQ(read_file(e.path()), kBytes);
      ++in_trash;
    }
    EXPECT_EQ(in_trash, moved ? 2u : 1u) << point;
    EXPECT_TRUE(fs::is_empty(dir_.path() / "datos" / "papelera-pendiente")) << point;
  }
}

}  // namespace
}  // namespace brenza::scan
