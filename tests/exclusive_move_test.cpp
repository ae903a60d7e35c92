// The move without replacing, on each of its roads (each one forced on the test's own disk): a taken name
// is never replaced, a file swapped under the old name is never moved for good, and every step leaves
// the file whole under one of its names.
#include "platform/exclusive_move.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "platform/fd.h"
#include "platform/held_folder.h"
#include "test_files.h"

namespace brenza::platform {
namespace {

struct Inode {
  dev_t device = 0;
  ino_t inode = 0;
};

Inode inode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_dev, st.st_ino};
}

using test::set_immutable;

class ExclusiveMove : public ::testing::TestWithParam<MoveRoad> {
 protected:
  void SetUp() override {
    testing::force_move_road(GetParam());
    fs::create_directories(dir_.path() / "a");
    fs::create_directories(dir_.path() / "b");
    auto a = open_held_folder(dir_.path() / "a");
    auto b = open_held_folder(dir_.path() / "b");
    ASSERT_TRUE(a.ok() && b.ok());
    a_ = std::move(*a);
    b_ = std::move(*b);
  }
  void TearDown() override {
    testing::force_move_road(std::nullopt);
    testing::set_move_step_hook(nullptr);
  }
  fs::path a(const std::string& name) const { return dir_.path() / "a" / name; }
  fs::path b(const std::string& name) const { return dir_.path() / "b" / name; }

  // The file `a/foto.jpg` ("bytes") made anew, and another program's save `b/.guardando` ("ajeno") ready to
  // be renamed onto `b/guardado`, which is free: their inodes.
  std::pair<Inode, Inode> fresh_save() {
    fs::remove_all(a("foto.jpg"));
    fs::remove_all(b("guardado"));
    test::write_file(a("foto.jpg"), "bytes");
    test::write_file(b(".guardando"), "ajeno");
    return {inode_of(a("foto.jpg")), inode_of(b(".guardando"))};
  }

  test::TempDir dir_;
  UniqueFd a_, b_;
};

TEST_P(ExclusiveMove, MovesTheFileAndLeavesNoOtherName) {
  test::write_file(a("foto.jpg"), "bytes");
  const Inode held = inode_of(a("foto.jpg"));
  std::vector<std::string> steps;
  testing::set_move_step_hook([&](std::string_view step) {
    if (step != "checked") steps.emplace_back(step);
  });
  auto moved = move_without_replacing(a_.get(), "foto.jpg", b_.get(), "guardado", held.device, held.inode);
  ASSERT_TRUE(moved.ok()) << moved.error().display();
  EXPECT_FALSE(fs::exists(a("foto.jpg")));
  EXPECT_EQ(test::read_file(b("guardado")), "bytes");
  EXPECT_EQ(inode_of(b("guardado")).inode, held.inode);
  EXPECT_EQ(fs::hard_link_count(b("guardado")), 1u);
  // Each road passes its own steps.
  const std::vector<std::string> expected = GetParam() == MoveRoad::exclusive_rename ? std::vector<std::string>{"renamed"}
                                            : GetParam() == MoveRoad::hard_link
                                                ? std::vector<std::string>{"linked", "unlinking", "unlinked"}
                                                : std::vector<std::string>{"made", "reserved", "renamed"};
  EXPECT_EQ(steps, expected);
}

TEST_P(ExclusiveMove, NeverReplacesATakenName) {
  struct Case {
    const char* what;
    bool folder;  // the taken name is a folder, else a file
  };
  for (const auto& c : {Case{"a file", false}, Case{"a folder", true}}) {
    fs::remove_all(b("guardado"));
    test::write_file(a("foto.jpg"), "bytes");
    if (c.folder) fs::create_directory(b("guardado"));
    else test::write_file(b("guardado"), "ajeno");
    const Inode held = inode_of(a("foto.jpg"));
    auto moved = move_without_replacing(a_.get(), "foto.jpg", b_.get(), "guardado", held.device, held.inode);
    ASSERT_FALSE(moved.ok()) << c.what;
    EXPECT_EQ(moved.error().os_code(), EEXIST) << c.what;
    EXPECT_EQ(test::read_file(a("foto.jpg")), "bytes") << c.what;
    EXPECT_EQ(fs::hard_link_count(a("foto.jpg")), 1u) << c.what;
    if (c.folder) EXPECT_TRUE(fs::is_directory(b("guardado"))) << c.what;
    else EXPECT_EQ(test::read_file(b("guardado")), "ajeno") << c.what;
  }
}

