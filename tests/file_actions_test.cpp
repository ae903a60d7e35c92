// The file actions through the commands, on a real scan of a small tree: quarantine, trash, list and
// restore, the counters of the results, refusals that change nothing, and files that change while an
// action runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "actions_fixture.h"
#include "platform/exclusive_move.h"
#include "platform/file_lock.h"
#include "platform/trash.h"
#include "scan/action_points.h"
#include "scan/file_operation.h"
#include "scan/recycle/checks.h"
#include "scan/recycle/trash.h"
#include "scan/quarantine/restore.h"
#include "saving_program.h"

namespace brenza::scan {
namespace {

using test::read_file;
using test::set_immutable;
using test::write_file;

class FileActions : public test::ActionsTest {
 protected:
  ~FileActions() override { testing::set_action_hook(nullptr); }

  Json list() {
    Reply reply = call("list_quarantine");
    EXPECT_EQ(reply.kind, Reply::Kind::JsonText) << reply.body;
    return Json::parse(reply.body);
  }
  std::size_t records() {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(quarantine_root() / "registros", ec); !ec && it != fs::directory_iterator(); ++it) {
      ++n;
    }
    return n;
  }
};

const std::string kPhoto(5000, 'f');

TEST_F(FileActions, AThreeCopyGroupIsEmptiedStepByStepAndRestored) {
  for (auto name : {"a/foto.jpg", "b/foto.jpg", "c/foto.jpg"}) put(name, kPhoto);
  const std::uint64_t id = scan();
  EXPECT_EQ(status()["groups"], 1);
  EXPECT_EQ(status()["duplicates"], 2);
  EXPECT_EQ(status()["recoverable"], 10000);

  Json first = action_args(id, "a/foto.jpg");
  EXPECT_EQ(text("quarantine_file", first), "null");
  EXPECT_FALSE(fs::exists(at("a/foto.jpg")));
  EXPECT_EQ(status()["groups"], 1);
  EXPECT_EQ(status()["duplicates"], 1);
  EXPECT_EQ(status()["recoverable"], 5000);
  EXPECT_EQ(text("quarantine_file", first), "El archivo ya no está disponible en este resultado.");

  Json rows = list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["original"], at("a/foto.jpg").string());
  EXPECT_EQ(rows[0]["size"], 5000);
  EXPECT_EQ(rows[0]["available"], true);
  const std::string stored = rows[0]["stored"];
  // Installed mode, the same mount as the data folder: the central file folder.
  EXPECT_EQ(fs::path(stored).parent_path(), quarantine_root() / "archivos");
  EXPECT_EQ(read_file(stored), kPhoto);
  EXPECT_EQ(fs::status(quarantine_root()).permissions() & fs::perms::all, fs::perms::owner_all);

  Json second = action_args(id, "b/foto.jpg");
  EXPECT_EQ(text("quarantine_file", second), "null");
  EXPECT_EQ(status()["groups"], 0);
  EXPECT_EQ(status()["duplicates"], 0);
  EXPECT_EQ(status()["recoverable"], 0);
  EXPECT_EQ(text("quarantine_file", second), "Este grupo ya no contiene una copia adicional.");
  ASSERT_EQ(list().size(), 2u);
  EXPECT_EQ(read_file(at("c/foto.jpg")), kPhoto);

  for (const auto& row : list()) {
    Json restored = Json::parse(text("restore_quarantine", {{"id", row["id"]}, {"alternate", false}}));
    EXPECT_EQ(restored, (Json{{"status", "restored"}, {"path", row["original"]}}));
    EXPECT_EQ(read_file(row["original"].get<std::string>()), kPhoto);
  }
  EXPECT_EQ(list(), Json::array());
  EXPECT_EQ(records(), 0u);
}

TEST(GroupRecoverableBytes, CountsSingleLinkedSurplusCopies) {
  auto group = [](std::vector<std::uint32_t> links, std::uint64_t bytes) {
    ResultGroup g;
    g.bytes = bytes;
    for (auto l : links) g.files.emplace_back().links = l;
    return g;
  };
  struct Case {
    const char* what;
    ResultGroup g;
    bool possible_only;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"three copies", group({1, 1, 1}, 10), false, 20},
      {"two of three with two links", group({2, 2, 1}, 10), false, 10},
      {"possible matches only", group({1, 1, 1}, 10), true, 0},
      {"one file left", group({1}, 10), false, 0},
      {"empty", group({}, 10), false, 0},
      {"beyond 64 bits", group({1, 1, 1}, UINT64_MAX / 2 + 1), false, UINT64_MAX},
  };
  for (auto c : cases) {
    EXPECT_EQ(group_recoverable_bytes(c.g, c.possible_only), c.expected) << c.what;
    EXPECT_EQ(c.g.recoverable, c.expected) << c.what;
  }
}

TEST_F(FileActions, AQuickScanFreesNothingItCouldClaim) {
  for (auto name : {"a/f.jpg", "b/f.jpg", "c/f.jpg"}) put(name, kPhoto);
  Json options{{"roots", {root_.string()}}, {"excluded", Json::array()}, {"recursive", true}, {"mode", "quick"},
               {"verifyBytes", false}, {"sampleKib", 16}, {"filters", {{"minCopies", 2}}}};
  const std::uint64_t id = std::stoull(call("start_scan", {{"options", options}}).body);
  while (!status()["finishedAt"].is_number()) std::this_thread::yield();
  EXPECT_EQ(text("quarantine_file", action_args(id, "a/f.jpg")), "null");
  EXPECT_EQ(status()["groups"], 1);
  EXPECT_EQ(status()["duplicates"], 1);
  EXPECT_EQ(status()["recoverable"], 0);
}

