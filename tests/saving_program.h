// Another program of the user's that saves at a file's place by renaming its new copy onto the name the
// moment it appears (an editor), while a restore or the quarantine's undo moves the file back there by a
// hard link (the road of a disk without the exclusive rename). Shared by the tests of the link road on the
// system's disk and on NTFS through ntfs-3g.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "actions_fixture.h"
#include "platform/exclusive_move.h"
#include "scan/action_points.h"
#include "scan/quarantine/restore.h"

namespace brenza::test {

class SavingProgramTest : public ActionsTest {
 protected:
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
        for (const auto& item : listed()) {
          if (item.original == place.native()) uuid = item.id;
        }
        ASSERT_FALSE(uuid.empty()) << what;
        held = inode_of(item_stored(uuid));
        platform::testing::set_move_step_hook(save);
        auto restored = scan::quarantine::restore_quarantine_job(app_, app_.state<scan::Scanner>(), uuid, false);
        platform::testing::set_move_step_hook(nullptr);
        EXPECT_TRUE(restored.ok()) << what << ": " << restored.error().display();
        if (restored.ok()) {
          EXPECT_FALSE(restored->restored) << what;
          EXPECT_EQ(restored->path, place.native()) << what;
        }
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

 private:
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
