// The file actions ended abruptly: each action runs in a child process killed at one point of its work,
// then the program starts afresh and the file must be exactly once either in its place, or listed by the
// quarantine (and restorable with the same bytes), or in the trash with its description.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "actions_fixture.h"
#include "platform/exclusive_move.h"
#include "platform/trash.h"
#include "scan/recycle/trash.h"
#include "scan/action_points.h"
#include "scan/file_operation.h"
#include "scan/quarantine/list.h"
#include "scan/quarantine/move.h"
#include "scan/quarantine/record.h"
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
  // Runs `work` in a child process that is killed when it reaches `point`; true when it was. `on_point`,
  // if any, runs first at every point the child reaches.
  bool killed_at(std::string_view point, const std::function<void()>& work,
                 const std::function<void(std::string_view)>& on_point = nullptr) {
    const pid_t child = ::fork();
    if (child == 0) {
      testing::set_action_hook([point, on_point](std::string_view reached) {
        if (on_point) on_point(reached);
        if (reached == point) ::raise(SIGKILL);
      });
      work();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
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

  // From a fresh start, two copies of one photo analysed and "a/foto.jpg" quarantined: its record's id.
  void quarantine_a_copy(std::string& uuid) {
    fs::remove_all(root_);
    fs::remove_all(dir_.path() / "datos");
    put("a/foto.jpg", kBytes);
    put("b/foto.jpg", kBytes);
    const std::uint64_t id = scan();
    ASSERT_TRUE(file_action_job(app_, app_.state<Scanner>(), request(id, "a/foto.jpg", Destination::quarantine)));
    uuid = listed().at(0).id;
  }

  // Every record file of the record folder is whole (a temporary one may wait for the next clean-up).
  void expect_whole_records(const char* what) {
    for (const auto& e : fs::directory_iterator(quarantine_root() / "registros")) {
      if (e.path().extension() == ".json") {
        EXPECT_GT(fs::file_size(e.path()), 0u) << what << ": " << e.path();
      }
    }
  }

  // The next quarantine action (of b/foto.jpg, after a new scan) leaves no record of an interrupted
  // action whose file is back in its place: the record folder holds its own record alone.
  void expect_next_action_settles(const char* what) {
    if (fs::exists(quarantine_root() / "registros")) expect_whole_records(what);
    const std::uint64_t id = scan();
    auto done = file_action_job(app_, app_.state<Scanner>(), request(id, "b/foto.jpg", Destination::quarantine));
    ASSERT_TRUE(done.ok()) << what << ": " << done.error().display();
    const fs::path records = quarantine_root() / "registros";
    EXPECT_EQ(std::distance(fs::directory_iterator(records), fs::directory_iterator()), 1) << what;
  }

  // Puts the data folder behind a link of the system layout, as /home -> /data/home: root's own link in a
  // folder only root may change. The program resolves it, and must then reach every folder of its own in
  // the data folder by that one road. Needs acting as root.
  void put_data_folder_behind_a_link() {
    const fs::path system = dir_.path() / "sistema";
    fs::create_directories(system);
    fs::permissions(system, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(dir_.path() / "real");
    fs::create_directory_symlink(dir_.path() / "real", system / "enlace");
    context_.data_base = system / "enlace" / "datos";
  }

  // Runs `body(false)`, then `body(true)` acting as root: in this process when it is root, else in a child
  // process in a user namespace of its own (made before the test starts any thread); that part is skipped
  // where neither is possible.
  void as_root_where_needed(const std::function<void(bool)>& body) {
    if (::geteuid() == 0) {
      body(false);
      body(true);
      return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      if (!test::enter_root()) ::_exit(77);
      body(true);
      ::_exit(HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77) std::printf("no user namespace here: the data folder behind a link is skipped\n");
    EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 77) << "behind a link";
    body(false);
  }

  void trash_moves_ended_at_any_point();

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
  for (auto point : {kPointRecordCreated, kPointRecordWritten, kPointMoved}) {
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
    std::string uuid;
    ASSERT_NO_FATAL_FAILURE(quarantine_a_copy(uuid));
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
  // With the data folder as given, and reached through a link of the system layout.
  as_root_where_needed([&](bool behind_a_link) {
    if (behind_a_link) put_data_folder_behind_a_link();
    trash_moves_ended_at_any_point();
  });
}

TEST_F(ActionCrash, ACleanUpThatFailsIsTriedAgainAtTheNextAction) {
  for (const char* name : {"a/foto.jpg", "b/foto.jpg", "c/foto.jpg", "d/foto.jpg"}) put(name, kBytes);
  const fs::path records = quarantine_root() / "registros";
  ASSERT_TRUE(quarantine::quarantine_root(app_).ok());
  fs::create_directory(records);
  fs::permissions(records, fs::perms::owner_all);
  const std::uint64_t id = scan();
  int checks = 0;
  testing::set_action_hook([&](std::string_view point) { checks += point == kPointRecordsChecked; });
  auto trash = [&](const char* name) {
    auto done = file_action_job(app_, app_.state<Scanner>(), request(id, name, Destination::trash));
    ASSERT_TRUE(done.ok()) << name << ": " << done.error().display();
  };
  {
    // The record folder cannot be listed during the first action (EACCES): its clean-up fails.
    test::Unreadable unreadable(records);
    trash("a/foto.jpg");
  }
  EXPECT_EQ(checks, 0);
  // The next action tries again, and once it has succeeded the ones after it do not.
  trash("b/foto.jpg");
  EXPECT_EQ(checks, 1);
  trash("c/foto.jpg");
  EXPECT_EQ(checks, 1);
  testing::set_action_hook(nullptr);
}

// A trash move interrupted once its description was written leaves a note. A clean-up that cannot read
// the note, or cannot reach the descriptions of its trash, keeps both the note and the description and
// leaves the data folder unsettled, also for a process that had settled it before; the next action, once
// nothing stands in the way, removes both.
TEST_F(ActionCrash, ATrashNoteThatCannotBeSettledIsKeptForTheNextAction) {
  const fs::path pending = *context_.data_base / "papelera-pendiente";
  const fs::path info = xdg_ / "Trash" / "info";
  auto names = [](const fs::path& folder) {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) found.insert(e.path().filename());
    return found;
  };
  struct Case {
    const char* what;
    bool note_unreadable;  // else the trash's descriptions cannot be reached
  };
  for (const auto& c : {Case{"the note cannot be read", true}, Case{"the descriptions cannot be reached", false}}) {
    fs::remove_all(root_);
    fs::remove_all(xdg_);
    fs::remove_all(dir_.path() / "datos");
    for (const char* name : {"a/foto.jpg", "b/foto.jpg", "c/foto.jpg", "d/foto.jpg"}) put(name, kBytes);
    const std::uint64_t id = scan();
    // This process has settled the data folder already, as a window open for a while has; then another
    // one is killed midway.
    ASSERT_TRUE(file_action_job(app_, app_.state<Scanner>(), request(id, "d/foto.jpg", Destination::quarantine)));
    ASSERT_TRUE(killed_at(kPointTrashInfoWritten, [&] {
      (void)file_action_job(app_, app_.state<Scanner>(), request(id, "a/foto.jpg", Destination::trash));
    })) << c.what;
    const auto notes = names(pending);
    const auto descriptions = names(info);
    ASSERT_EQ(notes.size(), 1u) << c.what;
    ASSERT_EQ(descriptions.size(), 1u) << c.what;
    const fs::path note = pending / *notes.begin();
    {
      std::optional<test::AsOrdinaryUser> user;
      fs::permissions(c.note_unreadable ? note : info, fs::perms::none);
      user.emplace();
      auto done = file_action_job(app_, app_.state<Scanner>(), request(id, "b/foto.jpg", Destination::quarantine));
      ASSERT_TRUE(done.ok()) << c.what << ": " << done.error().display();
    }
    std::error_code kept;
    fs::permissions(note, fs::perms::owner_read | fs::perms::owner_write, kept);
    fs::permissions(info, fs::perms::owner_all);
    EXPECT_EQ(names(pending), notes) << c.what;
    EXPECT_EQ(names(info), descriptions) << c.what;
    // Tried again at the next action, which finishes the interrupted move.
    auto done = file_action_job(app_, app_.state<Scanner>(), request(id, "c/foto.jpg", Destination::quarantine));
    ASSERT_TRUE(done.ok()) << c.what << ": " << done.error().display();
    EXPECT_TRUE(names(pending).empty()) << c.what;
    EXPECT_TRUE(names(info).empty()) << c.what;
    EXPECT_EQ(read_file(at("a/foto.jpg")), kBytes) << c.what;
  }
}

// A trash move ended after its description was made leaves it empty, written in part (or, after a crash
// of the machine, with zeros where its bytes should be) or whole. The next action removes the move's own
// description however far it was written, and keeps every description that is not the move's own: another
// program's (here an empty one under the file's name, so the move takes "foto.jpg.2"), one whose text is
// not the move's, and one whose file is in the trash.
TEST_F(ActionCrash, AnInterruptedTrashMoveLeavesNoDescriptionHoweverFarItWasWritten) {
  const fs::path trash = xdg_ / "Trash";
  const fs::path ours = trash / "info" / "foto.jpg.2.trashinfo";
  const std::string start = "[Trash Info]\nPath=" + platform::percent_encode_path(at("a/foto.jpg").native());
  struct Case {
    const char* what;
    std::string_view point;
    std::optional<std::string> text;  // written into the description after the kill
    bool file_arrives;                // another file is put at "files/foto.jpg.2" after the kill
    bool removed;
  };
  const Case cases[] = {
      {"empty", kPointTrashInfoCreated, std::nullopt, false, true},
      {"written in part", kPointTrashInfoCreated, start.substr(0, start.size() - 3), false, true},
      {"zeros after its start", kPointTrashInfoCreated, "[Trash Info]\nPa" + std::string(12, '\0'), false, true},
      {"whole", kPointTrashInfoWritten, std::nullopt, false, true},
      {"another text", kPointTrashInfoCreated, "[Trash Info]\nPath=/otra/foto.jpg\n", false, false},
      {"its file in the trash", kPointTrashInfoCreated, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_);
    fs::remove_all(xdg_);
    fs::remove_all(dir_.path() / "datos");
    for (const char* name : {"a/foto.jpg", "b/foto.jpg"}) put(name, kBytes);
    for (const char* part : {"files", "info"}) fs::create_directories(trash / part);
    // Another program's descriptions: an empty one whose file never came, and a whole one.
    test::write_file(trash / "info" / "foto.jpg.trashinfo", "");
    const std::string others = "[Trash Info]\nPath=/otra/nota.txt\nDeletionDate=2024-01-02T03:04:05\n";
    test::write_file(trash / "info" / "nota.txt.trashinfo", others);
    const std::uint64_t id = scan();
    ASSERT_TRUE(killed_at(c.point, [&] {
      (void)file_action_job(app_, app_.state<Scanner>(), request(id, "a/foto.jpg", Destination::trash));
    })) << c.what;
    ASSERT_TRUE(fs::exists(ours)) << c.what;
    if (c.text) test::write_file(ours, *c.text);
    const std::string left = read_file(ours);
    if (c.file_arrives) test::write_file(trash / "files" / "foto.jpg.2", "otro");
    EXPECT_FALSE(fs::is_empty(*context_.data_base / "papelera-pendiente")) << c.what;

    auto done = file_action_job(app_, app_.state<Scanner>(), request(id, "b/foto.jpg", Destination::quarantine));
    ASSERT_TRUE(done.ok()) << c.what << ": " << done.error().display();
    EXPECT_TRUE(fs::is_empty(*context_.data_base / "papelera-pendiente")) << c.what;
    EXPECT_EQ(fs::exists(ours), !c.removed) << c.what;
    if (!c.removed) {
      EXPECT_EQ(read_file(ours), left) << c.what;
    }
    EXPECT_EQ(read_file(trash / "info" / "foto.jpg.trashinfo"), "") << c.what;
    EXPECT_EQ(read_file(trash / "info" / "nota.txt.trashinfo"), others) << c.what;
    EXPECT_EQ(read_file(at("a/foto.jpg")), kBytes) << c.what;
  }
}

// The name a trash move chose is taken once its description is made (another program puts a file of that
// name in the trash): the move gives that name up and takes the next one, and its note follows, so that a
// move ended once the second description is written leaves neither description behind, and nothing of
// the other program's is touched.
TEST_F(ActionCrash, AMoveThatTakesASecondNameLeavesNoDescriptionBehind) {
  const fs::path trash = xdg_ / "Trash";
  for (const char* name : {"a/foto.jpg", "b/foto.jpg"}) put(name, kBytes);
  const std::uint64_t id = scan();
  ASSERT_TRUE(killed_at(
      kPointTrashInfoWritten,
      [&] { (void)file_action_job(app_, app_.state<Scanner>(), request(id, "a/foto.jpg", Destination::trash)); },
      [&](std::string_view point) {
        if (point == kPointTrashInfoCreated && !fs::exists(trash / "files" / "foto.jpg")) {
          test::write_file(trash / "files" / "foto.jpg", "otro programa");
        }
      }));
  ASSERT_FALSE(fs::exists(trash / "info" / "foto.jpg.trashinfo"));
  ASSERT_TRUE(fs::exists(trash / "info" / "foto.jpg.2.trashinfo"));
  ASSERT_FALSE(fs::is_empty(*context_.data_base / "papelera-pendiente"));

  auto done = file_action_job(app_, app_.state<Scanner>(), request(id, "b/foto.jpg", Destination::quarantine));
  ASSERT_TRUE(done.ok()) << done.error().display();
  EXPECT_TRUE(fs::is_empty(*context_.data_base / "papelera-pendiente"));
  EXPECT_TRUE(fs::is_empty(trash / "info"));
  EXPECT_EQ(read_file(trash / "files" / "foto.jpg"), "otro programa");
  EXPECT_EQ(read_file(at("a/foto.jpg")), kBytes);
}

void ActionCrash::trash_moves_ended_at_any_point() {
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
    EXPECT_TRUE(fs::is_empty(*context_.data_base / "papelera-pendiente")) << point;
  }
}

// A restore refused because the user's file holds the name: the record names no place afterwards, and an
// empty file of the user's there (emptied after, made anew, empty before, or named by a record an earlier
// version left naming it) is never taken for the program's reservation by the clean-up; a restore that
// meets it again answers as for any file of the user's.
TEST_F(ActionCrash, ARefusedRestoreLeavesTheUsersFileAtItsPlaceAlone) {
  enum class Empty { emptied_after, made_anew, empty_before, named_by_an_older_record };
  for (Empty how : {Empty::emptied_after, Empty::made_anew, Empty::empty_before, Empty::named_by_an_older_record}) {
    const std::string what = "case " + std::to_string(static_cast<int>(how));
    std::string uuid;
    ASSERT_NO_FATAL_FAILURE(quarantine_a_copy(uuid));
    const fs::path record = quarantine_root() / "registros" / (uuid + ".json");
    put("a/foto.jpg", how == Empty::empty_before ? "" : "del usuario");
    auto refused = quarantine::restore_quarantine_job(app_, app_.state<Scanner>(), uuid, false);
    ASSERT_TRUE(refused.ok()) << what << ": " << refused.error().display();
    EXPECT_FALSE(refused->restored) << what;
    auto written = quarantine::parse_quarantine_record(read_file(record));
    ASSERT_TRUE(written.has_value()) << what;
    EXPECT_FALSE(written->restoring_to.has_value()) << what;
    if (how == Empty::emptied_after || how == Empty::named_by_an_older_record) fs::resize_file(at("a/foto.jpg"), 0);
    if (how == Empty::made_anew) {
      fs::remove(at("a/foto.jpg"));
      put("a/foto.jpg", "");
    }
    if (how == Empty::named_by_an_older_record) {
      written->restoring_to = at("a/foto.jpg").native();
      test::write_file(record, *quarantine::serialize_quarantine_record(*written));
    }
    // The clean-up of the program's first file action after a new start.
    auto root = quarantine::quarantine_root(app_);
    ASSERT_TRUE(root.ok()) << what;
    EXPECT_TRUE(quarantine::remove_stale_records(*root).ok()) << what;
    ASSERT_TRUE(fs::exists(at("a/foto.jpg"))) << what;
    EXPECT_EQ(fs::file_size(at("a/foto.jpg")), 0u) << what;
    ASSERT_EQ(listed().size(), 1u) << what;
    auto again = quarantine::restore_quarantine_job(app_, app_.state<Scanner>(), uuid, false);
    ASSERT_TRUE(again.ok()) << what << ": " << again.error().display();
    EXPECT_FALSE(again->restored) << what;
    EXPECT_TRUE(fs::exists(at("a/foto.jpg"))) << what;
    EXPECT_EQ(read_file(listed().at(0).stored), kBytes) << what;
  }
}

// An empty file sent to the trash, the program killed once it reached the trash, and a new empty file
// saved by the user under the old name: the next action leaves the trashed file and its description, and
// the user's new file, where they are.
TEST_F(ActionCrash, ATrashedEmptyFileStaysWhenTheUserSavesAnotherAtItsPlace) {
  put("a/vacio.txt", "");
  put("b/vacio.txt", "");
  put("a/foto.jpg", kBytes);
  put("b/foto.jpg", kBytes);
  const std::uint64_t id = scan();
  const auto r = request(id, "a/vacio.txt", Destination::trash);
  ASSERT_TRUE(killed_at(kPointTrashed, [&] { (void)file_action_job(app_, app_.state<Scanner>(), r); }));
  const fs::path trashed = xdg_ / "Trash" / "files" / "vacio.txt";
  ASSERT_TRUE(fs::exists(trashed));
  ASSERT_FALSE(fs::exists(at("a/vacio.txt")));
  put("a/vacio.txt", "");
  auto done = file_action_job(app_, app_.state<Scanner>(), request(id, "b/foto.jpg", Destination::quarantine));
  ASSERT_TRUE(done.ok()) << done.error().display();
  EXPECT_TRUE(fs::exists(trashed));
  EXPECT_TRUE(fs::exists(xdg_ / "Trash" / "info" / "vacio.txt.trashinfo"));
  EXPECT_TRUE(fs::exists(at("a/vacio.txt")));
  EXPECT_TRUE(fs::is_empty(*context_.data_base / "papelera-pendiente"));
}

// Another file takes the old name right before the rename, so the move takes it, and a third file takes
// the old name before it can be put back: the move is refused in words that say where that other file is,
// and it stays listed by the quarantine, or in the trash with its description. Nothing is lost.
TEST_F(ActionCrash, AFileThatCannotBePutBackStaysListedAndTheAnswerSaysSo) {
  for (Destination destination : {Destination::quarantine, Destination::trash}) {
    const bool to_trash = destination == Destination::trash;
    fs::remove_all(root_);
    fs::remove_all(xdg_);
    fs::remove_all(dir_.path() / "datos");
    put("a/foto.jpg", kBytes);
    put("b/foto.jpg", kBytes);
    const std::uint64_t id = scan();
    // The quarantine's record moves into place first, then the file.
    int renamed = 0;
    bool swapped = false;
    platform::testing::set_move_step_hook([&](std::string_view step) {
      if (step == "checked" && !swapped && renamed == (to_trash ? 0 : 1)) {
        swapped = true;
        fs::rename(at("a/foto.jpg"), at("a/apartado.jpg"));
        put("a/foto.jpg", "otro");
      } else if (step == "renamed" && ++renamed && swapped && !fs::exists(at("a/foto.jpg"))) {
        put("a/foto.jpg", "tercero");
      }
    });
    auto done = file_action_job(app_, app_.state<Scanner>(), request(id, "a/foto.jpg", destination));
    platform::testing::set_move_step_hook(nullptr);
    ASSERT_FALSE(done.ok()) << to_trash;
    EXPECT_NE(done.error().display().find(platform::kLeftAtNewName), std::string::npos) << done.error().display();
    EXPECT_EQ(read_file(at("a/foto.jpg")), "tercero") << to_trash;
    EXPECT_EQ(read_file(at("a/apartado.jpg")), kBytes) << to_trash;
    if (to_trash) {
      EXPECT_EQ(read_file(xdg_ / "Trash" / "files" / "foto.jpg"), "otro");
      EXPECT_TRUE(fs::exists(xdg_ / "Trash" / "info" / "foto.jpg.trashinfo"));
      EXPECT_TRUE(fs::is_empty(*context_.data_base / "papelera-pendiente"));
    } else {
      auto items = listed();
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(read_file(items[0].stored), "otro");
    }
  }
  // A restore the same way: the file that took the quarantined file's name went to the restore's place.
  std::string uuid;
  ASSERT_NO_FATAL_FAILURE(quarantine_a_copy(uuid));
  const auto item = listed().at(0);
  const fs::path stored(item.stored);
  bool swapped = false;
  platform::testing::set_move_step_hook([&](std::string_view step) {
    if (step == "checked" && !std::exchange(swapped, true)) {
      fs::rename(stored, stored.parent_path() / "apartado");
      test::write_file(stored, "otro");
    } else if (step == "renamed" && swapped && !fs::exists(stored)) {
      test::write_file(stored, "tercero");
    }
  });
  auto restored = quarantine::restore_quarantine_job(app_, app_.state<Scanner>(), item.id, false);
  platform::testing::set_move_step_hook(nullptr);
  ASSERT_FALSE(restored.ok());
  EXPECT_NE(restored.error().display().find(platform::kLeftAtNewName), std::string::npos) << restored.error().display();
  EXPECT_EQ(read_file(at("a/foto.jpg")), "otro");
  EXPECT_EQ(read_file(stored.parent_path() / "apartado"), kBytes);
  EXPECT_EQ(read_file(stored), "tercero");
}

// A trash move by a hard link (the road of a disk without the exclusive rename), killed once the file
// has both names: the next action takes the trash's name and the description away, and the file stays in
// its place under one name.
TEST_F(ActionCrash, ATrashMoveKilledWithTheFileUnderTwoNamesLeavesItInPlace) {
  put("a/foto.jpg", kBytes);
  put("b/foto.jpg", kBytes);
  const std::uint64_t id = scan();
  const auto r = request(id, "a/foto.jpg", Destination::trash);
  const pid_t child = ::fork();
  if (child == 0) {
    platform::testing::force_move_road(platform::MoveRoad::hard_link);
    platform::testing::set_move_step_hook([](std::string_view step) {
      if (step == "linked") ::raise(SIGKILL);
    });
    (void)file_action_job(app_, app_.state<Scanner>(), r);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_EQ(fs::hard_link_count(at("a/foto.jpg")), 2u);
  auto done = file_action_job(app_, app_.state<Scanner>(), request(id, "b/foto.jpg", Destination::quarantine));
  ASSERT_TRUE(done.ok()) << done.error().display();
  EXPECT_EQ(read_file(at("a/foto.jpg")), kBytes);
  EXPECT_EQ(fs::hard_link_count(at("a/foto.jpg")), 1u);
  EXPECT_TRUE(fs::is_empty(xdg_ / "Trash" / "files"));
  EXPECT_TRUE(fs::is_empty(xdg_ / "Trash" / "info"));
  EXPECT_TRUE(fs::is_empty(*context_.data_base / "papelera-pendiente"));
}

// A trash move killed once the file is in the trash, before its note went, while the user's folder became a
// link onto the trash's "files": the original place then reaches the trashed file itself, which has one
// name. The clean-up takes only a second name of a file in its place, never the only one: the file stays in
// the trash with its description.
TEST_F(ActionCrash, ATrashCleanUpNeverTakesTheOnlyNameOfATrashedFile) {
  put("a/foto.jpg", kBytes);
  put("b/foto.jpg", kBytes);
  const std::uint64_t id = scan();
  const auto r = request(id, "a/foto.jpg", Destination::trash);
  const fs::path trashed = xdg_ / "Trash" / "files" / "foto.jpg";
  const pid_t child = ::fork();
  if (child == 0) {
    platform::testing::set_move_step_hook([&](std::string_view step) {
      if (step == "renamed" && fs::exists(trashed)) ::raise(SIGKILL);
    });
    (void)file_action_job(app_, app_.state<Scanner>(), r);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_FALSE(fs::is_empty(*context_.data_base / "papelera-pendiente"));
  fs::remove_all(at("a"));
  test::make_user_link(xdg_ / "Trash" / "files", at("a"));
  ASSERT_EQ(fs::hard_link_count(trashed), 1u);
  auto data = app_.data_folder(true);
  ASSERT_TRUE(data.ok() && *data);
  EXPECT_TRUE(recycle::finish_interrupted_trash_moves(**data).ok());
  EXPECT_TRUE(fs::exists(trashed) && read_file(trashed) == kBytes) << "the trashed file is gone";
  EXPECT_TRUE(fs::exists(xdg_ / "Trash" / "info" / "foto.jpg.trashinfo"));
}

TEST_F(ActionCrash, TheCleanUpRunsOnceAndAgainAfterAnInterruptedAction) {
  auto name = [](int i) { return "g" + std::to_string(i) + "/a.jpg"; };
  for (int i = 0; i < 6; ++i) {
    put(name(i), kBytes + std::to_string(i));
    put("g" + std::to_string(i) + "/b.jpg", kBytes + std::to_string(i));
  }
  // A quarantine that holds records already when the program starts.
  const auto root = quarantine::quarantine_root(app_);
  ASSERT_TRUE(root.ok());
  for (int i = 0; i < 2; ++i) {
    const ResultFile file = test::result_file_of(at(name(i)));
    auto probe = platform::open_for_move_checked(at(name(i)), file.stamp.expanded());
    ASSERT_TRUE(probe.ok());
    ASSERT_TRUE(quarantine::quarantine_move_at(*root, file, *probe).ok());
  }
  const std::uint64_t id = scan();
  int checks = 0;
  testing::set_action_hook([&](std::string_view point) { checks += point == kPointRecordsChecked; });
  auto quarantine = [&](int i) {
    auto done = file_action_job(app_, app_.state<Scanner>(), request(id, name(i), Destination::quarantine));
    ASSERT_TRUE(done.ok()) << i << ": " << done.error().display();
  };
  // The first operation of the program checks the records; the next ones, however many records there
  // are, do not.
  quarantine(2);
  EXPECT_EQ(checks, 1);
  quarantine(3);
  EXPECT_EQ(checks, 1);
  // An operation killed midway: the next one checks them again, once.
  ASSERT_TRUE(killed_at(kPointRecordWritten, [&] {
    (void)file_action_job(app_, app_.state<Scanner>(), request(id, name(4), Destination::quarantine));
  }));
  quarantine(5);
  EXPECT_EQ(checks, 2);
  auto restored = quarantine::restore_quarantine_job(app_, app_.state<Scanner>(), listed().at(0).id, false);
  ASSERT_TRUE(restored.ok()) << restored.error().display();
  EXPECT_EQ(checks, 2);
  testing::set_action_hook(nullptr);
  EXPECT_EQ(read_file(at(name(4))), kBytes + "4");
  EXPECT_EQ(std::distance(fs::directory_iterator(quarantine_root() / "registros"), fs::directory_iterator()), 4);
  EXPECT_EQ(listed().size(), 4u);
}

// Two processes of the program on one data folder (two windows, or the program beside the development
// host), each acting on files of its own at the same moment as the other.
class TwoProcesses : public ActionCrash {
 protected:
  static constexpr int kFiles = 60;  // per process and per kind of action

  static std::string file_of(int process, char kind, int i) {
    return "p" + std::to_string(process) + "/" + kind + std::to_string(i) + "/a.jpg";
  }
  static std::string bytes_of(int process, char kind, int i) {
    return "archivo " + std::to_string(process) + kind + std::to_string(i) + std::string(300, kind);
  }

  // Each file of each process with its copy "b.jpg" beside it; the finished scan's id.
  std::uint64_t put_tree() {
    for (int p = 0; p < 2; ++p) {
      for (char kind : {'q', 't'}) {
        for (int i = 0; i < kFiles; ++i) {
          const std::string a = file_of(p, kind, i);
          put(a, bytes_of(p, kind, i));
          put(a.substr(0, a.size() - 5) + "b.jpg", bytes_of(p, kind, i));
        }
      }
    }
    return scan();
  }

  // In a child: waits for the start, sends each file of `process` to the quarantine and then each other
  // one to the trash, asking again while the other process holds the lock; ends with the number of
  // actions that failed. With `kill_at`, the child is killed when it reaches that point the tenth time.
  [[noreturn]] void act(int process, std::uint64_t id, int start, std::optional<std::string_view> kill_at) {
    int reached = 0;
    testing::set_action_hook([&](std::string_view point) {
      if (kill_at && point == *kill_at && ++reached == 10) ::raise(SIGKILL);
    });
    char go = 0;
    if (::read(start, &go, 1) != 1) go = 0;
    int failed = 0;
    for (char kind : {'q', 't'}) {
      for (int i = 0; i < kFiles; ++i) {
        const auto r = request(id, file_of(process, kind, i), kind == 'q' ? Destination::quarantine : Destination::trash);
        // Only a guard against a hang: each wait is for one action of the other process.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
          auto done = file_action_job(app_, app_.state<Scanner>(), r);
          if (done) break;
          if (done.error().display() != kOtherOperation || std::chrono::steady_clock::now() > give_up) {
            ++failed;
            break;
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }
    }
    ::_exit(std::min(failed, 100));
  }

  // Both children at once; their wait statuses.
  std::pair<int, int> race(std::uint64_t id, int killed, std::optional<std::string_view> kill_at) {
    int start[2];
    EXPECT_EQ(::pipe(start), 0);
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
      children[p] = ::fork();
      if (children[p] == 0) {
        ::close(start[1]);
        act(p, id, start[0], p == killed ? kill_at : std::nullopt);
      }
    }
    ::close(start[0]);
    ::close(start[1]);  // both children start now
    int status[2] = {0, 0};
    for (int p = 0; p < 2; ++p) ::waitpid(children[p], &status[p], 0);
    return {status[0], status[1]};
  }

  // After the next file operation has settled what an interrupted one left: every file is exactly once in
  // its place, or listed by the quarantine with its record and its held file, or in the trash with its
  // description; nothing else lies in the record folder, the central file folder or the pending folder.
  // The number of files moved.
  std::size_t expect_each_file_once() {
    {
      auto operation = begin_file_operation(app_, app_.state<Scanner>());
      EXPECT_TRUE(operation.ok()) << operation.error().display();
    }
    std::map<std::string, int> listed_originals;
    const auto items = listed();
    for (const auto& item : items) {
      EXPECT_TRUE(item.available) << item.original;
      ++listed_originals[item.original];
    }
    auto count = [](const fs::path& folder) {
      return fs::exists(folder) ? std::distance(fs::directory_iterator(folder), fs::directory_iterator()) : 0;
    };
    EXPECT_EQ(count(quarantine_root() / "registros"), static_cast<long>(items.size()));
    EXPECT_EQ(count(quarantine_root() / "archivos"), static_cast<long>(items.size()));
    expect_whole_trash_entries("two processes");
    std::map<std::string, int> trashed;
    for (const auto& e : fs::directory_iterator(xdg_ / "Trash" / "info")) {
      const std::string info = read_file(e.path());
      const auto from = info.find("Path=") + 5;
      ++trashed[*platform::percent_decode(info.substr(from, info.find('\n', from) - from))];
    }
    EXPECT_TRUE(fs::is_empty(dir_.path() / "datos" / "papelera-pendiente"));
    std::size_t moved = 0;
    for (int p = 0; p < 2; ++p) {
      for (char kind : {'q', 't'}) {
        for (int i = 0; i < kFiles; ++i) {
          const fs::path path = at(file_of(p, kind, i));
          const bool in_place = fs::exists(path);
          const int elsewhere = kind == 'q' ? listed_originals[path.string()] : trashed[path.string()];
          EXPECT_EQ(elsewhere, in_place ? 0 : 1) << path;
          if (in_place) {
            EXPECT_EQ(read_file(path), bytes_of(p, kind, i)) << path;
          }
          moved += !in_place;
        }
      }
    }
    return moved;
  }
};

TEST_F(TwoProcesses, ActingAtOnceNeitherTakesTheOthersWorkForLeftovers) {
  const std::uint64_t id = put_tree();
  const auto [first, second] = race(id, -1, std::nullopt);
  EXPECT_TRUE(WIFEXITED(first) && WEXITSTATUS(first) == 0) << first;
  EXPECT_TRUE(WIFEXITED(second) && WEXITSTATUS(second) == 0) << second;
  EXPECT_EQ(expect_each_file_once(), 4u * kFiles);
}

TEST_F(TwoProcesses, OneKilledMidwayLeavesNothingHalfDoneAndTheOtherFinishes) {
  struct Case {
    int killed;
    std::string_view point;
  };
  for (const auto& c : {Case{0, kPointRecordWritten}, Case{1, kPointTrashInfoWritten}}) {
    fs::remove_all(root_);
    fs::remove_all(dir_.path() / "datos");
    fs::remove_all(xdg_);
    const std::uint64_t id = put_tree();
    const auto [first, second] = race(id, c.killed, c.point);
    const int killed = c.killed == 0 ? first : second, other = c.killed == 0 ? second : first;
    EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << c.point;
    EXPECT_TRUE(WIFEXITED(other) && WEXITSTATUS(other) == 0) << c.point;
    // The survivor moved all of its files; the killed one nine of one kind (and all of the quarantine's
    // before its trash).
    const std::size_t moved = expect_each_file_once();
    EXPECT_EQ(moved, 2u * kFiles + (c.point == kPointRecordWritten ? 9u : kFiles + 9u)) << c.point;
  }
}

}  // namespace
}  // namespace brenza::scan
