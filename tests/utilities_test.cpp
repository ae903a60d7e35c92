// The storage tools: the walk behind largest files and empty folders, the organiser plan, and the
// inspection commands with their single slot, progress, cancel and history record.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "dispatch.h"
#include "history.h"
#include "platform/paths.h"
#include "program.h"
#include "scan/utilities/inspector.h"
#include "scan/utilities/organizer.h"
#include "scan/utilities/storage_walk.h"
#include "test_support.h"

namespace brenza::scan::utilities {
namespace {

using test::TempDir;
using test::write_file;

// Sets only the tool, the roots and whether to descend; every other option keeps its default.
// Descending is the default here.
InspectionOptions options_for(Kind kind, std::vector<fs::path> roots, bool recursive = true) {
  InspectionOptions o;
  o.kind = kind;
  o.roots = std::move(roots);
  o.recursive = recursive;
  return o;
}

// A fresh cell is never cancelled, and the progress it counts is thrown away.
InspectionReport walk(const InspectionOptions& options) {
  InspectionCell cell;
  return inspect_walk(options, cell);
}

std::vector<std::string> paths_of(const std::vector<EmptyFolder>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.path);
  return out;
}

class StorageWalkTest : public ::testing::Test {
 protected:
  // The walked root is "raiz" inside the resolved temporary folder, so siblings made in dir_ (an
  // empty folder, a file, a link) lie outside every walk of root_.
  StorageWalkTest() : root_(fs::canonical(dir_.path()) / "raiz") { fs::create_directories(root_); }
  std::string at(const std::string& relative) const { return (root_ / relative).string(); }
  TempDir dir_;
  fs::path root_;
};

TEST_F(StorageWalkTest, EmptyFoldersAndFoldersHoldingOnlyEmptyFolders) {
  fs::create_directories(root_ / "a");
  fs::create_directories(root_ / "b/c");
  fs::create_directories(root_ / "b/d");
  fs::create_directories(root_ / "oculto");
  write_file(root_ / "oculto/.x", "1");
  fs::create_directories(root_ / "con-enlace");
  test::make_user_link(root_ / "a", root_ / "con-enlace/enlace");
  // A FIFO is neither a file nor a folder, so the walk counts it as skipped.
  ASSERT_EQ(::mkfifo((root_ / "a-fifo").c_str(), 0600), 0);

  // The empty tool always descends, even when asked not to.
  InspectionCell cell;
  auto report = inspect_walk(options_for(Kind::empty, {root_}, false), cell);
  // "b" holds only empty folders, so it is listed with them. "oculto" holds a hidden file and
  // "con-enlace" holds a link, so neither is empty. Parents come before their children.
  EXPECT_EQ(paths_of(report.empty), (std::vector<std::string>{at("a"), at("b"), at("b/c"), at("b/d")}));
  EXPECT_EQ(report.matched, 4u);
  // empty[1] is "b"; its children count is its two empty subfolders.
  EXPECT_EQ(report.empty[1].children, 2u);
  EXPECT_EQ(report.empty[1].parent, root_.string());
  EXPECT_EQ(report.files, 1u) << "the hidden file counts as a file";
  EXPECT_EQ(report.skipped, 2u) << "the link and the FIFO";
  // Seven folders: the root, "a", "b", "b/c", "b/d", "oculto" and "con-enlace". The nine entries
  // read are five in the root, two in "b", the hidden file and the link.
  EXPECT_EQ(report.folders, 7u);
  EXPECT_EQ(report.roots, std::vector<std::string>{root_.string()});
  EXPECT_EQ(report.errors, 0u);
  // Every entry read counts once; the root itself does not.
  EXPECT_EQ(cell.progress.load(), 9u);

  // A root with nothing in it is listed itself, without a parent.
  fs::create_directories(dir_ / "vacia");
  // The root is the only folder in the walk and is empty, so it is listed; its parent is empty
  // text because it lies under no walked folder.
  auto alone = walk(options_for(Kind::empty, {dir_ / "vacia"}));
  ASSERT_EQ(alone.empty.size(), 1u);
  EXPECT_EQ(alone.empty[0].parent, "");
  EXPECT_EQ(alone.empty[0].children, 0u);
}

TEST_F(StorageWalkTest, TheLargestFilesWithTheirFilters) {
  fs::create_directories(root_ / "sub");
  for (int i = 1; i <= 600; ++i) write_file(root_ / "sub" / ("f" + std::to_string(i) + ".JPG"), std::string(i, 'x'));
  write_file(root_ / "Informe Anual.PDF", std::string(700, 'x'));
  write_file(root_ / ".oculto", std::string(900, 'x'));

  // The 900-byte hidden file would be the largest, but it is skipped. All 601 visible files match,
  // 180300 bytes for sizes 1 to 600 plus 700, yet only 500 rows are kept: the 700-byte PDF, then
  // sizes 600 down to 102.
  auto report = walk(options_for(Kind::large, {root_}));
  EXPECT_EQ(report.matched, 601u);
  EXPECT_EQ(report.matchedBytes, 600u * 601u / 2u + 700u);
  ASSERT_EQ(report.large.size(), 500u);
  EXPECT_EQ(report.large[0].bytes, 700u);
  // The extension is lowered from "PDF".
  EXPECT_EQ(report.large[0].extension, "pdf");
  EXPECT_EQ(report.large[0].category, "document");
  EXPECT_EQ(report.large[1].path, at("sub/f600.JPG"));
  EXPECT_EQ(report.large[1].parent, at("sub"));
  EXPECT_EQ(report.large[1].category, "image");
  EXPECT_EQ(report.large.back().bytes, 102u);
  EXPECT_EQ(report.skipped, 1u) << "the hidden file";

  auto bounded = options_for(Kind::large, {root_});
  bounded.minBytes = 590;
  // The lower bound includes the bound itself: sizes 590 to 600 give eleven files, and the PDF
  // makes twelve.
  EXPECT_EQ(walk(bounded).matched, 12u);

  // The name filter is trimmed and matches in any case; only whole occurrences of the text.
  auto named = options_for(Kind::large, {root_});
  // The spaces are trimmed and the case is ignored; "anuales" is not found in "Informe Anual" as a
  // whole, so it matches nothing.
  named.name = "  anUAL ";
  auto found = walk(named);
  ASSERT_EQ(found.large.size(), 1u);
  EXPECT_EQ(found.large[0].path, at("Informe Anual.PDF"));
  named.name = "anuales";
  EXPECT_EQ(walk(named).matched, 0u);

  // Without descending only the root's own files are seen.
  EXPECT_EQ(walk(options_for(Kind::large, {root_}, false)).files, 2u);
}

TEST_F(StorageWalkTest, RootsAreCheckedOrderedAndWalkedOnce) {
  fs::create_directories(root_ / "hija");
  write_file(root_ / "uno", "1");
  write_file(root_ / "hija/dos", "2");
  write_file(dir_ / "archivo", "x");
  test::make_user_link(root_, dir_ / "enlace");

  // The inner root is walked as part of the outer one when descending…
  auto nested = walk(options_for(Kind::large, {root_ / "hija", root_, root_}));
  EXPECT_EQ(nested.roots, std::vector<std::string>{root_.string()});
  EXPECT_EQ(nested.files, 2u);
  EXPECT_EQ(nested.errors, 0u);
  // …and on its own, one level each, when not.
  auto flat = walk(options_for(Kind::large, {root_ / "hija", root_}, false));
  EXPECT_EQ(flat.roots, (std::vector<std::string>{root_.string(), at("hija")}));
  EXPECT_EQ(flat.files, 2u);

  // Refused roots: a link, a file, a missing folder give notes; a protected place is only skipped.
  auto refused = walk(options_for(Kind::large, {dir_ / "enlace", dir_ / "archivo", dir_ / "falta", "/etc"}));
  EXPECT_TRUE(refused.roots.empty());
  EXPECT_EQ(refused.errors, 3u);
  EXPECT_EQ(refused.skipped, 1u);
  ASSERT_EQ(refused.notes.size(), 3u);
  EXPECT_EQ(refused.notes[0], (dir_ / "enlace").string() + " \u2014 enlace simbólico que otro usuario puede cambiar: " +
                                   (dir_ / "enlace").string());
  EXPECT_EQ(refused.notes[1], (dir_ / "archivo").string() + " \u2014 la ubicación no es un directorio");

  // Thirteen problems: every one counted, twelve noted.
  std::vector<fs::path> missing;
  // Thirteen missing roots: the errors count all thirteen, but the notes stop at twelve.
  for (int i = 0; i < 13; ++i) missing.push_back(dir_ / ("falta" + std::to_string(i)));
  auto many = walk(options_for(Kind::empty, missing));
  EXPECT_EQ(many.errors, 13u);
  EXPECT_EQ(many.notes.size(), 12u);
}

TEST_F(StorageWalkTest, AFolderThatCannotBeOpenedMakesItsParentNonEmpty) {
  fs::create_directories(root_ / "cerrada");
  // The folder loses all its permissions.
  fs::permissions(root_ / "cerrada", fs::perms::none);
  // Root opens every folder: the walk then runs in a child as an ordinary account.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0) {
      // The temporary folder is opened to others so that the other account can reach root_ at all.
      fs::permissions(dir_.path(), fs::perms(0755));
      // Exit code 10 tells the parent that the switch failed, so the parent skips the test instead
      // of failing it.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
    }
    auto report = walk(options_for(Kind::empty, {root_}));
    // The folder that cannot be opened is noted once. Neither it nor its parent is listed as
    // empty.
    const bool ok = report.empty.empty() && report.errors == 1 && report.notes.size() == 1 &&
                    report.notes[0].starts_with(at("cerrada") + " \u2014 ");
    // The result goes back as the exit code, because EXPECT failures in a forked child never reach
    // the parent's test run.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot change to an ordinary account here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the unopenable folder must be noted and its parent judged non-empty";
}