TEST_F(FileActions, RefusalsChangeNothing) {
  put("a/x.txt", kPhoto);
  put("b/x.txt", kPhoto);
  put("c/y.txt", "otro");
  put("d/y.txt", "otro");
  const std::uint64_t id = scan();
  auto [group, file] = locate(id, "a/x.txt");
  auto args = [&](std::uint64_t i, std::uint64_t g, std::uint64_t f) {
    return Json{{"id", i}, {"group", g}, {"file", f}, {"acknowledge", false}};
  };
  struct Case {
    const char* what;
    Json args;
    std::string message;
  };
  const Case cases[] = {
      {"another scan", args(id + 1, group, file), "Este análisis ya no está disponible."},
      {"no such group", args(id, 9, file), "Este grupo ya no contiene una copia adicional."},
      {"no such file", args(id, group, 9), "El archivo ya no está disponible en este resultado."},
      {"keep is the file", [&] { Json a = args(id, group, file); a["keep"] = file; return a; }(),
       "La copia elegida para conservar ya no está disponible o no es idéntica. El archivo sigue en su sitio."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text("quarantine_file", c.args), c.message) << c.what;
    EXPECT_EQ(text("recycle_file", c.args), c.message) << c.what;
  }
  EXPECT_EQ(text("quarantine_file", Json{{"id", id}}),
            "invalid args `group` for command `quarantine_file`: command quarantine_file missing required key group");
  // A folder hidden from review.
  EXPECT_EQ(text("change_review_folders", {{"id", id}, {"add", {at("a").string()}}, {"remove", Json::array()}}), "null");
  EXPECT_EQ(text("quarantine_file", args(id, group, file)),
            "Esta carpeta está excluida de la revisión. El archivo sigue en su sitio.");
  EXPECT_TRUE(fs::exists(at("a/x.txt")));
  EXPECT_EQ(status()["duplicates"], 2);
  EXPECT_EQ(list(), Json::array());
  EXPECT_EQ(text("restore_quarantine", {{"id", "no-es-un-uuid"}, {"alternate", false}}),
            "Identificador de cuarentena inválido.");
}

// The data folder's lock file is written only when it is proven the program's own. A second name of a
// user's file (as a tool that hard-links identical files leaves it), a link, a FIFO, a folder, another
// user's file, or one whose mode is not read and write for its owner alone is refused before any byte
// goes into it, and the file action changes nothing. The refusal names the lock file, says what it is
// and how the user mends it, in the same words for root (whom no mode stops) and for an ordinary user.
TEST_F(FileActions, TheLockFileIsWrittenOnlyWhenItIsTheProgramsOwn) {
  put("a/f.jpg", kPhoto);
  put("b/f.jpg", kPhoto);
  const std::uint64_t id = scan();
  const fs::path data = dir_.path() / "datos";
  const fs::path lock = data / kOperationLockName;
  const fs::path user_file = dir_.path() / "notas.txt";
  const std::string user_text = "texto del usuario\n";
  const std::string named = "No se pudo preparar la carpeta de datos: el archivo de bloqueo «" + lock.string() + "» ";
  const std::string mend = " Cierra todas las ventanas del programa y elimínalo: el programa creará uno nuevo.";
  const std::string not_own =
      named + "no es un archivo propio del programa (tiene otro nombre, otro propietario u otros permisos)." + mend;
  const bool root = ::geteuid() == 0;
  auto with_mode = [&](fs::perms mode) {
    return [&, mode] {
      write_file(lock, user_text);
      fs::permissions(lock, mode);
    };
  };
  using P = fs::perms;
  struct Case {
    const char* what;
    std::function<void()> make;
    fs::path holds_text;  // the file whose text must stay (none for a FIFO)
    std::string message;
    bool needs_root;
  };
  const Case cases[] = {
      {"a second name of a user's file", [&] { fs::create_hard_link(user_file, lock); }, user_file, not_own, false},
      {"a link to a user's file", [&] { test::make_user_link(user_file, lock); }, user_file,
       named + "es un enlace simbólico, no un archivo normal." + mend, false},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, {},
       named + "es un archivo especial (una tubería, un socket o un dispositivo), no un archivo normal." + mend, false},
      {"a folder", [&] {
         fs::create_directory(lock);
         write_file(lock / "dentro.txt", user_text);
       }, lock / "dentro.txt", named + "es una carpeta, no un archivo normal." + mend, false},
      {"another user's file", [&] {
         write_file(lock, user_text);
         fs::permissions(lock, P::owner_read | P::owner_write);
         ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
       }, lock, not_own, true},
      // Root could open these two anyway; anyone else could not even open them.
      {"a file its owner may not read or write", with_mode(P::none), lock, not_own, false},
      {"a file its owner may only read", with_mode(P::owner_read), lock, not_own, false},
      {"a file its group may write", with_mode(P::owner_read | P::owner_write | P::group_write), lock, not_own, false},
      {"a file others may write", with_mode(P::owner_read | P::owner_write | P::others_write), lock, not_own, false},
      // Whoever may open it may hold its lock.
      {"a file its group may read", with_mode(P::owner_read | P::owner_write | P::group_read), lock, not_own, false},
      {"a file others may read", with_mode(P::owner_read | P::owner_write | P::others_read), lock, not_own, false},
  };
  fs::create_directories(data);
  fs::permissions(data, P::owner_all);
  for (const auto& c : cases) {
    if (c.needs_root && !root) continue;  // only root can hand a file to another user
    // As the test's user through the commands, then (when that user is root) as an ordinary user would.
    for (const bool ordinary : {false, true}) {
      if (ordinary && !root) continue;
      const std::string what = std::string(c.what) + (ordinary ? " (as an ordinary user)" : "");
      fs::remove_all(lock);
      write_file(user_file, user_text);
      c.make();
      if (!ordinary) {
        for (const char* command : {"quarantine_file", "recycle_file"}) {
          EXPECT_EQ(text(command, action_args(id, "a/f.jpg")), c.message) << what << ", " << command;
        }
      } else {
        const auto [group, file] = locate(id, "a/f.jpg");
        for (const Destination destination : {Destination::quarantine, Destination::trash}) {
          FileActionRequest request;
          request.id = id;
          request.group = group;
          request.file = file;
          request.destination = destination;
          test::AsOrdinaryUser user;
          auto done = file_action_job(app_, app_.state<Scanner>(), request);
          ASSERT_FALSE(done.ok()) << what;
          EXPECT_EQ(done.error().display(), c.message) << what;
        }
      }
      EXPECT_EQ(read_file(at("a/f.jpg")), kPhoto) << what;
      if (c.holds_text.empty()) continue;
      fs::permissions(c.holds_text, P::owner_read);
      EXPECT_EQ(read_file(c.holds_text), user_text) << what;
    }
  }
  // Once the stray entry is gone the program makes its own lock: one name, the user's alone.
  fs::remove_all(lock);
  EXPECT_EQ(text("quarantine_file", action_args(id, "a/f.jpg")), "null");
  struct stat st{};
  ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_file(user_file), user_text);
}

