// The file actions on disks that a desktop mounts through FUSE, whose file systems have no exclusive
// rename: NTFS through ntfs-3g (hard links, no RENAME_NOREPLACE) and exFAT through exfat-fuse (neither).
// Each test makes a small image, mounts it for the user alone as a desktop mounts a user's disk, and
// takes it away at its end. Needs root and /dev/fuse; skipped with the reason elsewhere.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "actions_fixture.h"
#include "disk_images.h"
#include "platform/exclusive_move.h"
#include "platform/held_folder.h"
#include "platform/trash.h"
#include "scan/action_points.h"
#include "scan/file_operation.h"
#include "scan/quarantine/list.h"
#include "scan/quarantine/move.h"
#include "scan/quarantine/restore.h"
#include "scan/recycle/trash.h"
#include "saving_program.h"

namespace brenza::scan {
namespace {

using test::read_file;

using Disk = test::DiskKind;

std::string bytes_of(const std::string& what) {
  std::string s(40'000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 13 + what.size() + what[0]);
  return what + s;
}

class FuseDiskActions : public test::SavingProgramTest, public ::testing::WithParamInterface<Disk> {
 protected:
  void SetUp() override {
    if (auto why = test::disk_images_unavailable()) GTEST_SKIP() << *why;
    disk_.emplace(GetParam(), dir_.path(), 24);
    ASSERT_TRUE(disk_->mount("uid=" + std::to_string(::getuid()) + ",gid=" + std::to_string(::getgid()) + ",umask=077"))
        << disk_->why_not();
    root_ = disk_->mount_point() / "arbol";
    fs::create_directories(root_);
  }

  fs::path trash() const { return disk_->mount_point() / (".Trash-" + std::to_string(::geteuid())); }

  // Every regular file below `folder` has one name and some bytes: no second name or empty reservation
  // was left behind.
  void expect_no_stray_names(const fs::path& folder, const std::string& what) {
    if (!fs::exists(folder)) return;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (!e.is_regular_file()) continue;
      EXPECT_EQ(e.hard_link_count(), 1u) << what << ": " << e.path();
      EXPECT_GT(e.file_size(), 0u) << what << ": " << e.path();
    }
  }

  std::optional<test::DiskImage> disk_;
};

// Quarantine to the disk's own folder, the list, the restore and the trash of the disk, on each disk.
TEST_P(FuseDiskActions, QuarantineListRestoreAndTrashWork) {
  put("a/foto.jpg", bytes_of("uno"));
  put("b/foto.jpg", bytes_of("uno"));
  put("c/foto.jpg", bytes_of("uno"));
  const std::uint64_t id = scan();
  // A refused quarantine (another file took the name right before the move) takes away the folder it
  // made beside the file.
  platform::testing::set_before_move_hook([&] {
    fs::rename(at("c/foto.jpg"), at("c/apartado.jpg"));
    test::write_file(at("c/foto.jpg"), bytes_of("uno"));
  });
  EXPECT_NE(text("quarantine_file", action_args(id, "c/foto.jpg")), "null");
  platform::testing::set_before_move_hook(nullptr);
  EXPECT_FALSE(fs::exists(at("c/.TarvikBrenza-Cuarentena")));
  EXPECT_EQ(read_file(at("c/apartado.jpg")), bytes_of("uno"));
  EXPECT_EQ(text("quarantine_file", action_args(id, "a/foto.jpg")), "null");
  EXPECT_FALSE(fs::exists(at("a/foto.jpg")));
  auto items = listed();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].available);
  EXPECT_EQ(fs::path(items[0].stored).parent_path(), at("a/.TarvikBrenza-Cuarentena"));
  EXPECT_EQ(read_file(items[0].stored), bytes_of("uno"));
  expect_no_stray_names(root_, "after the quarantine");

  auto restored = quarantine::restore_quarantine_job(app_, app_.state<Scanner>(), items[0].id, false);
  ASSERT_TRUE(restored.ok()) << restored.error().display();
  EXPECT_TRUE(restored->restored);
  EXPECT_EQ(read_file(at("a/foto.jpg")), bytes_of("uno"));
  EXPECT_TRUE(listed().empty());
  expect_no_stray_names(root_, "after the restore");

  const std::uint64_t again = scan();
  EXPECT_EQ(text("recycle_file", action_args(again, "b/foto.jpg")), "null");
  EXPECT_FALSE(fs::exists(at("b/foto.jpg")));
  EXPECT_EQ(read_file(trash() / "files" / "foto.jpg"), bytes_of("uno"));
  const std::string info = read_file(trash() / "info" / "foto.jpg.trashinfo");
  EXPECT_NE(info.find("Path=arbol/b/foto.jpg\n"), std::string::npos) << info;
  expect_no_stray_names(disk_->mount_point(), "after the trash");
}