TEST_F(StorageWalkTest, ACancelKeepsWhatWasFoundAndJudgesNoOpenFolder) {
  fs::create_directories(root_ / "vacia");
  InspectionCell cell;
  // The cancel flag is set before the walk starts. The walk still enters its first root but reads
  // no entry there, so nothing is judged, the second root is never reached and the progress stays
  // at zero.
  cell.cancel = true;
  auto report = inspect_walk(options_for(Kind::empty, {root_, dir_.path()}), cell);
  EXPECT_TRUE(report.cancelled);
  EXPECT_TRUE(report.empty.empty());
  EXPECT_EQ(report.roots.size(), 1u) << "the walk stops within its first folder";
  EXPECT_EQ(cell.progress.load(), 0u);
}

// The page opens an empty folder, or a large file's folder, by sending its path back. A path that is not
// UTF-8 would come back with U+FFFD and name no folder: such rows are noted, never listed, and no match, so
// the counts never promise rows that no narrower location could show.
TEST_F(StorageWalkTest, RowsThePageCouldNotOpenAreNotedInsteadOfListed) {
  // The name carries a byte that is not UTF-8.
  const std::string bad = "fotos\xff";
  fs::create_directories(root_ / "vacias" / "bien");
  fs::create_directories(root_ / "vacias" / bad / "dentro");
  fs::create_directories(root_ / "grandes" / bad);
  write_file(root_ / "grandes" / bad / "a.jpg", std::string(10, 'x'));
  write_file(root_ / "grandes" / bad / "b.jpg", std::string(20, 'x'));
  write_file(root_ / "grandes" / "bien.txt", std::string(5, 'x'));
  // The file name is not UTF-8, but its folder's name is, so the file is still listed.
  write_file(root_ / "grandes" / "nombre\xfe.bin", std::string(7, 'x'));  // its folder opens well

  const std::string note_end = std::string(" \u2014 ") + "El nombre de la carpeta no es texto válido; no se puede abrir desde el programa.";
  auto empty = walk(options_for(Kind::empty, {root_ / "vacias"}));
  // "vacias" is still judged empty. The folder with the bad name and its "dentro" are withheld,
  // and each has its own note, so there are two errors; the first note is for "dentro".
  EXPECT_EQ(paths_of(empty.empty), (std::vector<std::string>{at("vacias"), at("vacias/bien")}));
  EXPECT_EQ(empty.matched, 2u) << "a withheld folder is no result the page could show";
  EXPECT_EQ(empty.errors, 2u);
  ASSERT_EQ(empty.notes.size(), 2u);
  EXPECT_EQ(empty.notes[0], platform::display_path(root_ / "vacias" / bad / "dentro") + note_end);

  auto large = walk(options_for(Kind::large, {root_ / "grandes"}));
  std::vector<std::string> listed;
  for (const auto& row : large.large) listed.push_back(row.path);
  // The two matches are sorted by size, 7 bytes then 5, which makes matchedBytes 12. The two
  // photos under the bad folder match the filter but count for nothing.
  EXPECT_EQ(listed, (std::vector<std::string>{platform::display_path(root_ / "grandes" / "nombre\xfe.bin"), at("grandes/bien.txt")}));
  EXPECT_EQ(large.matched, 2u) << "withheld files are no matches";
  EXPECT_EQ(large.matchedBytes, 12u);
  EXPECT_EQ(large.errors, 1u);
  ASSERT_EQ(large.notes.size(), 1u) << "one note for the folder, however many of its files match";
  EXPECT_EQ(large.notes[0], platform::display_path(root_ / "grandes" / bad) + note_end);
  // Every listed row's parent is a real folder, which is the folder the page would open.
  for (const auto& row : large.large) EXPECT_TRUE(fs::is_directory(row.parent)) << row.parent;
}