// A failure of the system at the lock names the lock file and gives the system's error in Spanish: here
// the data folder refuses a new file to an ordinary user.
TEST_F(FileActions, ALockTheSystemCannotMakeIsNamedWithTheSystemsError) {
  put("a/f.jpg", kPhoto);
  put("b/f.jpg", kPhoto);
  const std::uint64_t id = scan();
  const fs::path data = dir_.path() / "datos";
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
  const auto [group, file] = locate(id, "a/f.jpg");
  FileActionRequest request;
  request.id = id;
  request.group = group;
  request.file = file;
  Result<void> done = Error::system(0);
  {
    test::AsOrdinaryUser user;
    done = file_action_job(app_, app_.state<Scanner>(), request);
  }
  fs::permissions(data, fs::perms::owner_all);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().display(), "No se pudo preparar la carpeta de datos: no se pudo abrir el archivo de bloqueo «" +
                                        (data / kOperationLockName).string() + "»: Permiso denegado (os error 13)");
  EXPECT_EQ(read_file(at("a/f.jpg")), kPhoto);
}

TEST_F(FileActions, KeepNamesTheSurvivingCopy) {
  for (auto name : {"a/f.jpg", "b/f.jpg", "c/f.jpg"}) put(name, kPhoto);
  const std::uint64_t id = scan();
  // The kept copy changed since the scan: no other copy is tried.
  put("c/f.jpg", std::string(5000, 'g'));
  EXPECT_EQ(text("quarantine_file", action_args(id, "a/f.jpg", false, "c/f.jpg")),
            "La copia elegida para conservar ya no está disponible o no es idéntica. El archivo sigue en su sitio.");
  // Without keep, the changed copy is passed over and the next identical one proves the file.
  EXPECT_EQ(text("quarantine_file", action_args(id, "a/f.jpg")), "null");
  EXPECT_FALSE(fs::exists(at("a/f.jpg")));
}

TEST_F(FileActions, ACopyInAFolderHiddenFromReviewStillProvesTheFile) {
  put("a/f.jpg", kPhoto);
  put("b/f.jpg", kPhoto);
  const std::uint64_t id = scan();
  EXPECT_EQ(text("change_review_folders", {{"id", id}, {"add", {at("b").string()}}, {"remove", Json::array()}}), "null");
  EXPECT_EQ(text("recycle_file", action_args(id, "a/f.jpg")), "null");
  EXPECT_EQ(read_file(at("b/f.jpg")), kPhoto);
}

TEST_F(FileActions, TheTrashHoldsTheFileAndItsDescription) {
  put("a/informe final.pdf", kPhoto);
  put("b/informe final.pdf", kPhoto);
  const std::uint64_t id = scan();
  EXPECT_EQ(text("recycle_file", action_args(id, "a/informe final.pdf")), "null");
  EXPECT_FALSE(fs::exists(at("a/informe final.pdf")));
  const fs::path trash = xdg_ / "Trash";
  EXPECT_EQ(read_file(trash / "files" / "informe final.pdf"), kPhoto);
  const std::string info = read_file(trash / "info" / "informe final.pdf.trashinfo");
  const std::string encoded = "Path=" + at("a").string() + "/informe%20final.pdf\n";
  EXPECT_EQ(info.substr(0, 13), "[Trash Info]\n");
  EXPECT_NE(info.find(encoded), std::string::npos) << info;
  EXPECT_TRUE(info.find("DeletionDate=") != std::string::npos && info.back() == '\n') << info;
  EXPECT_EQ(status()["duplicates"], 0);
  // A second file of that name gets another entry name; nothing in the pending notes remains.
  put("a/informe final.pdf", "otro");
  put("c/informe final.pdf", "otro");
  const std::uint64_t again = scan();
  EXPECT_EQ(text("recycle_file", action_args(again, "a/informe final.pdf")), "null");
  EXPECT_EQ(read_file(trash / "files" / "informe final.pdf.2"), "otro");
  EXPECT_TRUE(fs::exists(trash / "info" / "informe final.pdf.2.trashinfo"));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "datos" / "papelera-pendiente"));
}

