// The folder tree's listing: one level of subfolders, links never listed, protected places blocked, the
// refusals in their order, and the name order.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "config.h"
#include "dispatch.h"
#include "platform/paths.h"
#include "program.h"
#include "scan/tree/tree.h"
#include "test_support.h"

namespace brenza {
namespace {

namespace fs = std::filesystem;
using scan::tree::FolderChild;
using scan::tree::list_folder_children;

// Keeps only each row's name, in the rows' order, so one comparison checks both which folders were
// listed and their order.
std::vector<std::string> names_of(const std::vector<FolderChild>& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.name);
  return names;
}

// Three names that differ only by case or a trailing digit, a hidden folder, a grandchild, a file
// and a link are made side by side, so that one listing shows everything that must be left out:
// the file, the link, "2019" one level down, and ".oculta" while hidden folders are not asked for.
TEST(FolderChildren, ListsOneLevelOfFoldersWithoutLinksOrFilesAndHiddenOnlyWhenAsked) {
  test::TempDir dir;
  // Resolved first so that the expected paths match rows built on the resolved folder, even where
  // the temporary folder is reached through a link.
  const fs::path root = fs::canonical(dir.path());
  for (const char* folder : {"Fotos", "Fotos2", "fotos", ".oculta", "Fotos/2019"}) fs::create_directories(root / folder);
  test::write_file(root / "nota.txt", "x");
  test::make_user_link(root / "Fotos", root / "enlace");

  auto rows = list_folder_children(root.string(), false, false);
  ASSERT_TRUE(rows.ok()) << rows.error().display();
  EXPECT_EQ(names_of(*rows), (std::vector<std::string>{"Fotos", "fotos", "Fotos2"}));
  EXPECT_EQ((*rows)[0].path, (root / "Fotos").string());
  EXPECT_FALSE((*rows)[0].blocked);

  // A trailing slash is accepted. Asking for hidden folders adds ".oculta", which sorts first
  // because '.' is below every letter in byte order.
  auto with_hidden = list_folder_children(root.string() + "/", true, false);
  ASSERT_TRUE(with_hidden.ok());
  EXPECT_EQ(names_of(*with_hidden), (std::vector<std::string>{".oculta", "Fotos", "fotos", "Fotos2"}));
  // Rows are built on the resolved folder, never on the text that was sent.
  EXPECT_EQ((*with_hidden)[1].path, (root / "Fotos").string());

  // A folder without subfolders is no error: it gives an empty list, which encodes as an empty
  // JSON array rather than null.
  auto empty = list_folder_children((root / "Fotos" / "2019").string(), true, true);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(scan::tree::encode_folder_children(*empty).dump(), "[]");
}

TEST(FolderChildren, RefusalsComeInTheirOrderAndNameThePlace) {
  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "real");
  test::write_file(root / "file.txt", "x");
  test::make_user_link(root / "real", root / "link");
  // Builds the expected refusal: the kCannotOpen text, the place exactly as it was asked for, a
  // closing guillemet and the reason.
  auto cannot_open = [](const fs::path& folder, const std::string& reason) {
    return std::string(scan::tree::kCannotOpen) + folder.string() + "»: " + reason;
  };
  // A link the program does not follow: another user's where the tests run as root, else the user's own
  // link in a folder others may write.
  if (::geteuid() != 0) ::chmod(root.c_str(), 0777);
  // The reason names the link itself, so a path below the link ("link/deeper") is refused naming
  // the whole path it was given but with the same reason.
  const std::string refused_link = "enlace simbólico que otro usuario puede cambiar: " + (root / "link").string();
  // The empty and the relative path get the same text before the disk is looked at; a missing
  // place carries the system's Spanish text with its number; protected places give only
  // kProtected, with no path.
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"", "Selecciona una carpeta de este equipo."},
      {"relativa/carpeta", "Selecciona una carpeta de este equipo."},
      {(root / "missing").string(), cannot_open(root / "missing", "No existe el archivo o la carpeta (os error 2)")},
      {(root / "file.txt").string(), cannot_open(root / "file.txt", "la ubicación no es un directorio")},
      {(root / "link").string(), cannot_open(root / "link", refused_link)},
      {(root / "link" / "deeper").string(), cannot_open(root / "link" / "deeper", refused_link)},
      {"/proc", std::string(scan::tree::kProtected)},
      {"/usr/share", std::string(scan::tree::kProtected)},
  };
  // Every case must fail, and with exactly its message; the path in the output tells which case
  // failed.
  for (const auto& c : cases) {
    auto rows = list_folder_children(c.path, true, true);
    ASSERT_FALSE(rows.ok()) << c.path;
    EXPECT_EQ(rows.error().display(), c.message) << c.path;
  }
  ::chmod(root.c_str(), 0700);
}

TEST(FolderChildren, UnreadableFolderIsRefusedWithItsOwnText) {
  // Root passes the permission check that this test relies on, so the test cannot fail the way it
  // expects.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  test::TempDir dir;
  const fs::path closed = fs::canonical(dir.path()) / "cerrada";
  fs::create_directories(closed);
  ::chmod(closed.c_str(), 0);
  // A folder that exists but cannot be read is refused with kCannotRead alone, without the path or
  // the system's text that the cannot-open refusals carry.
  auto rows = list_folder_children(closed.string(), false, false);
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().display(), scan::tree::kCannotRead);
}

