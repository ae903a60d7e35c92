// Names, new files and reads inside a folder held open: what the file actions and the data folder build on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "platform/held_folder.h"
#include "test_files.h"

namespace brenza::platform {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

UniqueFd hold(const fs::path& folder) {
  auto held = open_held_folder(folder);
  if (!held) throw std::runtime_error("cannot hold " + folder.string());
  return std::move(*held);
}

// Only one plain name of the folder itself is ever acted on: never the folder, the one above it, a path, or
// a name that the system would read only up to a NUL inside it ("..\0x" is ".." to the system).
TEST(HeldFolderNames, OnlyAPlainNameIsActedOn) {
  TempDir dir;
  fs::create_directories(dir / "dentro");
  write_file(dir / "arriba.txt", "arriba");
  const UniqueFd folder = hold(dir / "dentro");
  const std::string refused[] = {"", ".", "..", "a/b", "/etc", "../arriba.txt", std::string("..\0x", 4),
                                 std::string("arriba.txt\0", 11), std::string("a\0/b", 4)};
  for (const auto& name : refused) {
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_FALSE(plain_name(name));
    auto created = create_new_file(folder.get(), name, 0600);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().os_code(), EINVAL);
    for (const auto& step : {make_child_folder(folder.get(), name, 0700), open_child_folder(folder.get(), name)}) {
      ASSERT_FALSE(step.ok());
      EXPECT_EQ(step.error().os_code(), EINVAL);
    }
    auto removed = remove_own_file(folder.get(), name);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().os_code(), EINVAL);
    auto read = read_capped_in(folder.get(), name, 100);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().os_code(), EINVAL);
  }
  EXPECT_TRUE(fs::is_empty(dir / "dentro"));
  EXPECT_EQ(read_file(dir / "arriba.txt"), "arriba");
  for (const std::string& name : {std::string("a"), std::string("..."), std::string(".oculto"), std::string("con espacio"), std::string("\xff\xfe"), std::string(255, 'n')}) {
    EXPECT_TRUE(plain_name(name)) << name;
    auto created = create_new_file(folder.get(), name, 0600);
    ASSERT_TRUE(created.ok()) << name << ": " << created.error().display();
    EXPECT_TRUE(fs::exists(dir / "dentro" / name)) << name;
  }
}

// A new file is made, never opened: whatever lies at the name (a file, a link to one, a link to nowhere, a
// FIFO, a folder) is left as it was and the call fails.
TEST(HeldFolderFiles, ANewFileIsNeverOneThatWasThere) {
  TempDir dir;
  fs::create_directories(dir / "dentro");
  fs::create_directories(dir / "fuera");
  write_file(dir / "dentro/archivo", "ajeno");
  write_file(dir / "fuera/destino", "fuera");
  fs::create_symlink(dir / "fuera/destino", dir / "dentro/enlace");
  fs::create_symlink(dir / "fuera/no-existe", dir / "dentro/roto");
  ASSERT_EQ(::mkfifo((dir / "dentro/fifo").c_str(), 0600), 0);
  fs::create_directories(dir / "dentro/carpeta");
  const UniqueFd folder = hold(dir / "dentro");
  for (const char* name : {"archivo", "enlace", "roto", "fifo", "carpeta"}) {
    auto created = create_new_file(folder.get(), name, 0600);
    ASSERT_FALSE(created.ok()) << name;
    EXPECT_TRUE(created.error().os_code() == EEXIST || created.error().os_code() == ELOOP)
        << name << ": " << created.error().display();
  }
  EXPECT_EQ(read_file(dir / "dentro/archivo"), "ajeno");
  EXPECT_EQ(read_file(dir / "fuera/destino"), "fuera");
  EXPECT_FALSE(fs::exists(dir / "fuera/no-existe"));
  EXPECT_TRUE(fs::is_fifo(dir / "dentro/fifo"));
  EXPECT_TRUE(fs::is_empty(dir / "dentro/carpeta"));
  // A free name is made with the mode asked for (less the umask, which never adds a right).
  auto created = create_new_file(folder.get(), "nuevo", 0600);
  ASSERT_TRUE(created.ok()) << created.error().display();
  ASSERT_TRUE(write_and_sync(std::move(*created), "nuevo").ok());
  EXPECT_EQ(read_file(dir / "dentro/nuevo"), "nuevo");
  EXPECT_EQ(fs::status(dir / "dentro/nuevo").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A read takes a regular file only, and no more than its cap: one byte more is refused, whatever the file's
// size said when it was opened.
TEST(HeldFolderFiles, AReadTakesARegularFileWithinItsCap) {
  TempDir dir;
  write_file(dir / "diez", "0123456789");
  write_file(dir / "once", "0123456789A");
  write_file(dir / "vacio", "");
  fs::create_symlink(dir / "diez", dir / "enlace");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir / "carpeta");
  const UniqueFd folder = hold(dir.path());
  struct Case {
    const char* name;
    std::uint64_t cap;
    std::string bytes;  // what is read
    std::string refusal;  // else the fixed text of the refusal
  };
  const Case cases[] = {
      {"diez", 10, "0123456789", ""},
      {"diez", 100, "0123456789", ""},
      {"once", 10, "", std::string(kFileTooLarge)},
      {"diez", 9, "", std::string(kFileTooLarge)},
      {"vacio", 0, "", ""},
      {"diez", 0, "", std::string(kFileTooLarge)},
      {"enlace", 100, "", std::string(kNotARegularFile)},
      {"fifo", 100, "", std::string(kNotARegularFile)},
      {"carpeta", 100, "", std::string(kNotARegularFile)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " within " + std::to_string(c.cap));
    auto read = read_capped_in(folder.get(), c.name, c.cap);
    if (c.refusal.empty()) {
      ASSERT_TRUE(read.ok()) << read.error().display();
      EXPECT_EQ(*read, c.bytes);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().os_code(), 0);
      EXPECT_EQ(read.error().display(), c.refusal);
    }
  }
  auto missing = read_capped_in(folder.get(), "falta", 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().os_code(), ENOENT);
  // The cap holds on an open file whatever it holds now.
  auto file = open_regular_in(folder.get(), "diez");
  ASSERT_TRUE(file.ok());
  write_file(dir / "diez", "0123456789" + std::string(100, 'x'));
  auto grown = read_capped(file->get(), 10);
  ASSERT_FALSE(grown.ok());
  EXPECT_EQ(grown.error().display(), kFileTooLarge);
}