// A trash folder that is a link, no folder, or not the user's alone is refused in words that name it, and
// nothing goes through it.
TEST_F(FileActions, ATrashFolderThatIsNotTheUsersOwnIsRefusedByName) {
  put("a/f.jpg", kPhoto);
  put("b/f.jpg", kPhoto);
  const std::uint64_t id = scan();
  const fs::path trash = xdg_ / "Trash";
  const fs::path elsewhere = dir_.path() / "otra";
  const std::string prefix = "El sistema no confirmó el envío a la Papelera: la carpeta de la Papelera «";
  auto a_link = [&](const fs::path& folder) {
    return prefix + folder.string() + "» es un enlace simbólico (la Papelera solo se usa a través de carpetas reales)";
  };
  auto unsafe = [&](const fs::path& folder) {
    return prefix + folder.string() + "» no es segura (pertenece a otro usuario u otros pueden escribir en ella)";
  };
  auto linked = [&](const fs::path& folder) {
    return [&, folder] {
      fs::remove_all(folder);
      test::make_user_link(elsewhere, folder);
    };
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string message;
    bool needs_root;
  };
  const Case cases[] = {
      {"the trash a link", linked(trash), a_link(trash), false},
      {"its files a link", linked(trash / "files"), a_link(trash / "files"), false},
      {"its descriptions a link", linked(trash / "info"), a_link(trash / "info"), false},
      {"its files a file", [&] {
         fs::remove_all(trash / "files");
         write_file(trash / "files", "x");
       }, prefix + (trash / "files").string() + "» no es una carpeta", false},
      {"the trash open to others", [&] { fs::permissions(trash, fs::perms::all); }, unsafe(trash), false},
      {"its descriptions open to its group", [&] {
         fs::permissions(trash / "info", fs::perms::owner_all | fs::perms::group_all);
       }, unsafe(trash / "info"), false},
      {"its files another user's", [&] { ASSERT_EQ(::chown((trash / "files").c_str(), 65534, 65534), 0); },
       unsafe(trash / "files"), true},
  };
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;  // only root can hand a folder to another user
    fs::remove_all(xdg_);
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    for (const char* part : {"files", "info"}) fs::create_directories(trash / part);
    for (const fs::path& folder : {trash, trash / "files", trash / "info"}) {
      fs::permissions(folder, fs::perms::owner_all);
    }
    c.make();
    EXPECT_EQ(text("recycle_file", action_args(id, "a/f.jpg")), c.message) << c.what;
    EXPECT_EQ(read_file(at("a/f.jpg")), kPhoto) << c.what;
    EXPECT_TRUE(fs::is_empty(elsewhere)) << c.what;
  }
}

// A trash folder the system does not let the user write in (mode 000, met as an ordinary user) is named
// with the system's reason, and the file stays.
TEST_F(FileActions, ATrashFolderTheSystemRefusesIsNamed) {
  put("a/f.jpg", kPhoto);
  put("b/f.jpg", kPhoto);
  const std::uint64_t id = scan();
  const fs::path trash = xdg_ / "Trash";
  const auto [group, file] = locate(id, "a/f.jpg");
  FileActionRequest request;
  request.id = id;
  request.group = group;
  request.file = file;
  request.destination = Destination::trash;
  for (const char* part : {"info", "files"}) {
    fs::remove_all(xdg_);
    for (const char* made : {"files", "info"}) fs::create_directories(trash / made);
    fs::permissions(trash / part, fs::perms::none);
    Result<void> done = Error::system(0);
    {
      test::AsOrdinaryUser user;
      done = file_action_job(app_, app_.state<Scanner>(), request);
    }
    fs::permissions(trash / part, fs::perms::owner_all);
    ASSERT_FALSE(done.ok()) << part;
    EXPECT_EQ(done.error().display(), "El sistema no confirmó el envío a la Papelera: no se pudo escribir en la carpeta "
                                      "de la Papelera «" + (trash / part).string() + "»: Permiso denegado (os error 13)")
        << part;
    EXPECT_EQ(read_file(at("a/f.jpg")), kPhoto) << part;
    EXPECT_TRUE(fs::is_empty(trash / "files")) << part;
    EXPECT_TRUE(fs::is_empty(trash / "info")) << part;
  }
}

TEST_F(FileActions, ASimilarPairKeepsTheChosenFileAndEveryPairOfTheRemovedOneEmpties) {
  put("p/a.jpg", "foto a");
  put("q/b.jpg", "foto b");
  put("p/c.jpg", "foto c");
  put("p/d.jpg", "foto d");
  fs::create_hard_link(at("p/d.jpg"), at("p/e.jpg"));
  auto pair = [&](const char* x, std::uint32_t xi, const char* y, std::uint32_t yi, std::uint8_t score) {
    ResultGroup g;
    g.similarity = score;
    g.files = {test::result_file_of(at(x), xi), test::result_file_of(at(y), yi)};
    return g;
  };
  const std::uint64_t id = publish({pair("p/a.jpg", 0, "q/b.jpg", 1, 90), pair("p/a.jpg", 0, "p/c.jpg", 2, 80),
                                    pair("q/b.jpg", 1, "p/c.jpg", 2, 70), pair("p/d.jpg", 3, "p/e.jpg", 4, 99)},
                                   4);
  auto args = [&](std::uint64_t group, std::uint64_t file, std::optional<std::uint64_t> keep) {
    Json a{{"id", id}, {"group", group}, {"file", file}, {"acknowledge", true}};
    if (keep) a["keep"] = *keep;
    return a;
  };
  EXPECT_EQ(text("recycle_file", args(0, 0, 1)), "Los archivos parecidos solo se pueden mover a cuarentena.");
  EXPECT_EQ(text("quarantine_file", args(0, 0, std::nullopt)), "Elige el archivo que deseas conservar.");
  EXPECT_EQ(text("quarantine_file", args(0, 0, 0)), "Elige el archivo que deseas conservar.");
  EXPECT_EQ(text("quarantine_file", args(3, 3, 4)), "No se pudieron comprobar dos archivos independientes.");
  text("change_review_folders", {{"id", id}, {"add", {at("q").string()}}, {"remove", Json::array()}});
  EXPECT_EQ(text("quarantine_file", args(0, 0, 1)), "El otro archivo está excluido de la revisión.");
  text("change_review_folders", {{"id", id}, {"add", Json::array()}, {"remove", {at("q").string()}}});
  EXPECT_EQ(read_file(at("p/a.jpg")), "foto a");

  EXPECT_EQ(text("quarantine_file", args(0, 0, 1)), "null");
  EXPECT_FALSE(fs::exists(at("p/a.jpg")));
  EXPECT_EQ(read_file(at("q/b.jpg")), "foto b");
  EXPECT_EQ(status()["groups"], 2);
  EXPECT_EQ(status()["duplicates"], 4);
  EXPECT_EQ(text("quarantine_file", args(1, 0, 2)), "Este grupo ya no contiene una copia adicional.");
  EXPECT_EQ(Json::parse(text("scan_results", {{"id", id}, {"offset", 0}, {"attention", false}}))["total"], 2);
}