// The data folder on the disk: the terms accepted, and the quarantine's records and files kept there.
TEST_P(FuseDiskActions, ADataFolderOnTheDiskKeepsTheQuarantine) {
  context_.data_base = disk_->mount_point() / "datos";
  EXPECT_EQ(text("accept_terms"), "null");
  put("a/foto.jpg", bytes_of("dos"));
  put("b/foto.jpg", bytes_of("dos"));
  const std::uint64_t id = scan();
  EXPECT_EQ(text("quarantine_file", action_args(id, "a/foto.jpg")), "null");
  auto items = listed();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(fs::path(items[0].stored).parent_path(),
            disk_->mount_point() / "datos" / ".TarvikBrenza-Cuarentena" / "archivos");
  EXPECT_EQ(read_file(items[0].stored), bytes_of("dos"));
  expect_no_stray_names(disk_->mount_point(), "with the data folder on the disk");
  auto restored = quarantine::restore_quarantine_job(app_, app_.state<Scanner>(), items[0].id, false);
  ASSERT_TRUE(restored.ok()) << restored.error().display();
  EXPECT_EQ(read_file(at("a/foto.jpg")), bytes_of("dos"));
}

// The hard-link road alone, on each disk. exFAT makes no hard links, so with the other roads switched off
// it allows none: the refusal names the disk and why. ntfs-3g makes them, but keeps the old name of a file
// held open as a hidden name until it is closed, so the file still shows two names after the move: the
// move is undone and refused (which is why a file held open takes the reservation first). Either way the
// file stays where it was, under one name, and nothing is listed.
TEST_P(FuseDiskActions, TheHardLinkRoadAloneIsRefusedWithTheFileInPlace) {
  put("a/foto.jpg", bytes_of("tres"));
  put("b/foto.jpg", bytes_of("tres"));
  const std::uint64_t id = scan();
  platform::testing::force_move_road(platform::MoveRoad::hard_link);
  const std::string answer = text("quarantine_file", action_args(id, "a/foto.jpg"));
  platform::testing::force_move_road(std::nullopt);
  const std::string why = GetParam() == Disk::exfat
                              ? "La unidad «" + disk_->mount_point().string() + "» " + std::string(platform::kNoSafeMove) +
                                    ": no admite el cambio de nombre exclusivo, ni enlaces"
                              : std::string(platform::kFileChanged);
  EXPECT_NE(answer.find(why), std::string::npos) << answer;
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(read_file(at("a/foto.jpg")), bytes_of("tres"));
  // (On ntfs-3g the undone move's hidden name was still in the quarantine folder when the action looked
  // to remove it, so that folder stays there, empty once the file is closed.)
  if (GetParam() == Disk::exfat) {
    EXPECT_FALSE(fs::exists(at("a/.TarvikBrenza-Cuarentena")));
  }
  expect_no_stray_names(disk_->mount_point(), "after the refusal");
}

// A file held open moved by the hard link into a folder of the user's (as a restore moves it): the
// program's descriptor is taken at the new name before the old name goes, so that ntfs-3g keeps no hidden
// name of the old one: while the file is still held, it has one name and its old folder holds nothing.
TEST_P(FuseDiskActions, AHeldFileMovedByTheLinkKeepsNoHiddenName) {
  if (GetParam() != Disk::ntfs) GTEST_SKIP() << "exFAT makes no hard links";
  put("viejo/foto.jpg", bytes_of("seis"));
  fs::create_directories(at("nuevo"));
  const ResultFile file = test::result_file_of(at("viejo/foto.jpg"));
  auto probe = platform::open_for_move_checked(at("viejo/foto.jpg"), file.stamp.expanded());
  ASSERT_TRUE(probe.ok()) << probe.error().display();
  auto target = platform::open_held_folder(at("nuevo"));
  ASSERT_TRUE(target.ok());
  auto moved = platform::move_held_file(*probe, target->get(), "foto.jpg", {}, true);
  ASSERT_TRUE(moved.ok()) << moved.error().display();
  EXPECT_EQ(fs::hard_link_count(at("nuevo/foto.jpg")), 1u);
  EXPECT_TRUE(fs::is_empty(at("viejo")));
  EXPECT_EQ(read_file(at("nuevo/foto.jpg")), bytes_of("seis"));
}