// A file whose size says less than it holds (as a file that grows while it is read, or one of /proc, whose
// size is 0) is still read no further than one byte past the cap, and refused.
TEST(HeldFolderFiles, AReadStopsPastTheCapWhateverTheSizeSaid) {
  const UniqueFd process = hold(fs::path("/proc") / std::to_string(::getpid()));
  auto info = entry_info(process.get(), "status");
  ASSERT_TRUE(info.ok() && *info);
  ASSERT_TRUE(S_ISREG((*info)->mode));
  ASSERT_EQ((*info)->size, 0);
  auto whole = read_capped_in(process.get(), "status", 1 << 20);
  ASSERT_TRUE(whole.ok()) << whole.error().display();
  ASSERT_GT(whole->size(), 20u);
  for (const std::uint64_t cap : {std::uint64_t{0}, std::uint64_t{10}, whole->size() - 1}) {
    auto read = read_capped_in(process.get(), "status", cap);
    ASSERT_FALSE(read.ok()) << cap << ": " << read->size() << " bytes read";
    EXPECT_EQ(read.error().display(), kFileTooLarge) << cap;
  }
}

// What takes the name between the look and the opening (here a FIFO swapped in and out as fast as the
// system allows) is held to the same rule: whatever is opened is a regular file.
TEST(HeldFolderFiles, AnOpenedFileIsRegularWhateverTookItsName) {
  TempDir dir;
  write_file(dir / "archivo", "datos");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const UniqueFd folder = hold(dir.path());
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      (void)::renameat2(folder.get(), "archivo", folder.get(), "fifo", RENAME_EXCHANGE);
    }
  });
  int opened = 0, refused = 0;
  for (int i = 0; i < 20000 && (opened < 200 || refused < 200); ++i) {
    auto file = open_regular_in(folder.get(), "archivo");
    if (!file) {
      EXPECT_EQ(file.error().display(), kNotARegularFile);
      ++refused;
      continue;
    }
    struct stat st{};
    ASSERT_EQ(::fstat(file->get(), &st), 0);
    if (!S_ISREG(st.st_mode)) {
      ADD_FAILURE() << "opened something that is not a regular file";
      break;
    }
    ++opened;
  }
  stop = true;
  swapper.join();
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