// Runs a shell command and returns what it printed; the exit status in `status`.
std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  status = ::pclose(pipe);
  return out;
}

TEST_F(FileActions, TheDesktopTrashListsAndRestoresWhatWeTrashed) {
  if (::access("/usr/bin/gio", X_OK) != 0 || ::access("/usr/bin/dbus-run-session", X_OK) != 0 ||
      ::access("/usr/libexec/gvfsd-trash", X_OK) != 0) {
    GTEST_SKIP() << "GIO's trash (gvfs) is not installed";
  }
  put("a/año ñandú.jpg", kPhoto);
  put("b/año ñandú.jpg", kPhoto);
  put("a/informe final.jpg", "informe");
  put("b/informe final.jpg", "informe");
  const std::uint64_t id = scan();
  ASSERT_EQ(text("recycle_file", action_args(id, "a/año ñandú.jpg")), "null");
  ASSERT_EQ(text("recycle_file", action_args(id, "a/informe final.jpg")), "null");
  const std::string environment = "HOME='" + dir_.path().string() + "' XDG_DATA_HOME='" + xdg_.string() + "' ";
  int status = -1;
  const std::string listed = run(environment +
                                     "timeout 60 dbus-run-session -- gio list -a trash::orig-path trash:/// 2>/dev/null",
                                 status);
  EXPECT_EQ(status, 0);
  // gio prints bytes outside ASCII as \xNN.
  std::string shown;
  for (unsigned char c : at("a/año ñandú.jpg").string()) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    shown += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  EXPECT_NE(listed.find("trash::orig-path=" + shown + "\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("trash::orig-path=" + at("a/informe final.jpg").string() + "\n"), std::string::npos);
  // (GIO 2.74 restores names outside ASCII under an escaped name: its own fault, so an ASCII name here.)
  run(environment + "timeout 60 dbus-run-session -- gio trash --restore 'trash:///informe%20final.jpg' 2>&1", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(at("a/informe final.jpg")), "informe");
  EXPECT_FALSE(fs::exists(xdg_ / "Trash" / "info" / "informe final.jpg.trashinfo"));
}

TEST_F(FileActions, AChangeWhileTheActionRunsPutsTheFileBack) {
  struct Case {
    const char* what;
    std::string_view point;
    const char* changed;  // relative to the tree
    std::string command;
    std::string message;
  };
  const Case cases[] = {
      {"target written during the proof", kPointCompared, "a/f.jpg", "quarantine_file",
       "No se pudo validar el archivo: el archivo cambió desde la enumeración"},
      {"target written during the proof for the trash", kPointCompared, "a/f.jpg", "recycle_file",
       "No se pudo validar el archivo: el archivo cambió desde la enumeración"},
      {"copy written during the proof", kPointCompared, "b/f.jpg", "quarantine_file",
       "No queda otra copia idéntica y accesible. El archivo sigue en su sitio."},
      {"target written after the proof", kPointProved, "a/f.jpg", "quarantine_file",
       "No se pudo validar el archivo: el archivo cambió desde la enumeración"},
      {"copy written after the move", kPointMoved, "b/f.jpg", "quarantine_file",
       "No queda otra copia idéntica y accesible. El archivo sigue en su sitio."},
      {"target written after the move", kPointMoved, "a/f.jpg", "quarantine_file",
       "No se pudo validar el archivo: el archivo cambió desde la enumeración"},
      {"copy written in the trash step", kPointTrashed, "b/f.jpg", "recycle_file",
       "No queda otra copia idéntica y accesible. El archivo sigue en su sitio."},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_);
    put("a/f.jpg", kPhoto);
    put("b/f.jpg", kPhoto);
    const std::uint64_t id = scan();
    Json args = action_args(id, "a/f.jpg");
    std::string moved_to;
    testing::set_action_hook([&](std::string_view point) {
      if (point != c.point) return;
      // After the move the target lies in the central file folder.
      fs::path path = at(c.changed);
      if (!fs::exists(path)) path = fs::directory_iterator(quarantine_root() / "archivos")->path();
      moved_to = path;
      std::ofstream(path, std::ios::app) << "x";
    });
    EXPECT_EQ(text(c.command, args), c.message) << c.what;
    testing::set_action_hook(nullptr);
    EXPECT_TRUE(fs::exists(at("a/f.jpg"))) << c.what << " " << moved_to;
    EXPECT_EQ(records(), 0u) << c.what;
    EXPECT_EQ(status()["duplicates"], 1) << c.what;
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(xdg_ / "Trash" / "info") || fs::is_empty(xdg_ / "Trash" / "info")) << c.what;
  }
}