// Another program of the user's writes the restore's place in the instant before the move: a program
// writing into the name, and (on NTFS, whose restore takes the hard link that the kernel refuses over a
// taken name) an editor renaming its save onto it. The restore answers "conflict", their bytes stay at
// the name, and the quarantined file stays listed with its own.
TEST_P(FuseDiskActions, AnotherProgramWritingTheRestoresPlaceKeepsItsBytes) {
  put("a/foto.jpg", bytes_of("cinco"));
  put("b/foto.jpg", bytes_of("cinco"));
  const std::uint64_t id = scan();
  ASSERT_TRUE(file_action_job(app_, app_.state<Scanner>(), request(id, "a/foto.jpg", Destination::quarantine)));
  const std::string uuid = listed().at(0).id;
  std::vector<std::string> ways = {"writes into the name"};
  if (GetParam() == Disk::ntfs) ways.emplace_back("renames its save onto the name");
  for (const auto& way : ways) {
    fs::remove(at("a/foto.jpg"));
    // Right before the road's own change of a name: the hard link (after the exclusive rename was tried
    // and refused by the disk), or the rename over the reservation.
    bool done = false, reserved = false;
    int checked = 0;
    platform::testing::set_move_step_hook([&](std::string_view step) {
      reserved |= step == "reserved";
      if (step != "checked") return;
      ++checked;
      if ((GetParam() == Disk::ntfs ? checked != 2 : !reserved) || std::exchange(done, true)) return;
      if (way == ways[0]) {
        const int fd = ::open(at("a/foto.jpg").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "ajeno", 5), 5);
        ::close(fd);
      } else {
        put("a/.guardando", "ajeno");
        fs::rename(at("a/.guardando"), at("a/foto.jpg"));
      }
    });
    auto restored = quarantine::restore_quarantine_job(app_, app_.state<Scanner>(), uuid, false);
    platform::testing::set_move_step_hook(nullptr);
    EXPECT_TRUE(done) << way;
    ASSERT_TRUE(restored.ok()) << way << ": " << restored.error().display();
    EXPECT_FALSE(restored->restored) << way;
    EXPECT_EQ(read_file(at("a/foto.jpg")), "ajeno") << way;
    auto items = listed();
    ASSERT_EQ(items.size(), 1u) << way;
    EXPECT_TRUE(items[0].available) << way;
    EXPECT_EQ(read_file(items[0].stored), bytes_of("cinco")) << way;
    expect_no_stray_names(disk_->mount_point(), way);
  }
}

// An editor saving at the restore's place by a rename once the restore (or the quarantine's undo) has
// linked the file there, on NTFS, whose moves back take the hard link: its file is never removed.
TEST_P(FuseDiskActions, AProgramSavingAtTheFilesPlaceAfterTheLinkKeepsItsFile) {
  if (GetParam() != Disk::ntfs) GTEST_SKIP() << "exFAT makes no hard links";
  expect_a_save_after_the_link_kept();
  expect_no_stray_names(disk_->mount_point(), "after the saves");
}

// Another program renames its save onto the file's place as a restore, the quarantine's undo or the trash's
// undo moves the file back there, at the steps of the disk's road (NTFS: the hard link, the save landing
// once the old name went and, for the trash, before; exFAT: the reservation). The save stays; the
// program's file stays in the quarantine or the disk's trash, whence it is restored; the answers say so.
TEST_P(FuseDiskActions, AProgramSavingOntoTheFilesPlaceAsItMovesBackLosesNothing) {
  std::vector<Save> saves;
  for (const char* action : {"restore", "undo", "trash"}) {
    if (GetParam() == Disk::ntfs) {
      saves.push_back({action, "unlinked"});
    } else {
      saves.push_back({action, "reserved"});
      saves.push_back({action, "renamed"});
    }
  }
  if (GetParam() == Disk::ntfs) {
    saves.push_back({"trash", "linked"});
    saves.push_back({"trash", "unlinking"});
  }
  expect_saves_onto_the_place_kept(saves, trash());
  expect_no_stray_names(disk_->mount_point(), "after the saves");
}