// Another file takes the old name at each step of the move: it is never moved for good, and the held file
// is neither lost nor replaced.
TEST_P(ExclusiveMove, AFileSwappedUnderTheOldNameIsPutBack) {
  struct Case {
    const char* what;
    const char* swap_at;  // the step after which the old name shows another file; empty: before the move
  };
  // "checked": after the check of the old name, right before the road changes a name, so that the road
  // itself moves or links the other file and must undo that.
  for (const auto& c : {Case{"before the move", ""}, Case{"after the reservation", "reserved"},
                        Case{"after the check", "checked"}}) {
    if (std::string_view(c.swap_at) == "reserved" && GetParam() != MoveRoad::reservation) continue;
    fs::remove_all(a("foto.jpg"));
    fs::remove_all(a("apartado"));
    fs::remove_all(b("guardado"));
    test::write_file(a("foto.jpg"), "bytes");
    const Inode held = inode_of(a("foto.jpg"));
    const auto swap = [&] {
      fs::rename(a("foto.jpg"), a("apartado"));
      test::write_file(a("foto.jpg"), "otro");
    };
    bool swapped = false;
    if (*c.swap_at == '\0') swap();
    testing::set_move_step_hook([&](std::string_view step) {
      if (step == c.swap_at && !std::exchange(swapped, true)) swap();
    });
    auto moved = move_without_replacing(a_.get(), "foto.jpg", b_.get(), "guardado", held.device, held.inode);
    testing::set_move_step_hook(nullptr);
    ASSERT_FALSE(moved.ok()) << c.what;
    EXPECT_EQ(moved.error().display(), std::string(kFileChanged)) << c.what;
    EXPECT_EQ(test::read_file(a("foto.jpg")), "otro") << c.what;
    EXPECT_EQ(test::read_file(a("apartado")), "bytes") << c.what;
    EXPECT_FALSE(fs::exists(b("guardado"))) << c.what;
    EXPECT_EQ(fs::hard_link_count(a("foto.jpg")), 1u) << c.what;
    EXPECT_EQ(fs::hard_link_count(a("apartado")), 1u) << c.what;
  }
}

// The reservation taken by another file after it was made is never replaced.
TEST_P(ExclusiveMove, AReservationReplacedMeanwhileIsLeftAlone) {
  if (GetParam() != MoveRoad::reservation) GTEST_SKIP() << "only the reservation road makes one";
  test::write_file(a("foto.jpg"), "bytes");
  const Inode held = inode_of(a("foto.jpg"));
  testing::set_move_step_hook([&](std::string_view step) {
    if (step != "reserved") return;
    fs::remove(b("guardado"));
    test::write_file(b("guardado"), "ajeno");
  });
  auto moved = move_without_replacing(a_.get(), "foto.jpg", b_.get(), "guardado", held.device, held.inode);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(test::read_file(a("foto.jpg")), "bytes");
  EXPECT_EQ(test::read_file(b("guardado")), "ajeno");
}

// The steps that stay after an interruption: both names of one file, or the file and an empty reservation.
TEST_P(ExclusiveMove, EachStepLeavesTheFileWholeUnderItsOldName) {
  if (GetParam() == MoveRoad::exclusive_rename) GTEST_SKIP() << "one step only";
  test::write_file(a("foto.jpg"), "bytes");
  const Inode held = inode_of(a("foto.jpg"));
  bool checked = false;
  std::optional<Reservation> noted;
  testing::set_move_step_hook([&](std::string_view step) {
    if (step != "linked" && step != "reserved") return;
    checked = true;
    EXPECT_EQ(test::read_file(a("foto.jpg")), "bytes");
    if (step == "linked") {
      EXPECT_EQ(inode_of(b("guardado")).inode, held.inode);
      EXPECT_EQ(fs::hard_link_count(a("foto.jpg")), 2u);
    } else {
      ASSERT_TRUE(noted);
      EXPECT_TRUE(is_reservation(b_.get(), "guardado", *noted));
      EXPECT_NE(noted->inode, held.inode);
      EXPECT_FALSE(is_reservation(a_.get(), "foto.jpg", *noted));
    }
  });
  const auto note = [&](const Reservation& reservation) -> Result<void> {
    noted = reservation;
    return {};
  };
  ASSERT_TRUE(
      move_without_replacing(a_.get(), "foto.jpg", b_.get(), "guardado", held.device, held.inode, false, note).ok());
  EXPECT_TRUE(checked);
}