// A pseudo file system mounted inside a walked folder is never entered, and its folder counts as skipped.
TEST_F(StorageWalkTest, APseudoFileSystemMountedInsideIsSkipped) {
  fs::create_directories(root_ / "cola");
  fs::create_directories(root_ / "vacia");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child gets its own mount namespace, and mounts are made private so that the mqueue mount
    // on "cola" stays inside the child. Exit code 10 means mounting is not permitted here.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", (root_ / "cola").c_str(), "mqueue", 0, nullptr) != 0) {
      _exit(10);
    }
    auto report = walk(options_for(Kind::empty, {root_}));
    // "cola" is the one skipped folder and is not among the two folders counted (the root and
    // "vacia"). Because it is skipped, the root is not judged empty.
    const bool ok = report.skipped == 1 && report.folders == 2 && report.errors == 0 &&
                    paths_of(report.empty) == std::vector<std::string>{at("vacia")};
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "mounting is not permitted here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the mounted queue folder must be skipped, not walked or listed";
}

TEST(LargeHeap, KeepsTheSmallestOnTop) {
  std::vector<LargeFile> heap;
  // The two 1-byte files share a size, but their paths differ.
  for (std::uint64_t size : {5u, 1u, 9u, 1u, 7u}) large_heap_push(heap, {size, "/p" + std::to_string(size), "/", "", "other"});
  std::vector<std::uint64_t> popped;
  while (auto next = large_heap_pop(heap)) popped.push_back(next->bytes);
  // Popping gives the sizes in ascending order, so the top of the heap is always the smallest kept
  // file, the one to drop first when a bigger file arrives.
  EXPECT_EQ(popped, (std::vector<std::uint64_t>{1, 1, 5, 7, 9}));
  // With equal sizes the order depends on the path: "/a" against "/b" gives true.
  EXPECT_TRUE(large_heap_order({1, "/a", "/", "", ""}, {1, "/b", "/", "", ""}));
}

