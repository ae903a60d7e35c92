// Another program of the user's that saves at a file's place by renaming its new copy onto the name the
// moment it appears (an editor), while a restore or the quarantine's undo moves the file back there by a
// hard link (the road of a disk without the exclusive rename). Shared by the tests of the link road on the
// system's disk and on NTFS through ntfs-3g.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "actions_fixture.h"
#include "platform/exclusive_move.h"
#include "scan/action_points.h"
#include "scan/quarantine/restore.h"

namespace brenza::test {

class SavingProgramTest : public ActionsTest {
 protected:
  // The quarantine row of the file that was at `place`; empty when there is none.
  std::string row_of(const fs::path& place) {
    std::string uuid;
    for (const auto& item : listed()) {
      if (item.original == place.native()) uuid = item.id;
    }
    return uuid;
  }

  // Restores the row `uuid` to `place` with `save` run at each step of the move: the answer is that the
  // name is taken ("conflict" at the place), the file staying in the quarantine.
  void expect_restore_refused_at(const std::string& uuid, const fs::path& place,
                                 const std::function<void(std::string_view)>& save, const std::string& what) {
    platform::testing::set_move_step_hook(save);
    auto restored = scan::quarantine::restore_quarantine_job(app_, app_.state<scan::Scanner>(), uuid, false);
    platform::testing::set_move_step_hook(nullptr);
    EXPECT_TRUE(restored.ok()) << what << ": " << restored.error().display();
    if (restored.ok()) {
      EXPECT_FALSE(restored->restored) << what;
      EXPECT_EQ(restored->path, place.native()) << what;
    }
  }