// Rewrites the file in place with `bytes` of its own size and puts its last-write time back, as a tool
// that keeps times does: size, times, identity and links are those of the analysis, and only the change
// time tells. A change within the clock's last tick keeps the change time; the times are put back again,
// a little later each time, until it moves.
void rewrite_keeping_times(const fs::path& path, const std::string& bytes) {
  struct stat before{};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_EQ(static_cast<std::uintmax_t>(before.st_size), bytes.size());
  write_file(path, bytes);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  struct stat after{};
  // A guard only: a clock tick is far shorter.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) break;
    ASSERT_TRUE(std::chrono::steady_clock::now() < give_up) << "the change time of " << path << " never moved";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Two members of a group rewritten alike after the analysis, their times put back: each still proves the
// other byte for byte, so only the change time the walk saw tells that neither holds the analysed bytes.
// Neither leaves by either action; an untouched member still leaves, proven by another untouched one.
TEST_F(FileActions, AFileRewrittenWithItsTimesPutBackStaysWhereItIs) {
  for (auto name : {"a/f.jpg", "b/f.jpg", "c/f.jpg", "d/f.jpg", "e/f.jpg"}) put(name, kPhoto);
  const std::uint64_t id = scan();
  const std::string rewritten(kPhoto.size(), 'g');
  rewrite_keeping_times(at("a/f.jpg"), rewritten);
  rewrite_keeping_times(at("b/f.jpg"), rewritten);
  for (auto name : {"a/f.jpg", "b/f.jpg"}) {
    for (auto command : {"quarantine_file", "recycle_file"}) {
      EXPECT_EQ(text(command, action_args(id, name)),
                "No se pudo validar el archivo: el archivo cambió desde la enumeración")
          << command << " " << name;
      EXPECT_TRUE(read_file(at(name)) == rewritten) << command << " " << name;
    }
  }
  EXPECT_EQ(records(), 0u);
  EXPECT_TRUE(!fs::exists(xdg_ / "Trash" / "files") || fs::is_empty(xdg_ / "Trash" / "files"));
  EXPECT_EQ(status()["duplicates"], 4);

  EXPECT_EQ(text("quarantine_file", action_args(id, "c/f.jpg")), "null");
  EXPECT_EQ(text("recycle_file", action_args(id, "d/f.jpg")), "null");
  EXPECT_FALSE(fs::exists(at("c/f.jpg")));
  EXPECT_FALSE(fs::exists(at("d/f.jpg")));
  EXPECT_EQ(read_file(at("e/f.jpg")), kPhoto);
  EXPECT_EQ(records(), 1u);
}

TEST_F(FileActions, APathThatIsNotUnicodeCannotBeRecorded) {
  put("a/\xff.jpg", kPhoto);
  put("b/\xff.jpg", kPhoto);
  const std::uint64_t id = scan();
  EXPECT_EQ(text("quarantine_file", action_args(id, "a/\xff.jpg")), "No se pudo registrar la ubicación original.");
  EXPECT_EQ(read_file(at("a/\xff.jpg")), kPhoto);
  EXPECT_EQ(records(), 0u);
}

TEST_F(FileActions, RestoreNamesAConflictAndFindsAnotherName) {
  put("a/informe.pdf", kPhoto);
  put("b/informe.pdf", kPhoto);
  const std::uint64_t id = scan();
  ASSERT_EQ(text("quarantine_file", action_args(id, "a/informe.pdf")), "null");
  const std::string uuid = list()[0]["id"];
  put("a/informe.pdf", "nuevo");
  put("a/informe (restaurado 1).pdf", "ocupado");
  Json conflict = Json::parse(text("restore_quarantine", {{"id", uuid}, {"alternate", false}}));
  EXPECT_EQ(conflict, (Json{{"status", "conflict"}, {"path", at("a/informe.pdf").string()}}));
  EXPECT_EQ(read_file(at("a/informe.pdf")), "nuevo");
  EXPECT_EQ(list().size(), 1u);
  // The id in upper case and braces finds the record stored under its lower-case name.
  std::string upper = "{" + uuid + "}";
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  Json other = Json::parse(text("restore_quarantine", {{"id", upper}, {"alternate", true}}));
  EXPECT_EQ(other, (Json{{"status", "restored"}, {"path", at("a/informe (restaurado 2).pdf").string()}}));
  EXPECT_EQ(read_file(at("a/informe (restaurado 2).pdf")), kPhoto);
  EXPECT_EQ(read_file(at("a/informe (restaurado 1).pdf")), "ocupado");
  EXPECT_EQ(list(), Json::array());
  EXPECT_EQ(text("restore_quarantine", {{"id", uuid}, {"alternate", false}}),
            "Este archivo ya se restauró o ya no está en cuarentena. Actualiza la lista de la cuarentena.");
}

// The hard-link road (a disk without the exclusive rename) taken on the system's disk: another program's
// save at the file's place after the link is never removed, and the restore answers that the name is taken.
class LinkRoadSaves : public test::SavingProgramTest {
 protected:
  LinkRoadSaves() { platform::testing::force_move_road(platform::MoveRoad::hard_link); }
  ~LinkRoadSaves() override { platform::testing::force_move_road(std::nullopt); }
};

TEST_F(LinkRoadSaves, AProgramSavingAtTheFilesPlaceAfterTheLinkKeepsItsFile) { expect_a_save_after_the_link_kept(); }

// Another program renames its save onto the file's place as a restore, the quarantine's undo or the trash's
// undo moves the file back there, at each step of each road (each forced on the system's disk): before the
// file is there, or once it is and the save takes its last name. The save stays; the program's file stays
// in the quarantine or the trash, whence it is restored; the answers say so.
class SavesOntoThePlace : public test::SavingProgramTest {
 protected:
  ~SavesOntoThePlace() override { platform::testing::force_move_road(std::nullopt); }
};

TEST_F(SavesOntoThePlace, KeepTheSaveAndTheFileOnEveryRoad) {
  struct Road {
    platform::MoveRoad road;
    std::vector<const char*> steps;
  };
  const Road roads[] = {{platform::MoveRoad::exclusive_rename, {"renamed"}},
                        {platform::MoveRoad::hard_link, {"linked", "unlinking", "unlinked"}},
                        {platform::MoveRoad::reservation, {"reserved", "renamed"}}};
  for (const auto& road : roads) {
    platform::testing::force_move_road(road.road);
    std::vector<Save> saves;
    for (const char* action : {"restore", "undo", "trash"}) {
      for (const char* step : road.steps) saves.push_back({action, step});
    }
    SCOPED_TRACE(static_cast<int>(road.road));
    expect_saves_onto_the_place_kept(saves, xdg_ / "Trash");
  }
}

// What a second window of the program meets when it restores an item the first one restored: the file
// is no longer in quarantine, said in those words, and nothing moves again.
// As above on the hard-link road, once the old name is gone, and the folder the file left cannot take its
// bytes again (made immutable as the save lands): the undo answers that the file could not be kept, never
// that it stayed in the quarantine or the Trash.
TEST_F(SavesOntoThePlace, AnUndoThatCannotKeepTheFileSaysSo) {
  platform::testing::force_move_road(platform::MoveRoad::hard_link);
  for (const bool to_trash : {false, true}) {
    const std::string folder = to_trash ? "papelera" : "cuarentena";
    const std::string bytes = folder + std::string(30'000, 'y');
    put(folder + "/a.jpg", bytes);
    put(folder + "/b.jpg", bytes);
    put(folder + "/.guardando", "ajeno");
    const fs::path place = at(folder + "/a.jpg");
    const std::uint64_t id = scan();
    fs::path left;  // the folder the file is moved back from
    bool armed = false, landed = false, immutable = false;
    testing::set_action_hook([&](std::string_view point) {
      if (point != (to_trash ? kPointTrashed : kPointMoved)) return;
      armed = true;
      fs::resize_file(at(folder + "/b.jpg"), bytes.size() + 1);
      const fs::path root = to_trash ? xdg_ / "Trash" : quarantine_root();
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file() && e.file_size() == bytes.size()) left = e.path().parent_path();
      }
    });
    platform::testing::set_move_step_hook([&](std::string_view step) {
      if (!armed || landed || step != "unlinked") return;
      landed = true;
      fs::rename(at(folder + "/.guardando"), place);
      immutable = set_immutable(left, true);
    });
    auto done = file_action_job(app_, app_.state<Scanner>(),
                                request(id, folder + "/a.jpg", to_trash ? Destination::trash : Destination::quarantine));
    testing::set_action_hook(nullptr);
    platform::testing::set_move_step_hook(nullptr);
    if (immutable) set_immutable(left, false);
    if (!immutable) GTEST_SKIP() << "this disk or user cannot make a folder immutable";
    ASSERT_TRUE(landed) << folder;
    ASSERT_FALSE(done.ok()) << folder;
    EXPECT_TRUE(done.error().display().starts_with(to_trash ? kLostFromTrash : kLostFromQuarantine))
        << folder << ": " << done.error().display();
    EXPECT_EQ(read_file(place), "ajeno") << folder;
    fs::resize_file(at(folder + "/b.jpg"), bytes.size());
  }
}