TEST(Organizer, SubfolderNames) {
  struct Case {
    const char* name;
    Rule rule;
    const char* folder;
  };
  // Extensions are lowered before they become a folder name. An extension of twenty letters is
  // kept, one of twenty-one letters is not, and a non-ASCII extension is not kept either: both of
  // those go to the catch-all folder.
  const Case cases[] = {
      {"foto.JPG", Rule::category, "Imágenes"},      {"foto.JPG", Rule::extension, "Tipo - jpg"},
      {"sin-extension", Rule::category, "Otros"},   {"sin-extension", Rule::extension, "Sin extensión u otros"},
      {"a.abcdefghijklmnopqrstu", Rule::extension, "Sin extensión u otros"},  // 21 letters
      {"a.abcdefghijklmnopqrst", Rule::extension, "Tipo - abcdefghijklmnopqrst"},
      {"a.tár", Rule::extension, "Sin extensión u otros"},
      {"clip.mkv", Rule::category, "Vídeos"},        {"x.zip", Rule::category, "Comprimidos"},
      {"x.mp3", Rule::category, "Audio"},           {"x.docx", Rule::category, "Documentos"},
  };
  for (const auto& c : cases) EXPECT_EQ(destination_subfolder(c.name, c.rule), c.folder) << c.name;
}