// Moves killed at each step on the disk: afterwards, once the clean-ups have run, every file is in its
// place, listed by the quarantine or in the trash, exactly once, and no second name or reservation stays.
TEST_P(FuseDiskActions, MovesKilledAtEachStepLoseNothing) {
  struct Case {
    const char* action;  // "quarantine", "trash", "restore", or "undo": a quarantine whose kept copy
                         // changes once the file has moved, so that the file moves back
    std::string step;
    int occurrence;
    std::optional<Disk> only = std::nullopt;  // a step of one disk's road
  };
  // The quarantine's record (in the data folder, on the system's disk) moves first, then the file; a file
  // held open takes the reservation on both disks into the program's own folders. A restore takes the hard
  // link where the disk makes them (NTFS), else the reservation.
  const std::vector<Case> cases = {
      {"quarantine", "checked", 1}, {"quarantine", "renamed", 1}, {"quarantine", "checked", 2},
      {"quarantine", "reserved", 1}, {"quarantine", "renamed", 2},
      {"trash", "checked", 1},      {"trash", "reserved", 1},  {"trash", "renamed", 1},
      {"restore", "checked", 1},    {"restore", "linked", 1, Disk::ntfs},
      {"restore", "reserved", 1, Disk::exfat}, {"restore", "renamed", 1, Disk::exfat},
      {"restore", std::string(kPointRestored), 1},
      {"undo", "linked", 1, Disk::ntfs},    {"undo", "reserved", 2, Disk::exfat}, {"undo", "renamed", 3, Disk::exfat},
  };
  int kills = 0, runs = 0;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    if (c.only && *c.only != GetParam()) continue;
    ++runs;
    const std::string what = std::string(c.action) + " at " + c.step + " #" + std::to_string(c.occurrence);
    const std::string folder = "r" + std::to_string(n);
    const std::string bytes = bytes_of(folder);
    put(folder + "/a.jpg", bytes);
    put(folder + "/b.jpg", bytes);
    const std::uint64_t id = scan();
    std::function<void()> work;
    if (std::string_view(c.action) == "restore") {
      auto done = file_action_job(app_, app_.state<Scanner>(), request(id, folder + "/a.jpg", Destination::quarantine));
      ASSERT_TRUE(done.ok()) << what << ": " << done.error().display();
      std::string uuid;
      for (const auto& item : listed()) {
        if (item.original == at(folder + "/a.jpg").native()) uuid = item.id;
      }
      ASSERT_FALSE(uuid.empty()) << what;
      work = [this, uuid] { (void)quarantine::restore_quarantine_job(app_, app_.state<Scanner>(), uuid, false); };
    } else {
      const auto r = request(id, folder + "/a.jpg",
                             std::string_view(c.action) == "trash" ? Destination::trash : Destination::quarantine);
      work = [this, r] { (void)file_action_job(app_, app_.state<Scanner>(), r); };
    }
    const fs::path kept = at(folder + "/b.jpg");
    const bool undo = std::string_view(c.action) == "undo";
    const bool killed = test::killed_at(c.step, c.occurrence, work, [&](std::string_view point) {
      if (undo && point == kPointMoved) fs::resize_file(kept, bytes.size() + 1);
    });
    if (undo) fs::resize_file(kept, bytes.size());
    EXPECT_TRUE(killed) << what;
    kills += killed;

    // The clean-ups of the next file operation.
    auto root = quarantine::quarantine_root(app_);
    ASSERT_TRUE(root.ok()) << what;
    auto records = quarantine::remove_stale_records(*root);
    EXPECT_TRUE(records.ok()) << what << ": " << records.error().display();
    auto data = app_.data_folder(true);
    ASSERT_TRUE(data.ok() && *data) << what;
    auto notes = recycle::finish_interrupted_trash_moves(**data);
    EXPECT_TRUE(notes.ok()) << what << ": " << notes.error().display();

    const bool in_place = fs::exists(at(folder + "/a.jpg"));
    if (in_place) {
      EXPECT_EQ(read_file(at(folder + "/a.jpg")), bytes) << what;
    }
    int quarantined = 0;
    for (const auto& item : listed()) {
      if (item.original != at(folder + "/a.jpg").native()) continue;
      ++quarantined;
      EXPECT_TRUE(item.available) << what;
      EXPECT_EQ(read_file(item.stored), bytes) << what;
    }
    int trashed = 0;
    if (fs::exists(trash() / "files")) {
      for (const auto& e : fs::directory_iterator(trash() / "files")) {
        if (read_file(e.path()) != bytes) continue;
        ++trashed;
        EXPECT_TRUE(fs::exists(trash() / "info" / (e.path().filename().native() + ".trashinfo"))) << what;
      }
    }
    EXPECT_EQ(in_place + quarantined + trashed, 1) << what << ": in place " << in_place << ", listed "
                                                   << quarantined << ", in the trash " << trashed;
    EXPECT_EQ(read_file(at(folder + "/b.jpg")), bytes) << what;
    expect_no_stray_names(disk_->mount_point(), what);
  }
  EXPECT_EQ(kills, runs);
}

INSTANTIATE_TEST_SUITE_P(Disks, FuseDiskActions, ::testing::Values(Disk::ntfs, Disk::exfat),
                         [](const auto& disk) { return std::string(disk.param == Disk::ntfs ? "Ntfs3g" : "ExfatFuse"); });

}  // namespace
}  // namespace brenza::scan