// Another file is moved by the road (it took the old name after the check) and a third one takes the old
// name before the move is undone: that third file is never replaced, the other stays at the new name, and
// the refusal says where it is.
TEST_P(ExclusiveMove, AFileThatCannotBePutBackIsNamedAndNothingIsReplaced) {
  test::write_file(a("foto.jpg"), "bytes");
  const Inode held = inode_of(a("foto.jpg"));
  const std::string_view before_undo = GetParam() == MoveRoad::hard_link ? "linked" : "renamed";
  testing::set_move_step_hook([&](std::string_view step) {
    if (step == "checked" && !fs::exists(a("apartado"))) {
      fs::rename(a("foto.jpg"), a("apartado"));
      test::write_file(a("foto.jpg"), "otro");
    } else if (step == before_undo && !fs::exists(a("tercero"))) {
      test::write_file(a("tercero"), "tercero");
      fs::rename(a("tercero"), a("foto.jpg"));
      test::write_file(a("tercero"), "");
    }
  });
  auto moved = move_without_replacing(a_.get(), "foto.jpg", b_.get(), "guardado", held.device, held.inode);
  testing::set_move_step_hook(nullptr);
  ASSERT_FALSE(moved.ok());
  EXPECT_TRUE(left_at_new_name(moved.error())) << moved.error().display();
  EXPECT_NE(moved.error().display().find("guardado"), std::string::npos) << moved.error().display();
  EXPECT_EQ(test::read_file(a("foto.jpg")), "tercero");
  EXPECT_EQ(test::read_file(b("guardado")), "otro");
  EXPECT_EQ(test::read_file(a("apartado")), "bytes");
}

// A rename over the reservation that fails (the file left its old name after the check) takes the
// reservation away again.
TEST_P(ExclusiveMove, AReservationGoesWhenTheRenameOverItFails) {
  if (GetParam() != MoveRoad::reservation) GTEST_SKIP() << "only the reservation road makes one";
  test::write_file(a("foto.jpg"), "bytes");
  const Inode held = inode_of(a("foto.jpg"));
  std::optional<Reservation> noted;
  testing::set_move_step_hook([&](std::string_view step) {
    if (step == "checked") fs::rename(a("foto.jpg"), a("apartado"));
  });
  auto moved = move_without_replacing(a_.get(), "foto.jpg", b_.get(), "guardado", held.device, held.inode, false,
                                      [&](const Reservation& r) -> Result<void> {
                                        noted = r;
                                        return {};
                                      });
  ASSERT_FALSE(moved.ok());
  ASSERT_TRUE(noted.has_value());
  EXPECT_EQ(noted->inode != 0, true);
  EXPECT_FALSE(fs::exists(b("guardado")));
  EXPECT_EQ(test::read_file(a("apartado")), "bytes");
}

// Bytes another program writes into the reservation are never lost: before the last check they make the
// move refused; in the instant between that check and the rename, the file goes back and they take the
// name again. Either way the name is taken (EEXIST) and the file stays at its old name.
TEST_P(ExclusiveMove, BytesWrittenIntoTheReservationStayAtItsName) {
  if (GetParam() != MoveRoad::reservation) GTEST_SKIP() << "only the reservation road makes one";
  for (const char* at_step : {"reserved", "checked"}) {
    fs::remove_all(b("guardado"));
    test::write_file(a("foto.jpg"), "bytes");
    const Inode held = inode_of(a("foto.jpg"));
    testing::set_move_step_hook([&](std::string_view step) {
      if (step != at_step || fs::file_size(b("guardado")) != 0) return;
      const int fd = ::open(b("guardado").c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, "ajeno", 5), 5);
      ::close(fd);
    });
    auto moved = move_without_replacing(a_.get(), "foto.jpg", b_.get(), "guardado", held.device, held.inode);
    testing::set_move_step_hook(nullptr);
    ASSERT_FALSE(moved.ok()) << at_step;
    EXPECT_EQ(moved.error().os_code(), EEXIST) << at_step;
    EXPECT_EQ(test::read_file(b("guardado")), "ajeno") << at_step;
    EXPECT_EQ(test::read_file(a("foto.jpg")), "bytes") << at_step;
    EXPECT_EQ(inode_of(a("foto.jpg")).inode, held.inode) << at_step;
  }
}