TEST(Organizer, NumberedNamesStayWithinTheNameLimit) {
  TempDir dir;
  const fs::path folder = dir / "Imágenes";
  fs::create_directories(folder);
  // Holds the names already handed out in this walk, as path keys; unique_destination_name adds to
  // it.
  std::set<std::string> taken;

  auto first = unique_destination_name("/x/foto.jpg", folder, taken);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->path, folder / "foto.jpg");
  EXPECT_FALSE(first->conflict);
  // The same name again in this walk, then a name already on disk.
  auto second = unique_destination_name("/y/foto.jpg", folder, taken);
  // The same name taken earlier in this walk gets " (2)" and is marked as a conflict.
  EXPECT_EQ(second->path, folder / "foto (2).jpg");
  EXPECT_TRUE(second->conflict);
  write_file(folder / "doc.txt", "");
  write_file(folder / "doc (2).txt", "");
  // "doc.txt" and "doc (2).txt" already exist on disk, so the numbering goes on to 3.
  EXPECT_EQ(unique_destination_name("/z/doc.txt", folder, taken)->path, folder / "doc (3).txt");

  // A long stem of two-byte letters is cut at a whole letter so that the name keeps within 245 bytes.
  std::string stem;
  // 120 two-byte letters make a 240-byte stem. With " (2).jpg" that comes to 248 bytes, over the
  // budget, so the stem is cut at a letter boundary; no more than 118 letters fit.
  for (int i = 0; i < 120; ++i) stem += "ñ";
  write_file(folder / (stem + ".jpg"), "");
  auto cut = unique_destination_name("/w/" + stem + ".jpg", folder, taken);
  ASSERT_TRUE(cut.ok());
  const std::string name = cut->path.filename().string();
  EXPECT_LE(name.size(), kNumberedNameBudget);
  EXPECT_TRUE(name.ends_with("ñ (2).jpg")) << name;

  // No room for the stem: "Archivo" and the number, without the extension.
  std::set<std::string> fresh{platform::path_key(folder / ("a." + std::string(10, 'e')))};
  auto bare = unique_destination_name("/v/a." + std::string(10, 'e'), folder, fresh);
  EXPECT_EQ(bare->path, folder / ("a (2)." + std::string(10, 'e')));
  std::set<std::string> taken_long{platform::path_key(folder / ("a." + std::string(240, 'e')))};
  // "a (2)." plus 240 letters is 246 bytes, one over the budget, so the extension is dropped and
  // "Archivo" replaces the stem.
  auto no_stem = unique_destination_name("/v/a." + std::string(240, 'e'), folder, taken_long);
  ASSERT_TRUE(no_stem.ok());
  EXPECT_EQ(no_stem->path, folder / "Archivo (2)");

  // A stem that is not valid UTF-8 is replaced, the extension kept.
  std::set<std::string> taken_bad{platform::path_key(folder / "\xff.png")};
  EXPECT_EQ(unique_destination_name("/v/\xff.png", folder, taken_bad)->path, folder / "Archivo (2).png");

  // "/" has no file name, so no destination can be formed.
  auto none = unique_destination_name("/", folder, taken);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().display(), kNoFileName);
}