// The proof that an empty file is a move's own reservation, as the clean-ups take it. On the mount it was
// made on, the very file: its device, index and change time, empty, with one name (a reused index shows
// another change time). Where the disk numbers its files anew (`step`), on a later mount: empty, one name,
// and both its times within the step of the noted change time, whatever its device and index.
TEST(HeldFolderReservations, AnEmptyFileIsTheMovesOwnOnlyByItsProof) {
  constexpr std::int64_t kNoted = 1'700'000'000'123'456'789;
  const Reservation noted{10, 20, kNoted};
  const EntryInfo made{10, 20, S_IFREG | 0600, 1, 0, kNoted, kNoted};
  constexpr std::int64_t kTwoSeconds = 2'000'000'000;
  struct Case {
    const char* what;
    EntryInfo entry;
    std::optional<std::int64_t> step;
    bool mounted_again_proves;  // with the step of a disk that numbers its files anew
    bool proves;                // on the mount it was made on alone
  };
  auto with = [&](auto change) {
    EntryInfo e = made;
    change(e);
    return e;
  };
  const Case cases[] = {
      {"the very file", made, kTwoSeconds, true, true},
      {"its index reused by a later file", with([](EntryInfo& e) { e.changed_ns += 1; }), std::nullopt, false, false},
      {"its index reused, a second later", with([](EntryInfo& e) { e.changed_ns += 1'000'000'000; }), std::nullopt,
       false, false},
      {"with a byte", with([](EntryInfo& e) { e.size = 1; }), kTwoSeconds, false, false},
      {"with a second name", with([](EntryInfo& e) { e.links = 2; }), kTwoSeconds, false, false},
      {"a folder", with([](EntryInfo& e) { e.mode = S_IFDIR | 0700; }), kTwoSeconds, false, false},
      {"on another device", with([](EntryInfo& e) { e.device = 11; }), std::nullopt, false, false},
      {"another index", with([](EntryInfo& e) { e.inode = 21; }), std::nullopt, false, false},
      {"mounted again, times within the step",
       with([](EntryInfo& e) {
         e.device = 11, e.inode = 7, e.modified_ns = kNoted - 123'456'789, e.changed_ns = kNoted + 1'000'000'000;
       }),
       kTwoSeconds, true, false},
      {"mounted again, the last write past the step",
       with([](EntryInfo& e) { e.device = 11, e.modified_ns = kNoted + kTwoSeconds; }), kTwoSeconds, false, false},
      {"mounted again, the change past the step",
       with([](EntryInfo& e) { e.inode = 7, e.changed_ns = kNoted - kTwoSeconds; }), kTwoSeconds, false, false},
      {"mounted again, within 10 ms on exFAT", with([](EntryInfo& e) { e.device = 11, e.changed_ns = kNoted + 9'999'999; }),
       10'000'000, true, false},
      {"mounted again, 10 ms off on exFAT", with([](EntryInfo& e) { e.device = 11, e.changed_ns = kNoted + 10'000'000; }),
       10'000'000, false, false},
      {"mounted again, with a byte", with([](EntryInfo& e) { e.device = 11, e.size = 1; }), kTwoSeconds, false, false},
      {"mounted again, with a second name", with([](EntryInfo& e) { e.device = 11, e.links = 2; }), kTwoSeconds, false,
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shows_reservation(c.entry, noted), c.proves) << c.what;
    EXPECT_EQ(shows_own_reservation(c.entry, noted, std::nullopt), c.proves) << c.what;
    EXPECT_EQ(shows_own_reservation(c.entry, noted, c.step), c.step ? c.mounted_again_proves : c.proves) << c.what;
  }
}

// A reservation whose place alone was noted (the move stopped between making it and noting it) is proved,
// on any mount, by its being an empty regular file with one name and both its times from the disk's step
// before the noted time to `kPlaceNoteWindow` after it; its identity proves nothing.
TEST(HeldFolderReservations, AReservationNotedByItsPlaceAloneIsProvedByItsTimes) {
  constexpr std::int64_t kNoted = 1'700'000'000'123'456'789;
  constexpr std::int64_t kSecond = 1'000'000'000;
  const Reservation place{0, 0, kNoted};
  ASSERT_TRUE(place.place_only());
  const EntryInfo made{11, 7, S_IFREG | 0600, 1, 0, kNoted + 5'000'000, kNoted + 5'000'000};
  struct Case {
    const char* what;
    EntryInfo entry;
    std::optional<std::int64_t> step;
    bool proves;
  };
  auto with = [&](auto change) {
    EntryInfo e = made;
    change(e);
    return e;
  };
  const std::int64_t whole_second = kNoted - kNoted % kSecond;
  const Case cases[] = {
      {"made after the note", made, std::nullopt, true},
      {"its times kept to the second", with([&](EntryInfo& e) { e.modified_ns = e.changed_ns = whole_second; }),
       kSecond, true},
      {"its times kept to the second, on a disk with no step",
       with([&](EntryInfo& e) { e.modified_ns = e.changed_ns = whole_second; }), std::nullopt, false},
      {"a step before the note", with([&](EntryInfo& e) { e.changed_ns = kNoted - kSecond - 1; }), kSecond, false},
      {"late in the window", with([&](EntryInfo& e) { e.modified_ns = e.changed_ns = kNoted + kPlaceNoteWindow - 1; }),
       std::nullopt, true},
      {"past the window", with([&](EntryInfo& e) { e.modified_ns = kNoted + kPlaceNoteWindow; }), std::nullopt, false},
      {"with a byte", with([](EntryInfo& e) { e.size = 1; }), kSecond, false},
      {"with a second name", with([](EntryInfo& e) { e.links = 2; }), kSecond, false},
      {"a folder", with([](EntryInfo& e) { e.mode = S_IFDIR | 0700; }), kSecond, false},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(shows_reservation(c.entry, place)) << c.what;
    EXPECT_EQ(shows_own_reservation(c.entry, place, c.step), c.proves) << c.what;
  }
}

// On a disk that keeps its indexes there is no time step: only the very file proves a reservation.
TEST(HeldFolderReservations, ADiskThatKeepsItsIndexesHasNoTimeStep) {
  TempDir dir;
  EXPECT_FALSE(renumbered_time_step(hold(dir.path()).get()).has_value());
  EXPECT_FALSE(renumbered_time_step_at(dir.path()).has_value());
  EXPECT_FALSE(renumbered_time_step_at(dir.path() / "falta").has_value());
}

}  // namespace
}  // namespace brenza::platform