TEST_F(FileActions, ARestoreOfAnItemNoLongerInQuarantineSaysSo) {
  put("a/f.jpg", kPhoto);
  put("b/f.jpg", kPhoto);
  const std::uint64_t id = scan();
  ASSERT_EQ(text("quarantine_file", action_args(id, "a/f.jpg")), "null");
  const std::string item = list().at(0)["id"];
  const Json args{{"id", item}, {"alternate", false}};
  const std::string gone =
      "Este archivo ya se restauró o ya no está en cuarentena. Actualiza la lista de la cuarentena.";
  EXPECT_EQ(Json::parse(text("restore_quarantine", args))["status"], "restored");
  EXPECT_EQ(text("restore_quarantine", args), gone);
  EXPECT_EQ(read_file(at("a/f.jpg")), kPhoto);
  // The same once the record folder itself is gone.
  fs::remove_all(quarantine_root() / "registros");
  EXPECT_EQ(text("restore_quarantine", args), gone);
}

TEST_F(FileActions, AllAlternativeNamesTaken) {
  put("a/LEEME.txt", kPhoto);
  put("b/LEEME.txt", kPhoto);
  const std::uint64_t id = scan();
  ASSERT_EQ(text("quarantine_file", action_args(id, "a/LEEME.txt")), "null");
  const std::string uuid = list()[0]["id"];
  put("a/LEEME.txt", "x");
  for (int n = 1; n <= 999; ++n) test::write_file(at("a/LEEME (restaurado " + std::to_string(n) + ").txt"), "x");
  // A name seen taken is passed over without writing the record for it; the last one is tried through the
  // record, which names no place once the restore is refused.
  int rewrites = 0;
  testing::set_action_hook([&](std::string_view point) { rewrites += point == kPointRestoreRecordRewritten; });
  EXPECT_EQ(text("restore_quarantine", {{"id", uuid}, {"alternate", true}}),
            "No se encontró un nombre alternativo disponible.");
  testing::set_action_hook(nullptr);
  EXPECT_EQ(rewrites, 1);
  const std::string record = read_file(quarantine_root() / "registros" / (uuid + ".json"));
  EXPECT_NE(record.find("\"restoring_to\":null"), std::string::npos) << record;
  EXPECT_EQ(list().size(), 1u);
  EXPECT_EQ(list()[0]["available"], true);
}

TEST_F(FileActions, ARestoreWaitsForTheRunningScanAndAnotherOperation) {
  put("a/f.jpg", kPhoto);
  put("b/f.jpg", kPhoto);
  const std::uint64_t id = scan();
  ASSERT_EQ(text("quarantine_file", action_args(id, "a/f.jpg")), "null");
  const std::string uuid = list()[0]["id"];
  {
    auto held = app_.state<Scanner>().try_file_operation();
    ASSERT_TRUE(held.owns_lock());
    EXPECT_EQ(text("restore_quarantine", {{"id", uuid}, {"alternate", false}}), "Hay otra operación de archivos en curso.");
    EXPECT_EQ(text("quarantine_file", action_args(id, "b/f.jpg")), "Hay otra operación de archivos en curso.");
  }
  EXPECT_EQ(Json::parse(text("restore_quarantine", {{"id", uuid}, {"alternate", false}}))["status"], "restored");
}