TEST_F(StorageWalkTest, TheOrganiserProposesWithoutTouchingAnything) {
  fs::create_directories(root_ / "sub");
  write_file(root_ / "foto.jpg", "1");
  write_file(root_ / "sub/foto.jpg", "2");
  write_file(root_ / "nota.TXT", "3");
  write_file(root_ / "sin", "4");
  write_file(root_ / ".oculto.jpg", "5");
  fs::create_directories(root_ / "Organizado/Imágenes");
  write_file(root_ / "Organizado/Imágenes/ya.jpg", "6");
  fs::create_directories(root_ / "programa");
  write_file(root_ / "programa/a.exe", "");
  write_file(root_ / "programa/b.dll", "");
  write_file(root_ / "programa/c.jpg", "");

  // The hidden file, the file without an extension and every file in "programa" are skipped;
  // "programa" holds .exe and .dll files, and its .jpg is skipped with them. "ya.jpg", already
  // inside the destination folder, is not proposed.
  auto by_category = walk(options_for(Kind::organize, {root_}));
  std::vector<std::string> destinations;
  std::vector<bool> conflicts;
  for (const auto& p : by_category.proposals) {
    destinations.push_back(p.destination);
    conflicts.push_back(p.conflict);
  }
  // Sorted by destination; which of the two photos keeps its name follows the listing's order.
  EXPECT_EQ(destinations, (std::vector<std::string>{
                              at("Organizado/Documentos/nota.TXT"), at("Organizado/Imágenes/foto (2).jpg"),
                              at("Organizado/Imágenes/foto.jpg")}));
  EXPECT_EQ(conflicts, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(by_category.matched, 3u);
  // The hidden file, the file of unknown type (no extension) and the three files of the program folder.
  EXPECT_EQ(by_category.skipped, 5u);
  EXPECT_FALSE(fs::exists(root_ / "Organizado/Documentos")) << "nothing is created";

  // Without descending, only the root's two files are proposed. The folder name takes the lowered
  // extension, while the file keeps its own case.
  auto by_extension = options_for(Kind::organize, {root_}, false);
  by_extension.rule = Rule::extension;
  auto ext = walk(by_extension);
  destinations.clear();
  for (const auto& p : ext.proposals) destinations.push_back(p.destination);
  EXPECT_EQ(destinations, (std::vector<std::string>{at("Organizado/Tipo - jpg/foto.jpg"),
                                                    at("Organizado/Tipo - txt/nota.TXT")}));

  // A category folder that is a file: every file of that category gets a note, the others go on.
  fs::remove_all(root_ / "Organizado");
  fs::create_directories(root_ / "Organizado");
  // The two photos get a note each, giving errors 2, and the text file is still proposed.
  write_file(root_ / "Organizado/Imágenes", "");
  auto blocked = walk(options_for(Kind::organize, {root_}));
  EXPECT_EQ(blocked.errors, 2u);
  const std::string note = at("foto.jpg") + " \u2014 La carpeta de destino está ocupada o redirigida.";
  EXPECT_NE(std::find(blocked.notes.begin(), blocked.notes.end(), note), blocked.notes.end());
  EXPECT_EQ(blocked.proposals.size(), 1u);

  // "Organizado" itself a file: the root is not read at all.
  fs::remove_all(root_ / "Organizado");
  // With "Organizado" a file, the walk stops before reading the root: no folder is counted and a
  // single note names the destination.
  write_file(root_ / "Organizado", "");
  auto taken = walk(options_for(Kind::organize, {root_}));
  EXPECT_TRUE(taken.roots.empty());
  EXPECT_EQ(taken.folders, 0u);
  EXPECT_EQ(taken.notes, std::vector<std::string>{at("Organizado") + " \u2014 El destino está ocupado o redirigido."});
}

class InspectCommands : public ::testing::Test {
 protected:
  // The data folder is set to "datos" before registering, and "raiz/vacia" is made so that an
  // empty-folders inspection finds two rows: "raiz" and "vacia".
  InspectCommands() : context_(config::build_app_context({})), app_(context_, shell_) {
    context_.data_base = fs::canonical(dir_.path()) / "datos";
    register_states(app_);
    fs::create_directories(dir_ / "raiz/vacia");
  }
  Reply call(const std::string& name, Json args) {
    // Unlike the tree fixture, the call does not check dispatch_command's result, because some
    // calls here are expected to be rejected.
    return test::call_and_wait([&](CommandCall&& c) { dispatch_command(app_, std::move(c)); }, name, std::move(args));
  }
  Json inspect_args(std::uint64_t id, const std::string& kind, Json roots) {
    return Json{{"id", id}, {"options", {{"kind", kind}, {"roots", roots}, {"recursive", true}}}};
  }
  TempDir dir_;
  config::AppContext context_;
  test::RecordingShell shell_;
  App app_;
};

TEST_F(InspectCommands, OptionsOutsideTheToolsAreRefused) {
  const std::string root = (dir_ / "raiz").string();
  Json many = Json::array();
  for (int i = 0; i < 65; ++i) many.push_back(root);
  // "exact", "photos" and "audio" are refused here, as are no roots, 65 roots, a relative root and
  // two roots for the organiser; all share one text.
  const Json cases[] = {
      inspect_args(1, "exact", {root}), inspect_args(1, "photos", {root}), inspect_args(1, "audio", {root}),
      inspect_args(1, "large", Json::array()), inspect_args(1, "large", many),
      inspect_args(1, "empty", {"relativa"}), inspect_args(1, "organize", {root, root}),
  };
  for (const auto& args : cases) {
    Reply r = call("inspect", args);
    EXPECT_EQ(r.kind, Reply::Kind::Rejection) << args.dump();
    EXPECT_EQ(r.body, kBadInspectionPlace) << args.dump();
  }
  many.erase(many.begin());
  // With one root removed, 64 roots are accepted.
  EXPECT_TRUE(call("inspect", inspect_args(1, "large", many)).success()) << "64 roots are accepted";

  // A member given twice in the options never reaches the command: the body is refused with the text of
  // the options' reader. Given once, the same body runs.
  auto twice = parse_call_body(R"({"id":1,"options":{"kind":"large","roots":[")" + root +
                               R"("],"recursive":true,"kind":"empty"}})");
  ASSERT_TRUE(twice.fault.has_value());
  EXPECT_EQ(body_fault_text("inspect", *twice.fault), "invalid args `options` for command `inspect`: duplicate field `kind`");
  auto once = parse_call_body(R"({"id":1,"options":{"kind":"large","roots":[")" + root + R"("],"recursive":true}})");
  ASSERT_FALSE(once.fault.has_value());
  std::optional<Reply> got;
  // Dispatched directly with the arguments parsed from the body, to show that a body read once
  // runs like any other call.
  dispatch_command(app_, CommandCall{"inspect", once.args, "main", [&](Reply r) { got = std::move(r); }});
  while (!got) g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(got->success()) << got->body;
}