// The hard-link road removes the old name only while it shows the file, and takes the new name away again
// when the old one cannot go.
TEST_P(ExclusiveMove, TheLinkRoadRemovesOnlyTheFilesOwnOldName) {
  if (GetParam() != MoveRoad::hard_link) GTEST_SKIP() << "the hard-link road's own steps";
  {
    // Another file takes the old name once both names show the file: it stays, the file is moved.
    test::write_file(a("foto.jpg"), "bytes");
    const Inode held = inode_of(a("foto.jpg"));
    testing::set_move_step_hook([&](std::string_view step) {
      if (step != "linked") return;
      test::write_file(a("otro"), "otro");
      fs::rename(a("otro"), a("foto.jpg"));
    });
    auto moved = move_without_replacing(a_.get(), "foto.jpg", b_.get(), "guardado", held.device, held.inode);
    testing::set_move_step_hook(nullptr);
    EXPECT_TRUE(moved.ok());
    EXPECT_EQ(test::read_file(a("foto.jpg")), "otro");
    EXPECT_EQ(test::read_file(b("guardado")), "bytes");
    EXPECT_EQ(inode_of(b("guardado")).inode, held.inode);
  }
  {
    // The old name cannot be removed (its folder is made immutable): the new name goes again.
    fs::remove(a("foto.jpg"));
    fs::remove(b("guardado"));
    test::write_file(a("foto.jpg"), "bytes");
    const Inode held = inode_of(a("foto.jpg"));
    bool immutable = false;
    testing::set_move_step_hook([&](std::string_view step) {
      if (step == "linked") immutable = set_immutable(a(""), true);
    });
    auto moved = move_without_replacing(a_.get(), "foto.jpg", b_.get(), "guardado", held.device, held.inode);
    testing::set_move_step_hook(nullptr);
    if (immutable) set_immutable(a(""), false);
    if (!immutable) GTEST_SKIP() << "this disk or user cannot make a folder immutable";
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().os_code(), EPERM);
    EXPECT_EQ(test::read_file(a("foto.jpg")), "bytes");
    EXPECT_EQ(fs::hard_link_count(a("foto.jpg")), 1u);
    EXPECT_FALSE(fs::exists(b("guardado")));
  }
}

