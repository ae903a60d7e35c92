// Folder checks and safe file access.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "platform/files.h"
#include "test_support.h"

namespace brenza::platform {
namespace {

using test::make_user_link;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(CheckNoReparseAncestors, AcceptsPlainFoldersAndRefusesLinks) {
  TempDir dir;
  fs::create_directories(dir / "a/b");
  make_user_link(dir / "a", dir / "enlace");
  write_file(dir / "archivo", "x");

  auto plain = check_no_reparse_ancestors(dir / "a/b");
  ASSERT_TRUE(plain.ok()) << plain.error().display();
  EXPECT_EQ(*plain, fs::canonical(dir / "a/b"));

  struct Case {
    fs::path path;
    std::string expected;
  };
  const Case cases[] = {
      {dir / "enlace", std::string(kLinkInPath)},
      {dir / "enlace/b", std::string(kLinkInPath)},
      {dir / "archivo", std::string(kNotADirectory)},
      {dir / "falta", system_error_text(ENOENT)},
  };
  for (const auto& c : cases) {
    auto got = check_no_reparse_ancestors(c.path);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error().display(), c.expected) << c.path;
  }
  auto missing = check_no_reparse_ancestors(dir / "falta");
  EXPECT_TRUE(missing.error().not_found());
}

TEST(CheckNoReparseAncestors, ResolvesLinksOfTheSystemLayout) {
  // On merged-/usr systems /bin is root's link to usr/bin in the root folder.
  struct stat st{};
  if (::lstat("/bin", &st) != 0 || !S_ISLNK(st.st_mode) || st.st_uid != 0) GTEST_SKIP() << "/bin is not a link";
  auto got = check_no_reparse_ancestors("/bin");
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_EQ(*got, fs::canonical("/bin"));
}

TEST(OpenRegularFile, OnlyARegularFileWithoutLinksOpens) {
  TempDir dir;
  write_file(dir / "normal", "contenido");
  fs::create_directory(dir / "carpeta");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  make_user_link(dir / "normal", dir / "enlace");
  fs::create_directory(dir / "real");
  write_file(dir / "real/dentro", "x");
  make_user_link(dir / "real", dir / "carpeta-enlace");
  brenza::test::make_socket_file(dir / "socket");

  auto ok = open_regular_file(dir / "normal");
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  auto bytes = read_up_to(ok->get(), 100);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, "contenido");
  // Opened close-on-exec.
  EXPECT_TRUE(::fcntl(ok->get(), F_GETFD) & FD_CLOEXEC);

  struct Case {
    const char* name;
    bool not_regular;  // refused after opening; otherwise refused by the open itself
  };
  // A socket cannot be opened at all (ENXIO).
  const Case cases[] = {{"carpeta", true}, {"fifo", true}, {"socket", false}, {"enlace", false},
                        {"carpeta-enlace/dentro", false}, {"falta", false}};
  for (const auto& c : cases) {
    auto got = open_regular_file(dir / c.name);
    ASSERT_FALSE(got.ok()) << c.name;
    if (c.not_regular) {
      EXPECT_EQ(got.error().display(), kNotARegularFile) << c.name;
    } else {
      EXPECT_TRUE(got.error().is_system()) << c.name << ": " << got.error().display();
    }
  }
  EXPECT_TRUE(open_regular_file(dir / "falta").error().not_found());
}

TEST(ReadWholeFileCapped, RefusesOneByteOverTheCap) {
  TempDir dir;
  write_file(dir / "f", std::string(100, 'a'));
  struct Case {
    std::uint64_t cap;
    bool ok;
  };
  for (const auto& c : {Case{99, false}, Case{100, true}, Case{101, true}, Case{UINT64_MAX, true}}) {
    auto got = read_whole_file_capped(dir / "f", c.cap);
    EXPECT_EQ(got.ok(), c.ok) << c.cap;
    if (got.ok()) {
      EXPECT_EQ(got->size(), 100u);
    } else {
      EXPECT_EQ(got.error().display(), kFileTooLarge);
    }
  }
}

TEST(WriteFileReplacing, ReplacesInOneStepAndCleansUpAfterFailure) {
  TempDir dir;
  write_file(dir / "final", "antes");
  ASSERT_TRUE(write_file_replacing(dir.path(), "t.tmp", "final", "después").ok());
  EXPECT_EQ(read_file(dir / "final"), "después");
  EXPECT_FALSE(fs::exists(dir / "t.tmp"));

  // A temporary name already taken is never overwritten.
  write_file(dir / "ocupado.tmp", "ajeno");
  auto taken = write_file_replacing(dir.path(), "ocupado.tmp", "final", "x");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().os_code(), EEXIST);
  EXPECT_EQ(read_file(dir / "ocupado.tmp"), "ajeno");
  EXPECT_EQ(read_file(dir / "final"), "después");

  // The rename fails onto a non-empty folder: the temporary file goes, the folder stays.
  fs::create_directories(dir / "carpeta/hijo");
  auto blocked = write_file_replacing(dir.path(), "t2.tmp", "carpeta", "x");
  ASSERT_FALSE(blocked.ok());
  EXPECT_FALSE(fs::exists(dir / "t2.tmp"));
  EXPECT_TRUE(fs::is_directory(dir / "carpeta/hijo"));
}

TEST(NewUuidV4, HasTheCanonicalForm) {
  const std::string a = new_uuid_v4(), b = new_uuid_v4();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(a[i], '-');
    } else {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(a[i])) || (a[i] >= 'a' && a[i] <= 'f')) << a;
    }
  }
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
}

}  // namespace
}  // namespace brenza::platform