TEST_F(InspectCommands, OneInspectionAtATimeWithItsProgressCancelAndHistory) {
  Inspector& inspector = app_.state<Inspector>();
  auto running = std::make_shared<InspectionCell>();
  running->progress = 7;
  // A cell is claimed by hand under id 5, with progress 7, so the slot is taken while the commands
  // below run.
  ASSERT_TRUE(inspector.claim(5, running));
  const std::string root = (dir_ / "raiz").string();
  // The slot is taken, so a new inspection is refused even under the same id.
  Reply refused = call("inspect", inspect_args(5, "empty", {root}));
  EXPECT_EQ(refused.body, kInspectionRunning);
  EXPECT_EQ(call("inspection_progress", {{"id", 5}}).body, "7");
  EXPECT_EQ(call("inspection_progress", {{"id", 6}}).body, "null");
  // Cancelling a different id answers null and leaves the running cell's flag untouched.
  EXPECT_EQ(call("cancel_inspection", {{"id", 6}}).body, "null");
  EXPECT_FALSE(running->cancel.load());
  call("cancel_inspection", {{"id", 5}});
  EXPECT_TRUE(running->cancel.load());
  inspector.release();

  // "/etc" is only skipped, so the report lists "raiz" and "raiz/vacia"; the history still keeps
  // "/etc" among the roots.
  Reply done = call("inspect", inspect_args(9, "empty", {root, "/etc"}));
  ASSERT_TRUE(done.success()) << done.body;
  const Json report = Json::parse(done.body);
  EXPECT_EQ(report["empty"].size(), 2u);
  EXPECT_EQ(report["historyError"], false);
  EXPECT_EQ(call("inspection_progress", {{"id", 9}}).body, "null") << "the slot is free again";
  auto records = history::list_history(app_);
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 1u);
  const auto& record = records->at(0);
  EXPECT_EQ(record.kind, Kind::empty);
  EXPECT_EQ(record.outcome, history::HistoryOutcome::completed);
  EXPECT_EQ(record.roots, (std::vector<std::string>{root, "/etc"})) << "every root as the page gave it";
  EXPECT_EQ(record.results, 2u);
  EXPECT_FALSE(record.possibleOnly);
  EXPECT_EQ(record.potentialBytes, 0u);

  // A history that cannot be written still gives the whole report.
  fs::remove_all(dir_ / "datos");
  // With "datos" now a file, the history cannot be written. The report is still returned in full,
  // with historyError set to true.
  write_file(dir_ / "datos", "no es una carpeta");
  Reply unsaved = call("inspect", inspect_args(10, "empty", {root}));
  ASSERT_TRUE(unsaved.success());
  EXPECT_EQ(Json::parse(unsaved.body)["historyError"], true);
  EXPECT_EQ(Json::parse(unsaved.body)["empty"].size(), 2u);
}

}  // namespace
}  // namespace brenza::scan::utilities
