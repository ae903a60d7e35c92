// Stamps, checked opens, the file and folder readers, the rename that never replaces, and the fixed-drive
// test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <utime.h>

#include <map>
#include <span>

#include "platform/identity.h"
#include "platform/file_reader.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/held_folder.h"
#include "platform/held_folders.h"
#include "platform/mounts.h"
#include "platform/volume_id.h"
#include "test_files.h"

namespace brenza::platform {
namespace {

using test::make_user_link;
using test::read_file;
using test::TempDir;
using test::write_file;

// Reads the entry's stamp through its opened parent folder, the form the checked openers compare
// against. EXPECT is used instead of ASSERT because ASSERT cannot appear in a function that
// returns a value.
Stamp stamp_of(const fs::path& path) {
  auto folder = open_folder_path(path.parent_path());
  EXPECT_TRUE(folder.ok());
  auto state = read_entry_state(folder->get(), path.filename());
  EXPECT_TRUE(state.ok()) << path;
  return state->stamp;
}

using Opener = Result<IdentityProbe> (*)(const fs::path&, const Stamp&);
// The three checked openers share one signature, so the tests below run the same cases through
// each of them.
constexpr Opener kOpeners[] = {open_for_move_checked, open_for_recycle_checked, open_for_read_checked};

TEST(Ticks, ConvertBothWays) {
  EXPECT_EQ(ticks_from_time(0, 0), static_cast<std::uint64_t>(kEpochTicks));
  // One second adds 10,000,000 ticks, and 250 ns adds 2, which shows ticks of 100 ns with the
  // remainder dropped.
  EXPECT_EQ(ticks_from_time(1, 250), static_cast<std::uint64_t>(kEpochTicks) + 10'000'002);
  // A time far enough before the ticks' zero gives 0 instead of wrapping around.
  EXPECT_EQ(ticks_from_time(-11'644'473'601, 0), 0u);
  // 19,999 ticks make 1 ms, not 2: there are 10,000 ticks per millisecond, truncated.
  EXPECT_EQ(millis_from_ticks(static_cast<std::uint64_t>(kEpochTicks) + 19'999), 1);
  // -19,999 ticks give -1 ms, not the -2 that flooring would give.
  EXPECT_EQ(millis_from_ticks(static_cast<std::uint64_t>(kEpochTicks) - 19'999), -1);  // toward zero
}

TEST(CheckedOpeners, OpenAnUnchangedRegularFile) {
  TempDir dir;
  write_file(dir / "a.txt", "hola");
  const Stamp stamp = stamp_of(dir / "a.txt");
  EXPECT_EQ(stamp.size, 4u);
  ASSERT_TRUE(stamp.modified.has_value());
  // Each opener must give a probe whose index is the inode, with size 4, one link, the last path
  // component as name, a held folder and no attributes. Its descriptor must be close-on-exec and
  // non-blocking and still readable.
  for (Opener open : kOpeners) {
    auto probe = open(dir / "a.txt", stamp);
    ASSERT_TRUE(probe.ok()) << probe.error().display();
    struct stat st{};
    ASSERT_EQ(::stat((dir / "a.txt").c_str(), &st), 0);
    EXPECT_TRUE(probe->index_known);
    EXPECT_EQ(probe->file_index, st.st_ino);
    EXPECT_EQ(probe->size, 4u);
    EXPECT_EQ(probe->links, 1u);
    EXPECT_EQ(probe->name, "a.txt");
    EXPECT_TRUE(probe->folder.valid());
    EXPECT_EQ(probe->attributes, 0u);
    EXPECT_TRUE(::fcntl(probe->file.get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(probe->file.get(), F_GETFL) & O_NONBLOCK);
    auto bytes = read_up_to(probe->file.get(), 100);
    EXPECT_EQ(*bytes, "hola");
    EXPECT_TRUE(recheck_unchanged(*probe).ok());
  }
  // A read-only file and a hidden name show in the attributes.
  write_file(dir / ".oculto", "x");
  ::chmod((dir / ".oculto").c_str(), 0444);
  auto probe = open_for_read_checked(dir / ".oculto", stamp_of(dir / ".oculto"));
  ASSERT_TRUE(probe.ok());
  EXPECT_EQ(probe->attributes, kAttrReadOnly | kAttrHidden);
}

TEST(CheckedOpeners, RefuseAnythingButARegularFile) {
  TempDir dir;
  write_file(dir / "f", "x");
  const Stamp stamp = stamp_of(dir / "f");
  fs::create_directory(dir / "carpeta");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  make_user_link(dir / "f", dir / "enlace");
  fs::create_directory(dir / "real");
  write_file(dir / "real/f", "x");
  make_user_link(dir / "real", dir / "carpeta-enlace");
  brenza::test::make_socket_file(dir / "socket");

  struct Case {
    fs::path path;
    // A code of 0 means the refusal is expected as kFileChanged, not as an OS error.
    int os_code;  // 0: refused as changed
  };
  // Every path is checked against f's stamp. The link "enlace" matches that stamp, so its refusal
  // comes from being a link and not from a stamp mismatch. A link in an earlier component gives
  // ELOOP, and a missing name gives ENOENT.
  const Case cases[] = {{dir / "carpeta", 0},       {dir / "fifo", 0},
                        {dir / "socket", 0},        {dir / "enlace", 0},
                        {"/dev/null", 0},           {dir / "carpeta-enlace/f", ELOOP},
                        {dir / "falta", ENOENT}};
  for (Opener open : kOpeners) {
    for (const auto& c : cases) {
      auto got = open(c.path, stamp);
      ASSERT_FALSE(got.ok()) << c.path;
      if (c.os_code == 0) {
        EXPECT_EQ(got.error().display(), kFileChanged) << c.path;
      } else {
        EXPECT_EQ(got.error().os_code(), c.os_code) << c.path << ": " << got.error().display();
      }
    }
  }
}

TEST(CheckedOpeners, RefuseAFileChangedSinceItsStamp) {
  TempDir dir;
  write_file(dir / "f", "contenido");
  const Stamp stamp = stamp_of(dir / "f");
  struct Case {
    const char* what;
    Stamp stamp;
  };
  // Each stamp differs in one field only: size one byte more, modification one second earlier
  // (10,000,000 ticks), creation one tick later. Each alone is enough for refusal.
  Stamp bigger = stamp, older = stamp, born = stamp;
  bigger.size += 1;
  older.modified_ticks -= 10'000'000;
  born.created_ticks += 1;
  for (const auto& c : {Case{"size", bigger}, Case{"modified", older}, Case{"created", born}}) {
    auto got = open_for_move_checked(dir / "f", c.stamp);
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error().display(), kFileChanged) << c.what;
  }
  // A change after the check shows at the re-check.
  auto probe = open_for_read_checked(dir / "f", stamp);
  ASSERT_TRUE(probe.ok());
  // The rewrite changes the size and modification time of the file the probe still holds, so the
  // re-check must refuse it.
  write_file(dir / "f", "otro contenido");
  EXPECT_EQ(recheck_unchanged(*probe).error().display(), kFileChanged);
  // The change time alone: a rename sets it, so a move may allow it.
  write_file(dir / "g", "x");
  auto held = open_for_read_checked(dir / "g", stamp_of(dir / "g"));
  ASSERT_TRUE(held.ok());
  ::chmod((dir / "g").c_str(), 0600);
  ::chmod((dir / "g").c_str(), 0644);
  auto state = read_file_state(held->file.get());
  // The two chmod calls leave the mode as it was but may not move the change time where timestamps
  // are coarse. The expectations run only when the change time did move.
  if (state->changed_ticks != held->changed_ticks) {
    EXPECT_FALSE(recheck_unchanged(*held).ok());
    EXPECT_TRUE(recheck_unchanged(*held, /*allow_changed_time=*/true).ok());
  }
}

TEST(CheckedOpeners, NonUtf8NamesOpenByTheirBytes) {
  TempDir dir;
  const fs::path odd = dir / std::string("foto\xff\xfe.jpg");
  write_file(odd, "jpeg");
  auto probe = open_for_read_checked(odd, stamp_of(odd));
  ASSERT_TRUE(probe.ok()) << probe.error().display();
  // The name is kept as the raw bytes, not converted or replaced.
  EXPECT_EQ(probe->name, std::string("foto\xff\xfe.jpg"));
}

TEST(CheckUnchangedSinceEnumeration, ADescriptorWithoutItsFolder) {
  TempDir dir;
  write_file(dir / "f", "abc");
  auto fd = open_regular_file(dir / "f");
  ASSERT_TRUE(fd.ok());
  // The probe is built from a bare descriptor, so it holds no folder and no name to move by.
  auto probe = check_unchanged_since_enumeration(std::move(*fd), stamp_of(dir / "f"));
  ASSERT_TRUE(probe.ok());
  EXPECT_FALSE(probe->folder.valid());
  EXPECT_EQ(probe->size, 3u);
  // Without a folder and a name there is nothing to move.
  auto folder = open_folder_path(dir.path());
  ASSERT_TRUE(folder.ok());
  // The refusal is EBADF, not kFileChanged.
  EXPECT_EQ(move_held_file(*probe, folder->get(), "g").error().os_code(), EBADF);
}

TEST(MoveHeldFile, MovesTheHeldFileAndNeverReplaces) {
  TempDir dir;
  fs::create_directory(dir / "destino");
  write_file(dir / "a", "original");
  write_file(dir / "destino/ocupado", "ajeno");
  auto probe = open_for_move_checked(dir / "a", stamp_of(dir / "a"));
  ASSERT_TRUE(probe.ok());
  auto home = open_folder_path(dir.path());
  auto destination = open_folder_path(dir / "destino");
  ASSERT_TRUE(home.ok() && destination.ok());

  auto taken = move_held_file(*probe, destination->get(), "ocupado");
  ASSERT_FALSE(taken.ok());
  // The rename never replaces: an occupied name gives EEXIST, and both files keep their content.
  EXPECT_EQ(taken.error().os_code(), EEXIST);
  EXPECT_EQ(read_file(dir / "a"), "original");
  EXPECT_EQ(read_file(dir / "destino/ocupado"), "ajeno");

  ASSERT_TRUE(move_held_file(*probe, destination->get(), "nuevo").ok());
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(read_file(dir / "destino/nuevo"), "original");
  // After a successful move the probe carries the new name.
  EXPECT_EQ(probe->name, "nuevo");
  // The probe now names the new place, so the move can be undone through it.
  ASSERT_TRUE(move_held_file(*probe, home->get(), "a").ok());
  EXPECT_EQ(read_file(dir / "a"), "original");
}

TEST(MoveHeldFile, DetectsAndUndoesANameSwappedBeforeTheRename) {
  TempDir dir;
  write_file(dir / "a", "elegido");
  auto probe = open_for_move_checked(dir / "a", stamp_of(dir / "a"));
  ASSERT_TRUE(probe.ok());
  auto folder = open_folder_path(dir.path());
  ASSERT_TRUE(folder.ok());
  // Between the check and the rename another file takes the name.
  testing::set_before_move_hook([&] {
    fs::rename(dir / "a", dir / "apartado");
    write_file(dir / "a", "intruso");
  });
  auto got = move_held_file(*probe, folder->get(), "movido");
  testing::set_before_move_hook(nullptr);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().display(), kFileChanged);
  EXPECT_FALSE(fs::exists(dir / "movido"));
  EXPECT_EQ(read_file(dir / "a"), "intruso");  // put back where it was
  EXPECT_EQ(read_file(dir / "apartado"), "elegido");

  // A name that no longer shows the held file is refused before anything moves.
  auto again = move_held_file(*probe, folder->get(), "movido");
  EXPECT_EQ(again.error().display(), kFileChanged);
  EXPECT_FALSE(fs::exists(dir / "movido"));
}

TEST(FileReader, ReadsAtOffsetsAndTellsAChangedFile) {
  TempDir dir;
  write_file(dir / "f", "0123456789");
  const Stamp stamp = stamp_of(dir / "f");
  auto file = FileReader::open(dir / "f", stamp);
  ASSERT_TRUE(file.ok()) << file.error().display();
  // Hints random access before reads at arbitrary offsets.
  file->expect(FileReader::Access::random);
  std::string got(4, '\0');
  ASSERT_TRUE(file->read_at(6, std::as_writable_bytes(std::span(got))).ok());
  EXPECT_EQ(got, "6789");
  EXPECT_TRUE(file->recheck().ok());
  // Past the end: the file is shorter than what was recorded.
  EXPECT_EQ(file->read_at(7, std::as_writable_bytes(std::span(got))).error().display(), kFileChanged);
  // Another change time than the walk's, or a link, is refused at the open.
  EXPECT_EQ(FileReader::open(dir / "f", stamp, file->probe().changed_ticks + 1).error().display(), kFileChanged);
  make_user_link(dir / "f", dir / "enlace");
  EXPECT_FALSE(FileReader::open(dir / "enlace", stamp).ok());
  // Changed while held (here its last-write time): the re-check sees it.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
  EXPECT_EQ(file->recheck().error().display(), kFileChanged);
}

TEST(HeldFolders, ResolvesEachFolderOnceAndRefusesAnotherFolderAtItsPath) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  write_file(dir / "sub" / "a", "uno");
  write_file(dir / "sub" / "b", "dos");
  struct stat st{};
  ASSERT_EQ(::stat((dir / "sub").c_str(), &st), 0);
  // The folder's device and inode as a listing would have recorded them. Every open through
  // HeldFolders is checked against this.
  const FolderIdentity seen{st.st_dev, st.st_ino};
  const std::string a = (dir / "sub" / "a").string(), b = (dir / "sub" / "b").string();

  HeldFolders folders;
  auto first = folders.open_for_read(a, stamp_of(a), 7, seen);
  ASSERT_TRUE(first.ok()) << first.error().display();
  auto second = folders.open_for_read(b, stamp_of(b), 7, seen);
  ASSERT_TRUE(second.ok()) << second.error().display();
  // resolved() counts path resolutions of folders; the second file reuses the folder held for the
  // first.
  EXPECT_EQ(folders.resolved(), 1u) << "the second file is opened through the held folder";
  EXPECT_EQ(first->volume, open_for_read_checked(a, stamp_of(a))->volume);
  EXPECT_FALSE(first->folder.valid()) << "a reading probe holds no folder";

  // A folder that is not the one the listing saw, at the same path, holds other files.
  HeldFolders other;
  // The same path with an identity one inode off is refused as changed.
  EXPECT_EQ(other.open_for_read(a, stamp_of(a), 7, FolderIdentity{st.st_dev, st.st_ino + 1}).error().display(),
            kFileChanged);

  // Moved away and replaced by a link to it: refused once the folder is resolved again.
  const Stamp stamp_a = stamp_of(a);
  fs::rename(dir / "sub", dir / "movida");
  make_user_link(dir / "movida", dir / "sub");
  // Dropping the held folders makes the next open resolve the path again, where it now meets the
  // link and fails with ELOOP.
  folders.release();
  auto linked = folders.open_for_read(a, stamp_a, 7, seen);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().os_code(), ELOOP);
  // With the link removed the path names nothing, so the open gives ENOENT.
  fs::remove(dir / "sub");
  auto gone = folders.open_for_read(a, stamp_a, 7, seen);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().os_code(), ENOENT);
}

TEST(FolderReader, ListsEntriesWithoutFollowingLinks) {
  TempDir dir;
  fs::create_directories(dir / "real/sub");
  write_file(dir / "real/a", "1");
  make_user_link(dir / "real/a", dir / "real/enlace");
  make_user_link(dir / "real", dir / "carpeta-enlace");

  auto folder = FolderReader::open(dir / "real");
  ASSERT_TRUE(folder.ok()) << folder.error().display();
  std::map<std::string, std::uint32_t> kinds;
  for (;;) {
    // next yields an empty optional at the end of the listing. entry_state does not follow links,
    // so "enlace" shows as a link.
    auto name = folder->next();
    ASSERT_TRUE(name.ok());
    if (!*name) break;
    auto state = folder->entry_state(**name);
    ASSERT_TRUE(state.ok());
    kinds[**name] = state->mode & S_IFMT;
  }
  // Only the three real entries appear, with no "." or "..".
  EXPECT_EQ(kinds, (std::map<std::string, std::uint32_t>{{"a", S_IFREG}, {"enlace", S_IFLNK}, {"sub", S_IFDIR}}));
  struct stat st{};
  ASSERT_EQ(::stat((dir / "real").c_str(), &st), 0);
  EXPECT_EQ(folder->state()->inode, st.st_ino);

  // A link as the last component or as an earlier one gives ELOOP, a file gives ENOTDIR, and a
  // missing name reports not found.
  EXPECT_EQ(FolderReader::open(dir / "carpeta-enlace").error().os_code(), ELOOP);
  EXPECT_EQ(FolderReader::open(dir / "carpeta-enlace/sub").error().os_code(), ELOOP);
  EXPECT_EQ(FolderReader::open(dir / "real/a").error().os_code(), ENOTDIR);
  EXPECT_TRUE(FolderReader::open(dir / "falta").error().not_found());
}

TEST(FixedDrive, TmpfsAndRelativePathsAreNotFixed) {
  EXPECT_FALSE(is_fixed_drive_path("relativo/a"));
  std::string tmpfs;
  // Looks for a tmpfs at /dev/shm or /run and skips the test where neither is mounted.
  for (const auto& m : *current_mounts()) {
    if (m.fs_type == "tmpfs" && (m.mount_point == "/dev/shm" || m.mount_point == "/run")) tmpfs = m.mount_point;
  }
  if (tmpfs.empty()) GTEST_SKIP() << "no tmpfs mounted at /dev/shm or /run";
  EXPECT_FALSE(is_fixed_drive_path(tmpfs));
}

TEST(VolumeNumber, StableForOneFileSystem) {
  TempDir dir;
  write_file(dir / "a", "1");
  write_file(dir / "b", "2");
  auto a = open_for_read_checked(dir / "a", stamp_of(dir / "a"));
  auto b = open_for_read_checked(dir / "b", stamp_of(dir / "b"));
  ASSERT_TRUE(a.ok() && b.ok());
  // Two files on one file system share a volume number while their identities differ.
  EXPECT_EQ(a->volume, b->volume);
  EXPECT_NE(a->identity(), b->identity());
}

}  // namespace
}  // namespace brenza::platform