// In a fresh process with a mount namespace of its own: a file on a second mount goes to the trash at the
// top of that mount, "<top>/.Trash/<uid>" when ".Trash" is a sticky folder, else "<top>/.Trash-<uid>".
int trash_on_second_mount_child() {
  test::OwnMounts mounts;
  if (!mounts.ok()) return 10;
  const fs::path base = mounts.base();
  fs::create_directories(base / "disco/Fotos");
  if (!mounts.mount("montado", "disco")) return 10;
  const fs::path top = base / "montado";
  ::setenv("XDG_DATA_HOME", (base / "xdg").c_str(), 1);
  config::AppContext context = config::build_app_context({});
  context.data_base = base / "datos";
  test::RecordingShell shell;
  App app(context, shell);
  const std::string uid = std::to_string(::geteuid());
  int step = 0;
  for (bool sticky : {false, true}) {
    step += 10;
    if (sticky) {
      fs::create_directory(top / ".Trash");
      fs::permissions(top / ".Trash", fs::perms::all | fs::perms::sticky_bit);
    }
    const fs::path file = top / "Fotos/mar y sol.jpg";
    test::write_file(file, "foto");
    const ResultFile record = test::result_file_of(file);
    auto probe = recycle::check_recycle_source(record, false);
    if (!probe) return step + 1;
    auto data = app.data_folder(true);
    if (!data || !*data) return step + 6;
    auto moved = recycle::move_to_trash(**data, record, false, *probe);
    if (!moved) return step + 2;
    moved->commit();
    const fs::path trash = sticky ? top / ".Trash" / uid : top / (".Trash-" + uid);
    if (test::read_file(trash / "files/mar y sol.jpg") != "foto") return step + 3;
    const std::string info = test::read_file(trash / "info/mar y sol.jpg.trashinfo");
    if (info.find("\nPath=Fotos/mar%20y%20sol.jpg\n") == std::string::npos) return step + 4;
    if ((fs::status(trash).permissions() & fs::perms::all) != fs::perms::owner_all) return step + 5;
  }
  return 0;
}

// In a fresh process with a mount namespace of its own: a file on a second mount whose top the user may
// not write (another user's), while the home trash lies on another mount. That disk has no trash the user
// may use, and the refusal says so, naming the disk; nothing is left behind.
int trash_top_not_writable_child() {
  test::OwnMounts mounts;
  if (!mounts.ok()) return 10;
  const fs::path base = mounts.base();
  fs::create_directories(base / "disco/Fotos");
  if (!mounts.mount("montado", "disco")) return 10;
  const fs::path top = base / "montado";
  if (::chown(top.c_str(), 65534, 65534) != 0 || ::chmod(top.c_str(), 0755) != 0) return 11;
  ::setenv("XDG_DATA_HOME", (base / "xdg").c_str(), 1);
  config::AppContext context = config::build_app_context({});
  context.data_base = base / "datos";
  test::RecordingShell shell;
  App app(context, shell);
  const fs::path file = top / "Fotos/mar y sol.jpg";
  test::write_file(file, "foto");
  const ResultFile record = test::result_file_of(file);
  // This thread meets the top's mode as an ordinary user does.
  test::AsOrdinaryUser user;
  auto probe = recycle::check_recycle_source(record, false);
  if (!probe) return 1;
  auto data = app.data_folder(true);
  if (!data || !*data) return 2;
  auto moved = recycle::move_to_trash(**data, record, false, *probe);
  if (moved) return 3;
  const std::string trash = (top / (".Trash-" + std::to_string(::geteuid()))).native();
  const std::string expected = std::string(recycle::kTrashNotConfirmed) + "el disco «" + top.native() +
                               "» no tiene una Papelera que puedas usar: no tienes permiso para crear su carpeta «" +
                               trash + "». Puedes enviar el archivo a la cuarentena.";
  if (moved.error().display() != expected) {
    std::fprintf(stderr, "%s\n", moved.error().display().c_str());
    return 4;
  }
  if (test::read_file(file) != "foto" || fs::exists(trash)) return 5;
  const fs::path pending = base / "datos" / recycle::kPendingFolderName;
  if (fs::exists(pending) && !fs::is_empty(pending)) return 6;
  return 0;
}

// In a fresh process with a mount namespace of its own: a copy on a RAM disk proves nothing, since a view
// that is no fixed local disk (a network share, a FUSE mirror of a local folder) may show the very file.
int copy_off_fixed_disk_child() {
  test::OwnMounts mounts;
  if (!mounts.ok() || !mounts.mount("ram", std::nullopt)) return 10;
  const fs::path base = mounts.base();
  fs::create_directories(base / "disco");
  test::write_file(base / "disco/a.jpg", "foto");
  test::write_file(base / "ram/a.jpg", "foto");
  ::setenv("XDG_DATA_HOME", (base / "xdg").c_str(), 1);
  config::AppContext context = config::build_app_context({});
  context.data_base = base / "datos";
  test::RecordingShell shell;
  App app(context, shell);
  register_states(app);
  Scanner& scanner = app.state<Scanner>();
  Options options;
  options.roots = {base / "disco"};
  options.recursive = true;
  options.sampleKib = 16;
  options.filters.minCopies = 2;
  auto id = start_scan_job(app, scanner, options);
  if (!id) return 1;
  while (!(*find_scan(scanner, *id))->finished()) std::this_thread::yield();
  auto state = *find_scan(scanner, *id);
  {
    std::lock_guard lock(state->results_lock);
    ResultGroup group;
    group.bytes = 4;
    group.files = {test::result_file_of(base / "disco/a.jpg", 0), test::result_file_of(base / "ram/a.jpg", 1)};
    state->result_groups = {group};
  }
  FileActionRequest request;
  request.id = *id;
  auto done = file_action_job(app, scanner, request);
  if (done || done.error().display() != kNoIdenticalCopy) return 2;
  return test::read_file(base / "disco/a.jpg") == "foto" ? 0 : 3;
}

TEST(CopyProof, ACopyOffAFixedDiskProvesNothing) {
  BRENZA_EXPECT_CHILD_WITH_OWN_MOUNTS(copy_off_fixed_disk_child);
}

TEST(TrashMounts, AFileOnAnotherMountGoesToThatMountsTrash) {
  BRENZA_EXPECT_CHILD_WITH_OWN_MOUNTS(trash_on_second_mount_child);
}

TEST(TrashMounts, ADiskWhoseTrashTheUserMayNotMakeIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user must own the top of the disk";
  BRENZA_EXPECT_CHILD_WITH_OWN_MOUNTS(trash_top_not_writable_child);
}

}  // namespace
}  // namespace brenza::scan