// Another program saves the new name by a rename once the link is made (an editor that saves the moment
// the name appears): at each step of the hard-link road, with the caller's descriptor taken at the new
// name or not, and once when the old name cannot be removed. Its file keeps its name and its bytes, the
// file stays whole at its old name, and the answer is that the name is taken.
TEST_P(ExclusiveMove, ANameTakenAfterTheLinkIsNeverRemoved) {
  if (GetParam() != MoveRoad::hard_link) GTEST_SKIP() << "the hard-link road's own steps";
  struct Case {
    const char* save_at;      // the step at which the other program's rename lands
    bool reopen;              // the caller's descriptor is taken at the new name
    const char* stuck_at{};   // the step at which the old name's folder is made immutable
  };
  const Case cases[] = {
      {"linked", false}, {"linked", true}, {"unlinking", false}, {"unlinking", true},
      {"undoing", false, "unlinking"}, {"undoing", true, "unlinking"},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.save_at) + (c.reopen ? ", reopened" : "");
    const auto [held, saved] = fresh_save();
    UniqueFd descriptor(::open(a("foto.jpg").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(descriptor.valid());
    bool stuck = false, landed = false;
    testing::set_move_step_hook([&](std::string_view step) {
      if (c.stuck_at != nullptr && step == c.stuck_at) stuck = set_immutable(a(""), true);
      if (step == c.save_at && !std::exchange(landed, true)) fs::rename(b(".guardando"), b("guardado"));
    });
    auto moved = move_without_replacing(a_.get(), "foto.jpg", b_.get(), "guardado", held.device, held.inode, true, {},
                                        c.reopen ? &descriptor : nullptr);
    testing::set_move_step_hook(nullptr);
    if (stuck) set_immutable(a(""), false);
    if (c.stuck_at != nullptr && !stuck) {
      std::cout << "[ skipped ] " << what << ": this disk or user cannot make a folder immutable\n";
      continue;
    }
    EXPECT_TRUE(landed) << what;
    EXPECT_FALSE(moved.ok()) << what;
    if (!moved.ok()) {
      EXPECT_EQ(moved.error().os_code(), EEXIST) << what << ": " << moved.error().display();
      EXPECT_FALSE(left_at_new_name(moved.error())) << what;
    }
    EXPECT_EQ(test::read_file(b("guardado")), "ajeno") << what;
    EXPECT_EQ(inode_of(b("guardado")).inode, saved.inode) << what;
    EXPECT_EQ(test::read_file(a("foto.jpg")), "bytes") << what;
    EXPECT_EQ(inode_of(a("foto.jpg")).inode, held.inode) << what;
    std::error_code ec;
    EXPECT_EQ(fs::hard_link_count(a("foto.jpg"), ec), 1u) << what;
    struct stat st{};
    EXPECT_EQ(::fstat(descriptor.get(), &st), 0) << what;
    EXPECT_EQ(st.st_ino, held.inode) << what;
  }
}

// A move into a folder of the user's (the caller's descriptor given to be taken at the new name): another
// program renames its save onto the new name once the file is there, or, on the hard-link road, once
// another file that took the old name was linked there and left the old name again. Nothing proves that
// the save came from the old name: it keeps its name and its bytes, and nothing is moved to the old name.
// The file the caller holds keeps its bytes (what becomes of it is the caller's to read).
TEST_P(ExclusiveMove, ASaveOntoTheNewNameInAUsersFolderIsNeverMovedBack) {
  struct Case {
    const char* what;
    MoveRoad road;
    const char* save_at;      // the step at which the save lands on the new name
    const char* swap_at{};    // the step at which another file takes the old name (and leaves it at save_at)
  };
  const Case cases[] = {
      {"over the renamed file", MoveRoad::exclusive_rename, "renamed"},
      {"over the renamed file", MoveRoad::reservation, "renamed"},
      {"over the file once its old name went", MoveRoad::hard_link, "unlinked"},
      {"over another file's second name", MoveRoad::hard_link, "linked", "checked"},
  };
  for (const auto& c : cases) {
    if (c.road != GetParam()) continue;
    for (const char* name : {"apartado", "otro-sitio"}) fs::remove_all(a(name));
    const auto [held, saved] = fresh_save();
    UniqueFd descriptor(::open(a("foto.jpg").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(descriptor.valid());
    bool landed = false, swapped = false;
    testing::set_move_step_hook([&](std::string_view step) {
      if (c.swap_at != nullptr && step == c.swap_at && !std::exchange(swapped, true)) {
        fs::rename(a("foto.jpg"), a("apartado"));
        test::write_file(a("foto.jpg"), "otro");
      }
      if (step != c.save_at || std::exchange(landed, true)) return;
      if (c.swap_at != nullptr) fs::rename(a("foto.jpg"), a("otro-sitio"));
      fs::rename(b(".guardando"), b("guardado"));
    });
    auto moved = move_without_replacing(a_.get(), "foto.jpg", b_.get(), "guardado", held.device, held.inode, true, {},
                                        &descriptor);
    testing::set_move_step_hook(nullptr);
    EXPECT_TRUE(landed) << c.what;
    EXPECT_EQ(test::read_file(b("guardado")), "ajeno") << c.what;
    EXPECT_EQ(inode_of(b("guardado")).inode, saved.inode) << c.what;
    EXPECT_FALSE(fs::exists(a("foto.jpg"))) << c.what;
    if (c.swap_at != nullptr) {
      EXPECT_FALSE(moved.ok()) << c.what;
      EXPECT_EQ(test::read_file(a("apartado")), "bytes") << c.what;
      EXPECT_EQ(test::read_file(a("otro-sitio")), "otro") << c.what;
    } else {
      char bytes[16] = {};
      EXPECT_EQ(::pread(descriptor.get(), bytes, sizeof bytes, 0), 5) << c.what;
      EXPECT_EQ(std::string(bytes), "bytes") << c.what;
    }
  }
}

// The reservation road's note: one that fails ends the move before anything is renamed, with the note's
// own error, and the reservation goes.
TEST_P(ExclusiveMove, AFailingNoteEndsTheMove) {
  if (GetParam() != MoveRoad::reservation) GTEST_SKIP() << "only the reservation road makes one";
  test::write_file(a("foto.jpg"), "bytes");
  const Inode held = inode_of(a("foto.jpg"));
  bool noted = false;
  auto moved = move_without_replacing(a_.get(), "foto.jpg", b_.get(), "guardado", held.device, held.inode, false,
                                      [&](const Reservation&) -> Result<void> {
                                        noted = true;
                                        return Error::message("no se pudo anotar");
                                      });
  EXPECT_TRUE(noted);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().display(), "no se pudo anotar");
  EXPECT_EQ(test::read_file(a("foto.jpg")), "bytes");
  EXPECT_EQ(inode_of(a("foto.jpg")).inode, held.inode);
  EXPECT_FALSE(fs::exists(b("guardado")));
}

// Bytes written into the reservation in the instant before the rename send the file back to its old name;
// when a third file has taken that name meanwhile, the file stays at the new name, and the refusal says
// so and names where it is (the quarantine keeps the record of a file it holds that way).
TEST_P(ExclusiveMove, AFileThatCannotGoBackFromTheReservationIsNamed) {
  if (GetParam() != MoveRoad::reservation) GTEST_SKIP() << "only the reservation road makes one";
  test::write_file(a("foto.jpg"), "bytes");
  const Inode held = inode_of(a("foto.jpg"));
  int reserved = 0;
  bool written = false;
  testing::set_move_step_hook([&](std::string_view step) {
    if (step == "reserved") ++reserved;
    if (step == "checked" && reserved == 1 && !std::exchange(written, true)) {
      test::write_file(b("guardado"), "ajeno");
    } else if (step == "reserved" && reserved == 2) {
      // The way back reserves the old name: a third program writes into it.
      test::write_file(a("foto.jpg"), "tercero");
    }
  });
  auto moved = move_without_replacing(a_.get(), "foto.jpg", b_.get(), "guardado", held.device, held.inode);
  testing::set_move_step_hook(nullptr);
  EXPECT_EQ(reserved, 2);
  ASSERT_FALSE(moved.ok());
  EXPECT_TRUE(left_at_new_name(moved.error())) << moved.error().display();
  EXPECT_NE(moved.error().display().find("«guardado»"), std::string::npos) << moved.error().display();
  EXPECT_EQ(test::read_file(b("guardado")), "bytes");
  EXPECT_EQ(inode_of(b("guardado")).inode, held.inode);
  EXPECT_EQ(test::read_file(a("foto.jpg")), "tercero");
}

// A reservation is proved by its device, its inode and its change time: the same empty file touched since,
// or a noted reservation with another time (a file made anew with the same numbers), is none.
TEST(Reservations, AreProvedByTheirChangeTimeToo) {
  test::TempDir dir;
  auto folder = open_held_folder(dir.path());
  ASSERT_TRUE(folder.ok());
  test::write_file(dir.path() / "vacio", "");
  struct stat st{};
  ASSERT_EQ(::lstat((dir.path() / "vacio").c_str(), &st), 0);
  const std::int64_t made = st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec;
  const Reservation noted{st.st_dev, st.st_ino, made};
  EXPECT_TRUE(is_reservation(folder->get(), "vacio", noted));
  EXPECT_FALSE(is_reservation(folder->get(), "vacio", Reservation{st.st_dev, st.st_ino, made + 1}));
  EXPECT_FALSE(is_reservation(folder->get(), "vacio", Reservation{st.st_dev, st.st_ino, made - 1'000'000'000LL}));
  // Touched (its mode changed and put back): still empty, the same numbers, but no longer the reservation.
  // A change within the clock's last tick keeps the change time: touched again until it moves.
  // (A guard only: a clock tick is far shorter.)
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    ASSERT_EQ(::chmod((dir.path() / "vacio").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((dir.path() / "vacio").c_str(), st.st_mode & 07777), 0);
    struct stat now{};
    ASSERT_EQ(::lstat((dir.path() / "vacio").c_str(), &now), 0);
    ASSERT_EQ(now.st_ino, st.st_ino);
    ASSERT_EQ(now.st_size, 0);
    if (now.st_ctim.tv_sec != st.st_ctim.tv_sec || now.st_ctim.tv_nsec != st.st_ctim.tv_nsec) break;
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the change time never moved";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(is_reservation(folder->get(), "vacio", noted));
}

INSTANTIATE_TEST_SUITE_P(Roads, ExclusiveMove,
                         ::testing::Values(MoveRoad::exclusive_rename, MoveRoad::hard_link, MoveRoad::reservation),
                         [](const auto& road) {
                           switch (road.param) {
                             case MoveRoad::exclusive_rename: return std::string("ExclusiveRename");
                             case MoveRoad::hard_link: return std::string("HardLink");
                             case MoveRoad::reservation: return std::string("Reservation");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace brenza::platform
