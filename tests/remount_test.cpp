// Quarantined files on a disk that is unplugged and plugged in again, on the loop device it had or on
// another one: NTFS through ntfs-3g, exFAT through exfat-fuse, XFS and FAT through the kernel. Their volume
// number stays, and a file comes back with its bytes, even from a record that holds the device's number. On
// a disk that numbers its files anew at each mount, a new file that takes a quarantined file's old index is
// never taken for it. Needs root and loop devices; skipped with the reason elsewhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <csignal>
#include <ctime>

#include <fstream>
#include <optional>
#include <set>

#include "actions_fixture.h"
#include "scan/action_points.h"
#include "disk_images.h"
#include "ordinary_user.h"
#include "platform/exclusive_move.h"
#include "platform/held_folder.h"
#include "platform/identity.h"
#include "platform/mounts.h"
#include "platform/volume_id.h"
#include "scan/quarantine/list.h"
#include "scan/quarantine/move.h"
#include "scan/quarantine/record.h"
#include "scan/quarantine/restore.h"
#include "scan/recycle/trash.h"

namespace brenza::scan {
namespace {

using test::LoopKind;
using test::read_file;

TEST(VolumeSerial, FoldsTheSerialAsItsToolsWriteIt) {
  struct Case {
    std::string_view serial;
    std::optional<std::uint32_t> folded;
  };
  const Case cases[] = {
      {"7BEF-786D", 0x7BEF786Du},                                           // FAT, exFAT
      {"7bef-786d", 0x7BEF786Du},                                           // either case
      {"273742900C88D796", 0x27374290u ^ 0x0C88D796u},                      // NTFS
      {"cc79986f-8b07-4311-8544-d6afd44ed672", 0xcc79986fu ^ 0x8b074311u ^ 0x8544d6afu ^ 0xd44ed672u},  // XFS
      {"1A2B", 0x1A2Bu},                                                    // fewer than eight digits
      {"", std::nullopt},
      {"--", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::fold_volume_serial(c.serial), c.folded) << c.serial;
  // Another text (an ISO image's date) is still a number, and tells one text from another.
  ASSERT_TRUE(platform::fold_volume_serial("2024-01-02-03-04-05-00:x").has_value());
  EXPECT_NE(platform::fold_volume_serial("volumen:a"), platform::fold_volume_serial("volumen:b"));
}

TEST(VolumeSerial, KnowsAnFsidMadeFromTheDevice) {
  const dev_t loop = ::makedev(7, 2), wide = ::makedev(259, 300);
  EXPECT_TRUE(platform::fsid_made_from_device(0x702, 0, loop));  // XFS on /dev/loop2
  EXPECT_TRUE(platform::fsid_made_from_device(0, 0x702, loop));
  EXPECT_TRUE(platform::fsid_made_from_device((300 & 0xff) | (259 << 8) | ((300 & ~0xff) << 12), 0, wide));
  EXPECT_FALSE(platform::fsid_made_from_device(0x702, 0, ::makedev(7, 3)));
  EXPECT_FALSE(platform::fsid_made_from_device(0x8b074311, 0xcc79986f, loop));  // ext4's, from its UUID
}

struct Remount {
  LoopKind kind;
  bool another_device;
  const char* name;
};

class RemountedDisk : public test::ActionsTest, public ::testing::WithParamInterface<Remount> {
 protected:
  void SetUp() override {
    if (auto why = test::disk_images_unavailable()) GTEST_SKIP() << *why;
    // XFS takes no smaller disk than 300 MiB (the image is sparse).
    disk_.emplace(GetParam().kind, dir_.path(), GetParam().kind == LoopKind::xfs ? 320 : 24);
    if (!disk_->mount(owner_, false)) {
      if (disk_->kernel_lacks()) GTEST_SKIP() << "the running kernel has no driver for it: " << disk_->why_not();
      if (disk_->why_not().ends_with("(tools/setup.sh installs it)")) GTEST_SKIP() << disk_->why_not();
      FAIL() << disk_->why_not();
    }
    root_ = disk_->mount_point() / "arbol";
  }

  // The file's index on the disk.
  static std::uint64_t index_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
  }

  static std::uint32_t volume_of(const fs::path& path) {
    auto fd = platform::open_regular_file(path);
    EXPECT_TRUE(fd.ok()) << path;
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return fd ? platform::volume_number(fd->get(), st.st_dev) : 0;
  }

  // Both times (exfat-fuse ignores a last-write time set alone).
  static void set_times(const fs::path& path, std::time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }

  void quarantine(const std::string& relative) {
    const ResultFile file = test::result_file_of(at(relative));
    auto probe = platform::open_for_move_checked(at(relative), file.stamp.expanded());
    ASSERT_TRUE(probe.ok()) << relative << ": " << probe.error().display();
    auto root = quarantine::quarantine_root(app_);
    ASSERT_TRUE(root.ok());
    auto moved = quarantine::quarantine_move_at(*root, file, *probe);
    ASSERT_TRUE(moved.ok()) << relative << ": " << moved.error().display();
  }

  std::optional<quarantine::QuarantineItem> item_of(const std::string& relative) {
    for (auto& item : listed()) {
      if (item.original == at(relative).native()) return item;
    }
    return std::nullopt;
  }

  fs::path record_path(const std::string& id) const { return quarantine_root() / "registros" / (id + ".json"); }

  const std::string owner_ = "uid=" + std::to_string(::getuid()) + ",gid=" + std::to_string(::getgid());
  std::optional<test::LoopDisk> disk_;
};

// One disk plugged in again: the copy quarantined before comes back with its bytes, even though its record
// holds the number of the device it was on (and such a record whose file is back in its place still goes at
// the clean-up before); the volume number stays; and new files that the user puts at
// two quarantined files' places, which take their old indexes where the disk numbers its files anew, are
// not taken for them: neither the list nor the clean-up drops the quarantined file or its record, whether
// the new file shows the old one's stamp (the quarantined file's stamp in the quarantine tells it apart) or
// the quarantined file's times changed meanwhile.
TEST_P(RemountedDisk, QuarantinedFilesComeBackAndNewFilesAreNotTakenForThem) {
  const std::time_t old_time = 1'600'000'000;  // September 2020
  fs::create_directories(at("a"));
  // Made first, so that on a disk numbering its files in the order it meets them, the new files made first
  // after the next mount take these indexes.
  put("a/vacio1.txt", "");
  put("a/vacio2.txt", "");
  const std::string bytes = "foto " + std::string(30'000, 'x');
  put("a/foto.jpg", bytes);
  set_times(at("a/vacio1.txt"), old_time);
  set_times(at("a/vacio2.txt"), old_time);
  const std::uint64_t index1 = index_of(at("a/vacio1.txt")), index2 = index_of(at("a/vacio2.txt"));
  for (const char* name : {"a/vacio1.txt", "a/vacio2.txt", "a/foto.jpg"}) quarantine(name);
  ASSERT_EQ(listed().size(), 3u);

  // Records as the program wrote them when it numbered such disks by their device.
  auto photo = item_of("a/foto.jpg");
  ASSERT_TRUE(photo);
  const std::uint32_t volume = volume_of(photo->stored);
  auto write_as_before = [&](const std::string& id) {
    struct stat st{};
    ASSERT_EQ(::stat(photo->stored.c_str(), &st), 0);
    const auto maj = static_cast<std::uint32_t>(major(st.st_dev)), min = static_cast<std::uint32_t>(minor(st.st_dev));
    auto record = quarantine::parse_quarantine_record(read_file(record_path(id)));
    ASSERT_TRUE(record);
    record->identity.volume = (min & 0xffu) | (maj << 8) | ((min & ~0xffu) << 12);
    std::ofstream(record_path(id), std::ios::binary | std::ios::trunc) << *quarantine::serialize_quarantine_record(*record);
  };
  write_as_before(photo->id);
  // One whose restore was cut off once its file was back in place goes at the next clean-up, as before.
  put("b/otra.jpg", "otra");
  quarantine("b/otra.jpg");
  auto other = item_of("b/otra.jpg");
  ASSERT_TRUE(other);
  write_as_before(other->id);
  fs::rename(other->stored, at("b/otra.jpg"));
  auto cleaned = quarantine::remove_stale_records(*quarantine::quarantine_root(app_));
  EXPECT_TRUE(cleaned.ok()) << cleaned.error().display();
  EXPECT_FALSE(fs::exists(record_path(other->id)));
  EXPECT_EQ(read_file(at("b/otra.jpg")), "otra");

  ASSERT_TRUE(disk_->mount(owner_, GetParam().another_device)) << disk_->why_not();
  put("a/vacio1.txt", "");
  set_times(at("a/vacio1.txt"), old_time);
  put("a/vacio2.txt", "");
  if (GetParam().kind == LoopKind::exfat) {
    // exfat-fuse numbers files in the order it meets them: the new files have the old indexes.
    ASSERT_EQ(index_of(at("a/vacio1.txt")), index1);
    ASSERT_EQ(index_of(at("a/vacio2.txt")), index2);
  }
  auto second = item_of("a/vacio2.txt");
  ASSERT_TRUE(second);
  set_times(second->stored, std::time(nullptr));

  EXPECT_EQ(volume_of(photo->stored), volume);
  auto root = quarantine::quarantine_root(app_);
  ASSERT_TRUE(root.ok());
  for (int pass = 0; pass < 2; ++pass) {
    auto items = listed();
    EXPECT_EQ(items.size(), 3u) << "pass " << pass;
    for (const auto& item : items) EXPECT_TRUE(item.available) << item.original;
    cleaned = quarantine::remove_stale_records(*root);
    EXPECT_TRUE(cleaned.ok()) << cleaned.error().display();
  }
  for (const char* name : {"a/vacio1.txt", "a/vacio2.txt"}) {
    auto item = item_of(name);
    ASSERT_TRUE(item) << name;
    EXPECT_TRUE(fs::exists(item->stored)) << name;
    EXPECT_TRUE(fs::exists(record_path(item->id))) << name;
    EXPECT_TRUE(fs::exists(at(name))) << name;
  }

  auto restored = quarantine::restore_quarantine_job(app_, app_.state<Scanner>(), photo->id, false);
  ASSERT_TRUE(restored.ok()) << restored.error().display();
  EXPECT_TRUE(restored->restored);
  EXPECT_EQ(read_file(at("a/foto.jpg")), bytes);

  // The user's new file keeps its place; the quarantined one comes back beside it.
  auto first = item_of("a/vacio1.txt");
  ASSERT_TRUE(first);
  restored = quarantine::restore_quarantine_job(app_, app_.state<Scanner>(), first->id, false);
  ASSERT_TRUE(restored.ok()) << restored.error().display();
  EXPECT_FALSE(restored->restored);
  restored = quarantine::restore_quarantine_job(app_, app_.state<Scanner>(), first->id, true);
  ASSERT_TRUE(restored.ok()) << restored.error().display();
  EXPECT_TRUE(restored->restored);
  EXPECT_TRUE(fs::exists(at("a/vacio1 (restaurado 1).txt")));
  EXPECT_TRUE(fs::exists(at("a/vacio1.txt")));
  EXPECT_EQ(listed().size(), 1u);
}

// Moves killed at each step of their road on exFAT through exfat-fuse (no exclusive rename, no hard links:
// the reservation road), then the disk plugged in again on another loop device, where every file has
// another device and index, and the program started anew (its clean-ups run). Every row restores with its
// bytes or goes because its file is back at its place; no empty file of the program's stays in its own
// folders; the user's files (the copy kept, an empty file of theirs made in the same second) stay as they
// were. One image serves every case, each in its own folder, each settled before the next one starts.
class KilledThenRemounted : public test::ActionsTest {
 protected:
  void SetUp() override {
    if (auto why = test::disk_images_unavailable()) GTEST_SKIP() << *why;
    disk_.emplace(LoopKind::exfat, dir_.path(), 24);
    if (!disk_->mount(owner_, false)) {
      if (disk_->why_not().ends_with("(tools/setup.sh installs it)")) GTEST_SKIP() << disk_->why_not();
      FAIL() << disk_->why_not();
    }
    root_ = disk_->mount_point() / "arbol";
    fs::create_directories(root_);
  }

  fs::path trash() const { return disk_->mount_point() / (".Trash-" + std::to_string(::geteuid())); }

  // The entries of the disk's trash.
  std::set<fs::path> trashed() const {
    std::set<fs::path> entries;
    if (fs::exists(trash() / "files")) {
      for (const auto& e : fs::directory_iterator(trash() / "files")) entries.insert(e.path());
    }
    return entries;
  }

  // The rows whose file was at `folder`/a.jpg.
  std::vector<quarantine::QuarantineItem> rows_of(const std::string& folder) {
    std::vector<quarantine::QuarantineItem> rows;
    for (auto& item : listed()) {
      if (item.original == at(folder + "/a.jpg").native()) rows.push_back(item);
    }
    return rows;
  }

  // What one case runs: the work of an action on `folder`/a.jpg, and what its checks need.
  struct Road {
    std::function<void()> work;
    std::function<void(std::string_view)> on_point;
    fs::path kept;                       // the copy that stays: `folder`/b.jpg
    std::set<fs::path> trashed_before;   // the trash's entries before the work
    bool undo = false;
  };

  // Puts the file `folder`/a.jpg with `bytes`, its copy b.jpg and an empty file of the user's beside them,
  // scans, and readies `action` on a.jpg: "quarantine", "trash", "restore" (of the file quarantined here
  // first), or "undo" (a quarantine whose kept copy changes once the file has moved, so that the file moves
  // back to the user's place).
  Road prepare(std::string_view action, const std::string& folder, const std::string& bytes) {
    Road road;
    put(folder + "/a.jpg", bytes);
    put(folder + "/b.jpg", bytes);
    put(folder + "/nota.txt", "");
    const std::uint64_t id = scan();
    if (action == "restore") {
      auto done = file_action_job(app_, app_.state<Scanner>(), request(id, folder + "/a.jpg", Destination::quarantine));
      EXPECT_TRUE(done.ok()) << folder << ": " << done.error().display();
      const auto rows = rows_of(folder);
      EXPECT_EQ(rows.size(), 1u) << folder;
      const std::string uuid = rows.empty() ? std::string() : rows[0].id;
      road.work = [this, uuid] { (void)quarantine::restore_quarantine_job(app_, app_.state<Scanner>(), uuid, false); };
    } else {
      const auto r = request(id, folder + "/a.jpg", action == "trash" ? Destination::trash : Destination::quarantine);
      road.work = [this, r] { (void)file_action_job(app_, app_.state<Scanner>(), r); };
    }
    road.kept = at(folder + "/b.jpg");
    road.undo = action == "undo";
    road.trashed_before = trashed();
    const fs::path kept = road.kept;
    const std::size_t size = bytes.size();
    if (road.undo) {
      road.on_point = [kept, size](std::string_view point) {
        if (point == kPointMoved) fs::resize_file(kept, size + 1);
      };
    }
    return road;
  }

  // The disk comes back on another loop device than `device` (which then names the new one), and the
  // program starts anew: every row of `folder` restores with `bytes`, at its place or, where that name is
  // taken, under another; the bytes are in one place; the user's files stay as they were; nothing empty of
  // the program's stays in its own folders.
  void settle_and_check(const std::string& what, const std::string& folder, const std::string& bytes,
                        const Road& road, std::string& device) {
    if (road.undo) fs::resize_file(road.kept, bytes.size());
    ASSERT_TRUE(disk_->mount(owner_, true)) << what << ": " << disk_->why_not();
    EXPECT_NE(disk_->device(), device) << what;
    device = disk_->device();
    auto root = quarantine::quarantine_root(app_);
    ASSERT_TRUE(root.ok()) << what;
    auto records = quarantine::remove_stale_records(*root);
    EXPECT_TRUE(records.ok()) << what << ": " << records.error().display();
    auto data = app_.data_folder(true);
    ASSERT_TRUE(data.ok() && *data) << what;
    auto notes = recycle::finish_interrupted_trash_moves(**data);
    EXPECT_TRUE(notes.ok()) << what << ": " << notes.error().display();

    for (const auto& item : rows_of(folder)) {
      EXPECT_TRUE(item.available) << what;
      auto restored = quarantine::restore_quarantine_job(app_, app_.state<Scanner>(), item.id, false);
      if (restored && !restored->restored) {
        restored = quarantine::restore_quarantine_job(app_, app_.state<Scanner>(), item.id, true);
      }
      if (!restored) {
        ADD_FAILURE() << what << ": " << restored.error().display();
        continue;
      }
      EXPECT_TRUE(restored->restored) << what;
      EXPECT_EQ(read_file(restored->path), bytes) << what;
    }
    EXPECT_TRUE(rows_of(folder).empty()) << what;

    // The file's bytes are in one place: in its folder, or in the trash with its description.
    int copies = 0;
    for (const auto& e : fs::directory_iterator(at(folder))) {
      if (e.is_regular_file() && e.path() != road.kept && read_file(e.path()) == bytes) ++copies;
    }
    if (fs::exists(trash() / "files")) {
      for (const auto& e : fs::directory_iterator(trash() / "files")) {
        if (read_file(e.path()) != bytes) continue;
        ++copies;
        EXPECT_TRUE(fs::exists(trash() / "info" / (e.path().filename().native() + ".trashinfo"))) << what;
      }
    }
    EXPECT_EQ(copies, 1) << what;
    EXPECT_EQ(read_file(road.kept), bytes) << what;
    EXPECT_TRUE(fs::exists(at(folder + "/nota.txt"))) << what;
    EXPECT_EQ(fs::file_size(at(folder + "/nota.txt")), 0u) << what;
    // Nothing empty of the program's stays in its own folders: the quarantine's, and its entry in the trash.
    std::set<fs::path> own = trashed();
    for (const auto& entry : road.trashed_before) own.erase(entry);
    if (fs::exists(at(folder + "/.TarvikBrenza-Cuarentena"))) {
      for (const auto& e : fs::directory_iterator(at(folder + "/.TarvikBrenza-Cuarentena"))) own.insert(e.path());
    }
    for (const auto& entry : own) EXPECT_GT(fs::file_size(entry), 0u) << what << ": " << entry;
  }

  const std::string owner_ = "uid=" + std::to_string(::getuid()) + ",gid=" + std::to_string(::getgid());
  std::optional<test::LoopDisk> disk_;
};

// Runs `work` in a child process killed right after the `call`-th call that changes what the disk shows
// (a folder or file made, written, renamed or removed, the reservation made; a rename of a record or note
// over its old one is counted at the flush of its folder that follows it); true when it was, false when
// the work ended first. A file's flush or close changes nothing that a kill of the process leaves
// otherwise, and is not counted. `on_point`, if any, runs at every action point the child reaches.
bool killed_after_call(int call, const std::function<void()>& work,
                       const std::function<void(std::string_view)>& on_point) {
  const pid_t child = ::fork();
  if (child == 0) {
    int seen = 0;
    const auto count = [&](std::string_view) {
      if (++seen == call) ::raise(SIGKILL);
    };
    platform::testing::set_file_call_hook([&](std::string_view done) {
      if (done != "fsync" && done != "close") count(done);
    });
    platform::testing::set_move_step_hook([&](std::string_view step) {
      // The moves' own calls that change a name: the reservation made, a rename done.
      if (step == "made" || step == "renamed") count(step);
    });
    scan::testing::set_action_hook([&](std::string_view point) {
      if (on_point) on_point(point);
    });
    work();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST_F(KilledThenRemounted, EveryRowRestoresOrGoes) {
  struct Case {
    const char* action;
    std::string step;
    int occurrence;
  };
  // The quarantine's record (in the data folder, on the system's disk) is written first, through the
  // exclusive rename ("checked" and "renamed" #1); the file's move then tries the exclusive rename
  // ("checked"), reserves the name ("reserved"), checks ("checked") and renames ("renamed"). A restore, into
  // a folder of the user's, tries the hard link first ("checked" #2).
  const std::vector<Case> cases = {
      {"quarantine", "checked", 2}, {"quarantine", "reserved", 1}, {"quarantine", "checked", 3},
      {"quarantine", "renamed", 2}, {"trash", "checked", 1},       {"trash", "reserved", 1},
      {"trash", "checked", 2},      {"trash", "renamed", 1},       {"restore", "checked", 1},
      {"restore", "reserved", 1},   {"restore", "checked", 3},     {"restore", "renamed", 1},
      {"restore", std::string(kPointRestored), 1},                 {"undo", "reserved", 2},
      {"undo", "renamed", 3},
  };
  std::string device = disk_->device();
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    const std::string what = std::string(c.action) + " at " + c.step + " #" + std::to_string(c.occurrence);
    const std::string folder = "r" + std::to_string(n);
    const std::string bytes = "foto " + what + std::string(20'000, 'x');
    Road road = prepare(c.action, folder, bytes);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(test::killed_at(c.step, c.occurrence, road.work, road.on_point)) << what;
    settle_and_check(what, folder, bytes, road, device);
    if (HasFatalFailure()) return;
  }
}

// The same, killed right after each call of each road that changes a file or a folder, one case per call
// until the road ends unkilled (a kill between two calls that change nothing more leaves what the one
// before left). Among them: the quarantine killed once its reservation is made and before it is noted.
TEST_F(KilledThenRemounted, AKillAfterAnyCallLeavesEveryRowRestorableOrGone) {
  std::string device = disk_->device();
  int cases = 0;
  for (const char* action : {"quarantine", "trash", "restore", "undo"}) {
    for (int call = 1;; ++call) {
      const std::string what = std::string(action) + " after call " + std::to_string(call);
      const std::string folder = std::string("k") + action[0] + action[1] + std::to_string(call);
      const std::string bytes = "foto " + what + std::string(20'000, 'x');
      Road road = prepare(action, folder, bytes);
      if (HasFatalFailure()) return;
      const bool killed = killed_after_call(call, road.work, road.on_point);
      ++cases;
      settle_and_check(what, folder, bytes, road, device);
      if (HasFatalFailure()) return;
      if (!killed) break;
      ASSERT_LT(call, 200) << what << ": the road never ends";
    }
  }
  RecordProperty("cases", cases);
}

// The reservations a record notes, proved or not, with the file still held in the quarantine. Each case
// quarantines `folder`/a.jpg, changes the record and the disk as it says, and runs the clean-up: the held
// file, its row and the user's file at its place all stay.
//  - A restore's note names a reservation at the user's place, another file than the empty one of the
//    user's there, made in the same second: in a folder of the user's only the noted identity proves a
//    reservation, never its times.
//  - A record of an empty file whose held file's times lie in the second of the reservation the move noted
//    at that name, after a new mount, with another file of the user's at its place: an empty file of the
//    record's is never taken for its reservation on such grounds.
TEST_F(KilledThenRemounted, AFileHeldStaysBesideAReservationItIsNot) {
  const std::string bytes = "foto" + std::string(20'000, 'x');
  for (const std::string folder : {"usuario", "vacio"}) {
    put(folder + "/a.jpg", bytes);
    put(folder + "/b.jpg", bytes);
    const std::uint64_t id = scan();
    auto done = file_action_job(app_, app_.state<Scanner>(), request(id, folder + "/a.jpg", Destination::quarantine));
    ASSERT_TRUE(done.ok()) << folder << ": " << done.error().display();
    ASSERT_EQ(rows_of(folder).size(), 1u) << folder;
    const std::string uuid = rows_of(folder)[0].id;
    auto root = quarantine::quarantine_root(app_);
    ASSERT_TRUE(root.ok()) << folder;
    auto records = root->folder(quarantine::kRecordFolderName, false);
    ASSERT_TRUE(records.ok() && *records) << folder;
    const int records_fd = (**records).fd.get();
    auto record =
        quarantine::read_quarantine_record(records_fd, (**records).path, quarantine::record_file_name(uuid));
    ASSERT_TRUE(record.ok()) << folder;
    const auto ctime_ns = [](const struct stat& st) {
      return st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec;
    };
    struct stat st{};
    std::string at_place;
    if (folder == "usuario") {
      put(folder + "/a.jpg", "");
      ASSERT_EQ(::lstat(at(folder + "/a.jpg").c_str(), &st), 0);
      record->restoring_to = record->original;
      record->reservation = quarantine::RecordedReservation{record->original, static_cast<std::uint64_t>(st.st_dev),
                                                            static_cast<std::uint64_t>(st.st_ino) + 1, ctime_ns(st)};
    } else {
      ASSERT_TRUE(record->reservation) << "the move reserved the stored name";
      fs::resize_file(record->stored, 0);
      ASSERT_EQ(::lstat(record->stored.c_str(), &st), 0);
      // The file was emptied ten seconds before it was quarantined.
      record->stamp.size = 0;
      record->stamp.modified_ticks -= 100'000'000;
      record->reservation->changed_ns = ctime_ns(st);
      at_place = "otra foto";
      put(folder + "/a.jpg", at_place);
    }
    ASSERT_TRUE(quarantine::rewrite_quarantine_record(records_fd, quarantine::record_file_name(uuid), *record).ok());
    records->reset();
    if (folder == "vacio") {
      ASSERT_TRUE(disk_->mount(owner_, true)) << disk_->why_not();
    }
    root = quarantine::quarantine_root(app_);
    ASSERT_TRUE(root.ok()) << folder;
    auto cleaned = quarantine::remove_stale_records(*root);
    EXPECT_TRUE(cleaned.ok()) << folder << ": " << cleaned.error().display();

    EXPECT_TRUE(fs::exists(record->stored)) << folder;
    const auto rows = rows_of(folder);
    EXPECT_EQ(rows.size(), 1u) << folder;
    if (!rows.empty()) {
      EXPECT_TRUE(rows[0].available) << folder;
    }
    EXPECT_TRUE(fs::exists(at(folder + "/a.jpg"))) << folder;
    if (fs::exists(at(folder + "/a.jpg"))) {
      EXPECT_EQ(read_file(at(folder + "/a.jpg")), at_place) << folder;
    }
  }
}

// A quarantine killed before its file left, the user then changing the file at its place: once the disk
// was mounted again neither the index nor the stamp tells that file, yet the row must not stay for good
// ("no disponible", with nothing to restore). The record goes, with the empty reservation the move noted in
// the quarantine's folder; the user's file stays as they left it.
TEST_F(KilledThenRemounted, AFileChangedAfterAMoveThatNeverHappenedLeavesNoRow) {
  struct Case {
    std::string step;
    int occurrence;
  };
  const std::vector<Case> cases = {{std::string(kPointRecordWritten), 1}, {"reserved", 1}, {"checked", 3}};
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    const std::string what = "quarantine at " + c.step + " #" + std::to_string(c.occurrence);
    const std::string folder = "c" + std::to_string(n);
    const std::string bytes = "foto " + what + std::string(20'000, 'x');
    put(folder + "/a.jpg", bytes);
    put(folder + "/b.jpg", bytes);
    const std::uint64_t id = scan();
    const auto r = request(id, folder + "/a.jpg", Destination::quarantine);
    EXPECT_TRUE(test::killed_at(c.step, c.occurrence, [this, r] { (void)file_action_job(app_, app_.state<Scanner>(), r); }))
        << what;
    ASSERT_EQ(read_file(at(folder + "/a.jpg")), bytes) << what;
    const std::string changed = bytes + " cambiada";
    put(folder + "/a.jpg", changed);

    ASSERT_TRUE(disk_->mount(owner_, true)) << what << ": " << disk_->why_not();
    auto root = quarantine::quarantine_root(app_);
    ASSERT_TRUE(root.ok()) << what;
    auto records = quarantine::remove_stale_records(*root);
    EXPECT_TRUE(records.ok()) << what << ": " << records.error().display();

    EXPECT_TRUE(rows_of(folder).empty()) << what;
    EXPECT_EQ(read_file(at(folder + "/a.jpg")), changed) << what;
    EXPECT_EQ(read_file(at(folder + "/b.jpg")), bytes) << what;
    if (fs::exists(at(folder + "/.TarvikBrenza-Cuarentena"))) {
      for (const auto& e : fs::directory_iterator(at(folder + "/.TarvikBrenza-Cuarentena"))) {
        ADD_FAILURE() << what << ": " << e.path() << " stays";
      }
    }
  }
}

// An ordinary user may not read the disk itself: the serial then comes from udev's link named by it, and
// the file system's type from udev's entry for the device, so that the user knows a disk as root does (an
// NTFS disk keeps its indexes across mounts, an exFAT one numbers its files anew). Without udev's entry the
// type is unknown, and the disk is taken as one that numbers its files anew.
TEST(VolumeSerial, AnOrdinaryUserKnowsTheDiskAsRootDoes) {
  if (auto why = test::disk_images_unavailable()) GTEST_SKIP() << *why;
  struct Case {
    LoopKind kind;
    bool udev_entry;
  };
  for (const Case c : {Case{LoopKind::exfat, true}, Case{LoopKind::ntfs, true}, Case{LoopKind::ntfs, false}}) {
    const std::string what =
        std::string(c.kind == LoopKind::ntfs ? "NTFS" : "exFAT") + (c.udev_entry ? "" : ", no udev entry");
    test::FixedTempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    test::LoopDisk disk(c.kind, dir.path(), 24);
    const std::string owner = "uid=" + std::to_string(kUser) + ",gid=" + std::to_string(kUser);
    ASSERT_TRUE(disk.mount(owner, false)) << what << ": " << disk.why_not();
    const auto blkid = [&](const std::string& tag) {
      std::string value;
      EXPECT_EQ(test::run_program({"blkid", "-s", tag, "-o", "value", disk.device()}, &value), 0) << value;
      while (!value.empty() && value.back() == '\n') value.pop_back();
      return value;
    };
    const std::string serial = blkid("UUID"), type = blkid("TYPE");
    ASSERT_FALSE(serial.empty()) << what;
    // udev's link and entry, as udev writes them for the device.
    fs::create_directories(dir.path() / "por-uuid");
    fs::create_directories(dir.path() / "udev");
    fs::create_symlink("../otro", dir.path() / "por-uuid" / "0000-0000");
    fs::create_symlink(disk.device(), dir.path() / "por-uuid" / serial);
    struct stat device{};
    ASSERT_EQ(::stat(disk.device().c_str(), &device), 0) << what;
    if (c.udev_entry) {
      test::write_file(dir.path() / "udev" / ("b" + std::to_string(major(device.st_rdev)) + ":" +
                                              std::to_string(minor(device.st_rdev))),
                       "S:disk/by-uuid/" + serial + "\nI:1234\nE:ID_FS_UUID=" + serial +
                           "\nE:ID_FS_TYPE=" + type + "\nE:ID_FS_USAGE=filesystem\nG:systemd\n");
    }
    const fs::path file = disk.mount_point() / "foto.jpg";
    // The mount table is read here, before the fork: the child shares the descriptor through which the
    // kernel reports a change of the table, and would take that report from this process.
    (void)platform::current_mounts();
    as_ordinary_user([&] {
      test::write_file(file, "foto");
      auto fd = platform::open_regular_file(file);
      ASSERT_TRUE(fd.ok()) << fd.error().display();
      struct stat st{};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      platform::testing::set_uuid_link_folder((dir.path() / "por-uuid").string());
      platform::testing::set_udev_data_folder((dir.path() / "udev").string());
      const auto facts = platform::volume_facts(fd->get(), st.st_dev);
      EXPECT_EQ(facts.number, platform::fold_volume_serial(serial)) << what;
      EXPECT_EQ(facts.indexes_kept, c.kind == LoopKind::ntfs && c.udev_entry) << what;
      platform::testing::set_uuid_link_folder("");
      platform::testing::set_udev_data_folder("");
    });
    // Root reads the disk itself (after the user, whose process learnt nothing for this one).
    auto fd = platform::open_regular_file(file);
    ASSERT_TRUE(fd.ok()) << what;
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const auto facts = platform::volume_facts(fd->get(), st.st_dev);
    EXPECT_EQ(facts.number, platform::fold_volume_serial(serial)) << what;
    EXPECT_EQ(facts.indexes_kept, c.kind == LoopKind::ntfs) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, RemountedDisk,
                         ::testing::Values(Remount{LoopKind::exfat, false, "ExfatFuseSameDevice"},
                                           Remount{LoopKind::exfat, true, "ExfatFuseAnotherDevice"},
                                           Remount{LoopKind::ntfs, true, "Ntfs3gAnotherDevice"},
                                           Remount{LoopKind::xfs, true, "XfsAnotherDevice"},
                                           Remount{LoopKind::vfat, true, "VfatAnotherDevice"}),
                         [](const auto& remount) { return std::string(remount.param.name); });

}  // namespace
}  // namespace brenza::scan
