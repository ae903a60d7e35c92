// Folder checks and safe file access.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "platform/data_folder.h"
#include "platform/files.h"
#include "test_files.h"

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
      {dir / "enlace", link_in_path_text(dir / "enlace")},
      {dir / "enlace/b", link_in_path_text(dir / "enlace")},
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

TEST(FolderChecks, ExamineEachPlaceOnceAndAnswerAsTheSingleCheck) {
  TempDir dir;
  const fs::path base = *check_no_reparse_ancestors(dir.path());
  const std::size_t base_depth = std::distance(base.begin(), base.end()) - 1;  // steps below "/"
  fs::path deepest = base;
  std::vector<fs::path> nested;
  for (int i = 0; i < 40; ++i) nested.push_back(deepest /= "d" + std::to_string(i));
  fs::create_directories(deepest);
  fs::create_directory(base / "otra");
  write_file(base / "archivo", "x");
  make_user_link(base / "d0", base / "enlace");

  FolderChecks checks;
  auto checked = [&](const fs::path& path) {
    auto got = checks.check(path);
    EXPECT_TRUE(got.ok()) << path << ": " << got.error().display();
    return got.ok() ? *got : fs::path();
  };
  // Deepest first: every place on its way is examined once, and the others below need no new look.
  ASSERT_EQ(checked(deepest), deepest);
  EXPECT_EQ(checks.examined(), base_depth + nested.size());
  for (const auto& folder : nested) EXPECT_EQ(checked(folder), folder);
  EXPECT_EQ(checked(nested[3] / "../../"), nested[1]);
  EXPECT_EQ(checks.examined(), base_depth + nested.size());
  // A sibling costs one look more; a file, a link or a missing place gets the single check's answer.
  EXPECT_EQ(checked(base / "otra"), base / "otra");
  EXPECT_EQ(checks.examined(), base_depth + nested.size() + 1);
  for (const fs::path& path : {base / "archivo", base / "enlace", base / "enlace/d1", base / "falta", nested[5] / "x"}) {
    auto many = checks.check(path);
    auto one = check_no_reparse_ancestors(path);
    ASSERT_FALSE(many.ok()) << path;
    ASSERT_FALSE(one.ok()) << path;
    EXPECT_EQ(many.error().display(), one.error().display()) << path;
  }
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

  // Anything but a regular file reached without a link gets the program's own text, whether the open
  // itself or the look at what it opened refuses it; the whole-file reader answers the same.
  for (const char* name : {"carpeta", "fifo", "socket", "enlace", "carpeta-enlace/dentro"}) {
    auto got = open_regular_file(dir / name);
    ASSERT_FALSE(got.ok()) << name;
    EXPECT_EQ(got.error().display(), kNotARegularFile) << name;
    auto whole = read_whole_file_capped(dir / name, 100);
    ASSERT_FALSE(whole.ok()) << name;
    EXPECT_EQ(whole.error().display(), kNotARegularFile) << name;
  }
  EXPECT_TRUE(open_regular_file(dir / "falta").error().not_found());
  EXPECT_TRUE(read_whole_file_capped(dir / "falta", 100).error().not_found());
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
  auto folder = open_folder_no_links(dir.path());
  ASSERT_TRUE(folder.ok());
  ASSERT_TRUE(write_file_replacing_at(folder->get(), "t.tmp", "final", "después").ok());
  EXPECT_EQ(read_file(dir / "final"), "después");
  EXPECT_FALSE(fs::exists(dir / "t.tmp"));

  // A temporary name already taken is never overwritten.
  write_file(dir / "ocupado.tmp", "ajeno");
  auto taken = write_file_replacing_at(folder->get(), "ocupado.tmp", "final", "x");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().os_code(), EEXIST);
  EXPECT_EQ(read_file(dir / "ocupado.tmp"), "ajeno");
  EXPECT_EQ(read_file(dir / "final"), "después");

  // The rename fails onto a non-empty folder: the temporary file goes, the folder stays.
  fs::create_directories(dir / "carpeta/hijo");
  auto blocked = write_file_replacing_at(folder->get(), "t2.tmp", "carpeta", "x");
  ASSERT_FALSE(blocked.ok());
  EXPECT_FALSE(fs::exists(dir / "t2.tmp"));
  EXPECT_TRUE(fs::is_directory(dir / "carpeta/hijo"));
}

// A write the system refused in a folder of the program's own is told with the folder and what mends it,
// keeping its errno; an error with no mend of the folder's is left as it is.
TEST(WriteRefused, NamesTheFolderAndWhatMendsIt) {
  TempDir dir;
  auto held = open_folder_no_links(dir.path());
  ASSERT_TRUE(held.ok());
  const std::string place = "«" + dir.path().native() + "»";
  const std::string quoted = "'" + dir.path().native() + "'";
  struct Case {
    int code;
    std::string text;
  };
  const Case cases[] = {
      {EPERM, "El sistema no permite cambios en " + place + ": Operación no permitida (os error 1). Comprueba sus "
              "atributos con: lsattr -d " + quoted},
      {EACCES, "No tienes permiso para escribir en " + place + ": Permiso denegado (os error 13). Para permitirlo, "
               "ejecuta: chmod u+rwx " + quoted},
      {EROFS, place + " está en un disco de solo lectura: Sistema de archivos de solo lectura (os error 30). Vuelve "
              "a montarlo con escritura para continuar."},
      {ENOSPC, "No queda espacio para escribir en " + place + ": No queda espacio en el dispositivo (os error 28). "
               "Libera espacio en ese disco para continuar."},
      {EDQUOT, "No queda espacio para escribir en " + place + ": Se superó la cuota de disco (os error 122). Libera "
               "espacio en ese disco para continuar."},
      {EISDIR, "Es una carpeta (os error 21)"},
  };
  for (const auto& c : cases) {
    const Error told = write_refused(held->get(), dir.path(), Error::system(c.code));
    EXPECT_EQ(told.display(), c.text);
    EXPECT_EQ(told.os_code(), c.code);
  }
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