TEST(FolderChildren, ProtectedPlacesAndSpecialNamesAreListedBlocked) {
  // Lists the machine's real top folder, so the checks depend on what it holds: "usr" must be
  // present and blocked, while "home" and "tmp" are checked only if they exist.
  auto top = list_folder_children("/", true, true);
  ASSERT_TRUE(top.ok()) << top.error().display();
  bool saw_usr = false;
  for (const auto& row : *top) {
    if (row.name == "usr") {
      saw_usr = true;
      EXPECT_TRUE(row.blocked);
      // Joining a name to "/" gives "/usr", with no doubled slash.
      EXPECT_EQ(row.path, "/usr");
    }
    if (row.name == "home" || row.name == "tmp") {
      EXPECT_FALSE(row.blocked) << row.name;
    }
  }
  EXPECT_TRUE(saw_usr);

  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  // A folder with this special name is listed, but blocked, even inside an ordinary temporary
  // folder; hidden folders are asked for because the name starts with a dot, which also sorts it
  // before "Normal".
  fs::create_directories(root / ".TarvikBrenza-Cuarentena");
  fs::create_directories(root / "Normal");
  auto rows = list_folder_children(root.string(), true, false);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].name, ".TarvikBrenza-Cuarentena");
  EXPECT_TRUE((*rows)[0].blocked);
  EXPECT_FALSE((*rows)[1].blocked);
}

TEST(FolderChildren, SortKeysAreUnicodeLowerCaseComparedAsBytesAndStable) {
  std::vector<FolderChild> rows;
  for (const char* name : {"Zeta", "Árbol", "b", "ALFA", "alfa", "Éter", "a b", "ab"}) rows.push_back({name, name, false});
  scan::tree::sort_folder_children(rows);
  // Keys are lowered, then compared as bytes: "a b" precedes "ab" because a space is below 'b';
  // "ALFA" and "alfa" tie and keep their input order; "Árbol" and "Éter" come after "Zeta" because
  // the UTF-8 bytes of á and é are above every ASCII letter.
  EXPECT_EQ(names_of(rows), (std::vector<std::string>{"a b", "ab", "ALFA", "alfa", "b", "Zeta", "Árbol", "Éter"}));

}

// A row's path goes back to the program to expand, include or exclude the folder. A name that is not UTF-8
// could only be sent as text with U+FFFD, which names no folder, so that row is not offered at all.
TEST(FolderChildren, AFolderWhosePathCannotComeBackIsNotListed) {
  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  // The folder that is not UTF-8 holds a subfolder, so it would be listed as an ordinary folder
  // were its name not refused.
  fs::create_directories(root / std::string("mal\xff") / "dentro");
  fs::create_directories(root / "bien");
  auto listed = list_folder_children(root.string(), true, true);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(names_of(*listed), std::vector<std::string>{"bien"});
  for (const auto& row : *listed) {
    // Each row's path, sent back as it is, must list again: this is the trip the page makes when
    // it expands a row.
    auto again = list_folder_children(row.path, true, true);
    EXPECT_TRUE(again.ok()) << row.path << ": " << again.error().display();
  }
  // What the old row would have sent back is refused, as every command refuses it.
  auto lossy = list_folder_children(platform::display_path(root / std::string("mal\xff")), true, true);
  ASSERT_FALSE(lossy.ok());
  EXPECT_TRUE(lossy.error().display().starts_with(scan::tree::kCannotOpen)) << lossy.error().display();
}

// The command through the dispatcher: arguments are required, the reply keeps the member order.
class TreeDispatchTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: the temporary folder exists first, and the context and
  // the host exist before the app that takes them. data_base is pointed into the temporary folder
  // before register_states, so the registered states use that folder.
  TreeDispatchTest() : context_(config::build_app_context({})), app_(context_, shell_) {
    context_.data_base = dir_.path() / "data";
    register_states(app_);
  }
  Reply call(Json args) {
    // The ASSERT is allowed inside the lambda because the lambda returns void; a call that
    // dispatch_command does not accept fails the test there.
    return test::call_and_wait([&](CommandCall&& c) { ASSERT_TRUE(dispatch_command(app_, std::move(c))); },
                               "list_folder_children", std::move(args));
  }
  test::TempDir dir_;
  config::AppContext context_;
  test::RecordingShell shell_;
  App app_;
};

TEST_F(TreeDispatchTest, RepliesRowsInOrderAndRejectsMissingArguments) {
  const fs::path root = fs::canonical(dir_.path());
  fs::create_directories(root / "Música");
  Reply reply = call(Json{{"path", root.string()}, {"hidden", false}, {"system", false}});
  ASSERT_EQ(reply.kind, Reply::Kind::JsonText) << reply.body;
  // The reply body is compared as text, so the members must come in the order path, name, blocked,
  // and "Música" must stay in plain UTF-8 rather than being escaped.
  EXPECT_EQ(reply.body, "[{\"path\":\"" + (root / "Música").string() + "\",\"name\":\"Música\",\"blocked\":false}]");

  // Leaving out "system" is enough for a rejection.
  Reply missing = call(Json{{"path", root.string()}, {"hidden", false}});
  EXPECT_EQ(missing.kind, Reply::Kind::Rejection);
  Reply refused = call(Json{{"path", "relativa"}, {"hidden", false}, {"system", false}});
  EXPECT_EQ(refused.kind, Reply::Kind::Rejection);
  // Through the dispatcher a refused place gives a rejection whose body is the same text as the
  // direct call gives.
  EXPECT_EQ(refused.body, "Selecciona una carpeta de este equipo.");
}

}  // namespace
}  // namespace brenza