  // The save lands at each step of the link road after the link ("linked": before the program's
  // descriptor is taken at the new name; "unlinking": before the old name goes), as a restore and as the
  // quarantine's undo (a kept copy that changes once the file has moved) move the file back. The other
  // program's file keeps its name and its bytes, the quarantined file stays listed with its own under one
  // name, and the answer is that the name is taken: the restore's "conflict", the undo's file left in the
  // quarantine.
  void expect_a_save_after_the_link_kept() {
    struct Case {
      const char* action;  // "restore" or "undo"
      const char* save_at;
    };
    const Case cases[] = {{"restore", "linked"}, {"restore", "unlinking"}, {"undo", "linked"}, {"undo", "unlinking"}};
    int n = 0;
    for (const auto& c : cases) {
      const std::string what = std::string(c.action) + " at " + c.save_at;
      const std::string folder = "s" + std::to_string(n++);
      const std::string bytes = what + std::string(20'000, 'x');
      put(folder + "/a.jpg", bytes);
      put(folder + "/b.jpg", bytes);
      put(folder + "/.guardando", "ajeno");
      const fs::path place = at(folder + "/a.jpg");
      const ino_t saved = inode_of(at(folder + "/.guardando"));
      const std::uint64_t id = scan();
      const auto quarantine = request(id, folder + "/a.jpg", scan::Destination::quarantine);
      const bool undo = std::string_view(c.action) == "undo";
      // The move back: the program's file shows at the place, under its second name.
      ino_t held = undo ? inode_of(place) : 0;
      bool armed = !undo, landed = false;
      const auto save = [&](std::string_view step) {
        if (!armed || landed || step != c.save_at || !fs::exists(place) || inode_of(place) != held) return;
        landed = true;
        fs::rename(at(folder + "/.guardando"), place);
      };
      std::string uuid;
      if (undo) {
        scan::testing::set_action_hook([&](std::string_view point) {
          if (point != scan::kPointMoved) return;
          armed = true;
          fs::resize_file(at(folder + "/b.jpg"), bytes.size() + 1);
        });
        platform::testing::set_move_step_hook(save);
        auto done = scan::file_action_job(app_, app_.state<scan::Scanner>(), quarantine);
        scan::testing::set_action_hook(nullptr);
        platform::testing::set_move_step_hook(nullptr);
        fs::resize_file(at(folder + "/b.jpg"), bytes.size());
        EXPECT_FALSE(done.ok()) << what;
        if (!done.ok()) {
          EXPECT_EQ(done.error().display(), scan::kLeftInQuarantine) << what;
        }
      } else {
        auto done = scan::file_action_job(app_, app_.state<scan::Scanner>(), quarantine);
        ASSERT_TRUE(done.ok()) << what << ": " << done.error().display();
        uuid = row_of(place);
        ASSERT_FALSE(uuid.empty()) << what;
        held = inode_of(item_stored(uuid));
        expect_restore_refused_at(uuid, place, save, what);
      }
      EXPECT_TRUE(landed) << what;
      EXPECT_EQ(read_file(place), "ajeno") << what;
      EXPECT_EQ(inode_of(place), saved) << what;
      int listed_here = 0;
      for (const auto& item : listed()) {
        if (item.original != place.native()) continue;
        ++listed_here;
        EXPECT_TRUE(item.available) << what;
        EXPECT_EQ(read_file(item.stored), bytes) << what;
        EXPECT_EQ(inode_of(item.stored), held) << what;
        EXPECT_EQ(fs::hard_link_count(item.stored), 1u) << what;
      }
      EXPECT_EQ(listed_here, 1) << what;
      EXPECT_EQ(read_file(at(folder + "/b.jpg")), bytes) << what;
    }
  }

  // One save of another program onto the file's place as the file moves back there, by a restore, the
  // quarantine's undo or the trash's undo (a kept copy that changes once the file has moved).
  struct Save {
    const char* action;  // "restore", "undo" or "trash"
    const char* step;    // the move's step at which the save lands on the place
  };
  // The save lands at each `saves`: before the file is at its place (a reservation's or a second name's
  // step) or once it is there and its old name is gone, so that the save takes its last name. The other
  // program's file keeps its name and its bytes; the program's file keeps its bytes in the quarantine with
  // a row that restores it (under another name, the place being taken), or in the trash `trash` with its
  // description; and the answer says so: the restore's "conflict" at the place, the undo's file left in
  // the quarantine or in the trash.
  void expect_saves_onto_the_place_kept(const std::vector<Save>& saves, const fs::path& trash) {
    for (const auto& c : saves) {
      const std::string what = std::string(c.action) + " at " + c.step;
      const std::string folder = "g" + std::to_string(saves_made_++);
      const std::string bytes = folder + ": " + what + std::string(30'000, 'y');
      put(folder + "/a.jpg", bytes);
      put(folder + "/b.jpg", bytes);
      put(folder + "/.guardando", "ajeno");
      const fs::path place = at(folder + "/a.jpg");
      const ino_t saved = inode_of(at(folder + "/.guardando"));
      const ino_t held = inode_of(place);
      const std::uint64_t id = scan();
      const std::string_view action = c.action;
      bool armed = action == "restore", landed = false;
      const auto save = [&](std::string_view step) {
        if (!armed || landed || step != c.step || !fs::exists(place)) return;
        // The reservation is the empty file at the place; every other step lands once the place shows the file.
        if (step == "reserved" ? fs::file_size(place) != 0 : inode_of(place) != held) return;
        landed = true;
        fs::rename(at(folder + "/.guardando"), place);
      };
      std::string uuid;
      if (action == "restore") {
        ASSERT_TRUE(scan::file_action_job(app_, app_.state<scan::Scanner>(),
                                          request(id, folder + "/a.jpg", scan::Destination::quarantine)));
        uuid = row_of(place);
        ASSERT_FALSE(uuid.empty()) << what;
        expect_restore_refused_at(uuid, place, save, what);
      } else {
        const bool to_trash = action == "trash";
        scan::testing::set_action_hook([&](std::string_view point) {
          if (point != (to_trash ? scan::kPointTrashed : scan::kPointMoved)) return;
          armed = true;
          fs::resize_file(at(folder + "/b.jpg"), bytes.size() + 1);
        });
        platform::testing::set_move_step_hook(save);
        auto done = scan::file_action_job(
            app_, app_.state<scan::Scanner>(),
            request(id, folder + "/a.jpg", to_trash ? scan::Destination::trash : scan::Destination::quarantine));
        scan::testing::set_action_hook(nullptr);
        platform::testing::set_move_step_hook(nullptr);
        fs::resize_file(at(folder + "/b.jpg"), bytes.size());
        EXPECT_FALSE(done.ok()) << what;
        if (!done.ok()) {
          EXPECT_EQ(done.error().display(), to_trash ? scan::kLeftInTrash : scan::kLeftInQuarantine) << what;
        }
      }
      EXPECT_TRUE(landed) << what;
      // (Compared whole, shown by their start.)
      EXPECT_TRUE(read_file(place) == "ajeno") << what << ": " << read_file(place).substr(0, 40);
      EXPECT_EQ(inode_of(place), saved) << what;
      EXPECT_TRUE(read_file(at(folder + "/b.jpg")) == bytes) << what;
      if (action == "trash") {
        int kept = 0;
        if (fs::exists(trash / "files")) {
          for (const auto& e : fs::directory_iterator(trash / "files")) {
            if (read_file(e.path()) != bytes) continue;
            ++kept;
            const std::string info = read_file(trash / "info" / (e.path().filename().native() + ".trashinfo"));
            EXPECT_NE(info.find("/" + folder + "/a.jpg\n"), std::string::npos) << what << ": " << info;
          }
        }
        EXPECT_EQ(kept, 1) << what;
        continue;
      }
      int listed_here = 0;
      for (const auto& item : listed()) {
        if (item.original != place.native()) continue;
        ++listed_here;
        uuid = item.id;
        EXPECT_TRUE(item.available) << what;
        EXPECT_TRUE(read_file(item.stored) == bytes) << what << ": " << read_file(item.stored).substr(0, 40);
        std::error_code ec;
        EXPECT_EQ(fs::hard_link_count(item.stored, ec), 1u) << what << ": " << ec.message();
      }
      EXPECT_EQ(listed_here, 1) << what;
      if (listed_here != 1) continue;
      // The row restores the file, beside the save.
      auto again = scan::quarantine::restore_quarantine_job(app_, app_.state<scan::Scanner>(), uuid, true);
      EXPECT_TRUE(again.ok()) << what << ": " << again.error().display();
      if (!again.ok()) continue;
      EXPECT_TRUE(again->restored) << what;
      EXPECT_EQ(again->path, at(folder + "/a (restaurado 1).jpg").native()) << what;
      EXPECT_TRUE(read_file(at(folder + "/a (restaurado 1).jpg")) == bytes) << what;
      EXPECT_TRUE(read_file(place) == "ajeno") << what;
    }
  }

 private:
  int saves_made_ = 0;
  static ino_t inode_of(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  fs::path item_stored(const std::string& uuid) {
    for (const auto& item : listed()) {
      if (item.id == uuid) return item.stored;
    }
    return {};
  }
};

}  // namespace brenza::test
