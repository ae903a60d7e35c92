// The data folder and the links on the way to it, as an ordinary user meets them (`ordinary_user.h`).
#include <gtest/gtest.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "actions_fixture.h"
#include "history.h"
#include "license.h"
#include "platform/held_folder.h"
#include "scan/file_actions.h"
#include "scan/file_operation.h"
#include "scan/quarantine/list.h"
#include "scan/quarantine/places.h"
#include "scan/quarantine/restore.h"
#include "ordinary_user.h"

namespace brenza::scan {
namespace {

// A POSIX ACL that lets `uid` read, write and enter the folder (its mask rwx); false where the file
// system keeps no ACL.
bool open_by_acl(const fs::path& folder, uid_t uid) {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  struct Acl {
    std::uint32_t version = 2;
    Entry entries[5];
  } acl{2, {{0x01, 7, 0xffffffff}, {0x02, 7, uid}, {0x04, 0, 0xffffffff}, {0x10, 7, 0xffffffff}, {0x20, 0, 0xffffffff}}};
  return ::setxattr(folder.c_str(), "system.posix_acl_access", &acl, sizeof acl, 0) == 0;
}

TEST(DataFolder, OnlyTheUsersAloneIsUsedAndARefusalSaysWhereAndHow) {
  if (::geteuid() == 0 && !fs::exists("/tmp")) GTEST_SKIP();
  // The folder of another user is made before the child leaves root.
  test::TempDir shared(test::fixed_fixture_base());
  fs::permissions(shared.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  const fs::path foreign = shared.path() / "ajena";
  fs::create_directory(foreign);
  fs::permissions(foreign, fs::perms::owner_all);
  const bool foreign_made = ::geteuid() == 0 && ::chown(foreign.c_str(), kOther, kOther) == 0;
  as_ordinary_user([&] {
    UserSession s;
    s.put("a/foto.jpg", "foto");
    s.put("b/foto.jpg", "foto");
    const std::uint64_t id = s.scan();
    const fs::path own = s.dir_.path() / "datos";
    struct Case {
      const char* what;
      int mode;  // -1: the other user's folder
      bool acl;
      std::string says;  // what the refusal says besides the folder; empty: accepted
    };
    const Case cases[] = {
        {"open to everyone", 0777, false, "chmod 700 '" + own.native() + "'"},
        {"open to everyone, sticky", 01777, false, "chmod 700 '" + own.native() + "'"},
        {"open to its group", 0770, false, "chmod 700 '" + own.native() + "'"},
        {"its group may write", 0775, false, "chmod 700 '" + own.native() + "'"},
        {"opened to another user by an ACL", 0700, true, "chmod 700 '" + own.native() + "'"},
        {"another user's", -1, false, "pertenece a otro usuario"},
        {"the user's alone", 0700, false, ""},
    };
    for (const auto& c : cases) {
      const fs::path data = c.mode < 0 ? foreign : own;
      if (c.mode < 0 && !foreign_made) continue;  // only root can hand a folder to another user
      s.context_.data_base = data;
      if (c.mode >= 0) {
        fs::remove_all(own);
        fs::create_directory(own);
        ASSERT_EQ(::chmod(own.c_str(), static_cast<mode_t>(c.mode)), 0);
        if (c.acl && !open_by_acl(own, kOther)) {
          std::printf("no ACL on this file system: %s passed over\n", c.what);
          continue;
        }
      }
      const auto args = s.action_args(id, "a/foto.jpg");
      const std::string accept = s.text("accept_terms");
      const Reply status = s.call("terms_status");
      const std::string quarantined = s.text("quarantine_file", args);
      const std::string listed = s.call("list_quarantine").body;
      const std::string history = s.text("analysis_history");
      history::HistoryRecord record;
      record.id = "0b3c7f86-2d5e-4a51-9a0e-6c3f2b1d4e5f";
      auto saved = history::save_history_record(s.app_, record);
      if (c.says.empty()) {
        EXPECT_EQ(accept, "null") << c.what;
        EXPECT_EQ(quarantined, "null") << c.what;
        EXPECT_TRUE(saved.ok()) << c.what;
        continue;
      }
      for (const std::string& refusal : {accept, status.body, quarantined, listed, history,
                                         saved ? std::string() : saved.error().display()}) {
        EXPECT_NE(refusal.find("La carpeta no es segura"), std::string::npos) << c.what << ": " << refusal;
        EXPECT_NE(refusal.find(data.native()), std::string::npos) << c.what << ": " << refusal;
        EXPECT_NE(refusal.find(c.says), std::string::npos) << c.what << ": " << refusal;
      }
      EXPECT_EQ(status.kind, Reply::Kind::Rejection) << c.what;
      // Nothing was written into it, and the photo stayed.
      if (c.mode >= 0) {
        EXPECT_TRUE(fs::is_empty(data)) << c.what;
      }
      EXPECT_EQ(test::read_file(s.at("a/foto.jpg")), "foto") << c.what;
    }
  });
}

// A folder above the data folder that the user cannot enter is named with what mends it, whoever owns it,
// never left as the system's bare "Permiso denegado"; mended as said, the terms are accepted.
TEST(DataFolder, AFolderAboveThatCannotBeEnteredIsNamedWithItsMend) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user and root's folders are needed";
  test::TempDir shared(test::fixed_fixture_base());
  fs::permissions(shared.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    std::string says;
  };
  const std::string own = (shared.path() / "cerrada").native();
  const Case cases[] = {
      {"cerrada", kUser, 0600,
       ": Permiso denegado (os error 13). Es una carpeta tuya: para abrirla, ejecuta: chmod u+rwx '" + own + "'"},
      {"del-sistema", 0, 0700,
       ", que es del sistema y no deja entrar a tu usuario. Pide a un administrador que te dé acceso o usa una "
       "carpeta tuya."},
      {"ajena", kOther, 0700,
       ", que pertenece a otro usuario y no te deja entrar. Usa una carpeta tuya, o pide a su propietario "
       "que te dé acceso."},
  };
  for (const auto& c : cases) {
    const fs::path folder = shared.path() / c.name;
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
  }
  as_ordinary_user([&] {
    UserSession s;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const fs::path folder = shared.path() / c.name;
      s.context_.data_base = folder / "programa" / "datos";
      const std::string accept = s.text("accept_terms");
      const Reply status = s.call("terms_status");
      const std::string history = s.text("analysis_history");
      EXPECT_EQ(status.kind, Reply::Kind::Rejection);
      EXPECT_TRUE(accept.starts_with("No se pudo guardar la aceptación: No se puede entrar en «" + folder.native() + "»"))
          << accept;
      for (const std::string& refusal : {accept, status.body, history}) {
        EXPECT_NE(refusal.find("No se puede entrar en «" + folder.native() + "»" + c.says), std::string::npos) << refusal;
      }
    }
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    s.context_.data_base = fs::path(own) / "programa" / "datos";
    EXPECT_EQ(s.text("accept_terms"), "null");
    EXPECT_EQ(s.call("terms_status").body, "true");
  });
}

using test::set_immutable;

// A record or the consent that the system will not let the program write (a folder marked immutable, which
// refuses even root) is refused naming the folder and the command that mends it, never with the system's
// bare "(os error 1)"; the file stays in place, and once mended as said, both are written.
TEST(DataFolder, AWriteTheSystemRefusesNamesTheFolderAndItsMend) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can mark a folder immutable";
  UserSession s;
  s.put("a/foto.jpg", "foto");
  s.put("b/foto.jpg", "foto");
  s.put("c/foto.jpg", "foto");
  const std::uint64_t id = s.scan();
  ASSERT_EQ(s.text("quarantine_file", s.action_args(id, "c/foto.jpg")), "null");
  fs::path records;
  for (const auto& e : fs::recursive_directory_iterator(*s.context_.data_base)) {
    if (e.is_directory() && e.path().filename() == "registros") records = e.path();
  }
  ASSERT_FALSE(records.empty());
  const fs::path data = records.parent_path().parent_path();
  struct Mutable {
    std::vector<fs::path> folders;
    ~Mutable() {
      for (const auto& f : folders) (void)set_immutable(f, false);
    }
  } guard{{records, data}};
  if (!set_immutable(records, true)) GTEST_SKIP() << "no immutable attribute on this file system";
  ASSERT_TRUE(set_immutable(data, true));
  const auto says = [](const fs::path& folder) {
    return "«" + folder.native() + "» está protegida contra cambios (atributo inmutable o de solo añadir): Operación "
           "no permitida (os error 1). Para quitárselo, un administrador puede ejecutar: chattr -i -a '" +
           folder.native() + "'";
  };
  EXPECT_EQ(s.text("quarantine_file", s.action_args(id, "a/foto.jpg")),
            "No se pudo crear el registro de cuarentena: " + says(records));
  EXPECT_EQ(test::read_file(s.at("a/foto.jpg")), "foto");
  EXPECT_EQ(s.text("accept_terms"), "No se pudo guardar la aceptación: " + says(data));
  // The restore writes the place it moves to into the record first.
  const Json held = Json::parse(s.text("list_quarantine"));
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(s.text("restore_quarantine", {{"id", held[0]["id"]}, {"alternate", false}}),
            "No se pudo preparar la restauración: " + says(records));
  ASSERT_TRUE(set_immutable(records, false));
  ASSERT_TRUE(set_immutable(data, false));
  EXPECT_EQ(s.text("quarantine_file", s.action_args(id, "a/foto.jpg")), "null");
  EXPECT_EQ(s.text("accept_terms"), "null");
}

// Two processes of the user quarantine files on one data folder while another user renames the lock away
// and back in a loop. In a data folder open to others the other user does move it, and every quarantine is
// refused; in one of the user's alone the other user cannot, and every quarantine is done. Either way each
// file is in its place or listed and restorable, and no file lies in the quarantine without its record.
TEST(DataFolder, AnotherUserMovingTheLockLeavesNoFileUnlisted) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user is needed to move the lock";
  constexpr int kFiles = 15;  // per process
  auto file_of = [](int process, int i) { return "p" + std::to_string(process) + "/" + std::to_string(i) + "/a.jpg"; };
  for (const mode_t mode : {mode_t{0777}, mode_t{0700}}) {
    SCOPED_TRACE(mode);
    test::TempDir shared(test::fixed_fixture_base());
    fs::permissions(shared.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    const fs::path data = shared.path() / "datos";
    fs::create_directory(data);
    ASSERT_EQ(::chown(data.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(data.c_str(), mode), 0);
    const fs::path lock = data / kOperationLockName;
    // Where the folder is open, a lock of the user's lies there from an earlier run, for the other user to move.
    if (mode != 0700) {
      test::write_file(lock, "terminada\n");
      ASSERT_EQ(::chown(lock.c_str(), kUser, kUser), 0);
      ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
    }
    // The other user's loop, until it is stopped.
    const Mover mover(lock, lock.native() + ".movido");
    as_ordinary_user([&] {
      UserSession s;
      s.context_.data_base = data;
      for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < kFiles; ++i) {
          s.put(file_of(p, i), "foto " + std::to_string(p) + " " + std::to_string(i));
          s.put(file_of(p, i).substr(0, file_of(p, i).size() - 5) + "b.jpg", "foto " + std::to_string(p) + " " + std::to_string(i));
        }
      }
      const std::uint64_t id = s.scan();
      // Each process quarantines its files, asking again while the other holds the lock; it ends with
      // the number it was refused.
      pid_t actors[2];
      for (int p = 0; p < 2; ++p) {
        actors[p] = ::fork();
        if (actors[p] != 0) continue;
        int refused = 0;
        for (int i = 0; i < kFiles; ++i) {
          // The job itself: this process has no pool of its own (its threads stayed with its parent).
          const Json args = s.action_args(id, file_of(p, i));
          FileActionRequest request;
          request.id = id;
          request.group = args["group"];
          request.file = args["file"];
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);  // a guard only
          for (;;) {
            auto done = file_action_job(s.app_, s.app_.state<Scanner>(), request);
            if (done) break;
            const std::string refusal = done.error().display();
            if (refusal == kOtherOperation && std::chrono::steady_clock::now() < give_up) {
              // The other process holds the lock for one action: asked again shortly.
              std::this_thread::sleep_for(std::chrono::microseconds(200));
              continue;
            }
            ++refused;
            if (mode != 0700) {
              EXPECT_NE(refusal.find("chmod 700 '" + data.native() + "'"), std::string::npos) << refusal;
            } else {
              ADD_FAILURE() << refusal;
            }
            break;
          }
        }
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 100 : refused);
      }
      int refused = 0;
      for (pid_t actor : actors) {
        int status = 0;
        ASSERT_EQ(::waitpid(actor, &status, 0), actor);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 2 * kFiles) << status;
        refused += WEXITSTATUS(status);
      }
      // A folder open to others is refused whole; the user's own loses no action to the other user.
      EXPECT_EQ(refused, mode == 0700 ? 0 : 2 * kFiles);
      // The user mends the folder; then every file is in its place or listed once, and restorable.
      ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
      const Json listed = Json::parse(s.call("list_quarantine").body);
      std::map<std::string, std::string> ids;
      for (const auto& item : listed) ids[item["original"].get<std::string>()] = item["id"].get<std::string>();
      EXPECT_EQ(ids.size(), listed.size());
      const fs::path central = data / ".TarvikBrenza-Cuarentena" / "archivos";
      const long held = fs::exists(central) ? std::distance(fs::directory_iterator(central), fs::directory_iterator()) : 0;
      EXPECT_EQ(held, static_cast<long>(listed.size())) << "a file in the quarantine without its record";
      for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < kFiles; ++i) {
          const fs::path path = s.at(file_of(p, i));
          const bool in_place = fs::exists(path);
          EXPECT_NE(in_place, ids.contains(path.native())) << path;
          if (!in_place && ids.contains(path.native())) {
            const std::string restored = s.text("restore_quarantine", {{"id", ids[path.native()]}, {"alternate", false}});
            EXPECT_NE(restored.find("\"status\":\"restored\""), std::string::npos) << path << ": " << restored;
          }
          EXPECT_EQ(test::read_file(path), "foto " + std::to_string(p) + " " + std::to_string(i)) << path;
        }
      }
    });
    // The other user moved the lock where the folder let them, and never where it is the user's alone.
    EXPECT_EQ(mover.stop(), mode != 0700);
    std::error_code ec;
    fs::remove_all(data, ec);
  }
}

// The folder the data folder lies in is one that someone else can change: another user renames the data
// folder away and back in a loop while the user quarantines, lists, saves history and gives consent. Every
// command refuses, naming that folder, and nothing of the user's reaches the other user's renamed folder.
// Where that folder is sticky (as /tmp), the other user cannot move the data folder and everything works.
TEST(DataFolder, AFolderAboveThatAnotherUserCanChangeIsRefusedAndReceivesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user is needed to move the data folder";
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    bool other_moves;  // whether the other user can move the data folder there
    std::string says;  // empty: accepted
  };
  const Case cases[] = {
      {"open to everyone", 0777, kUser, true, "chmod go-w"},
      {"its group may write", 0775, kUser, false, "chmod go-w"},
      {"another user's", 0755, kOther, true, "pertenece a otro usuario"},
      // The owner of a sticky folder may still rename whatever lies in it.
      {"another user's, sticky", 01777, kOther, true, "pertenece a otro usuario"},
      {"open to everyone, sticky", 01777, 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir shared(test::fixed_fixture_base());
    fs::permissions(shared.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    const fs::path above = shared.path() / "xdg";
    const fs::path data = above / "com.brenza.desktop";
    const fs::path away = above / "com.brenza.desktop.B";
    fs::create_directories(data);
    ASSERT_EQ(::chown(data.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
    ASSERT_EQ(::chown(above.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(above.c_str(), c.mode), 0);
    const Mover mover(data, away);
    as_ordinary_user([&] {
      UserSession s;
      s.context_.data_base = data;
      s.put("a/foto.jpg", "foto");
      s.put("b/foto.jpg", "foto");
      const Json args = s.action_args(s.scan(), "a/foto.jpg");
      history::HistoryRecord record;
      record.id = "0b3c7f86-2d5e-4a51-9a0e-6c3f2b1d4e5f";
      for (int round = 0; round < 20; ++round) {
        const std::string accept = s.text("accept_terms");
        const Reply status = s.call("terms_status");
        const std::string quarantined = s.text("quarantine_file", args);
        const std::string listed = s.call("list_quarantine").body;
        const std::string history = s.text("analysis_history");
        auto saved = history::save_history_record(s.app_, record);
        if (c.says.empty()) {
          EXPECT_EQ(accept, "null");
          EXPECT_EQ(status.body, "true");
          EXPECT_EQ(history.front(), '[') << history;
          EXPECT_TRUE(saved.ok()) << saved.error().display();
          if (round == 0) {
            EXPECT_EQ(quarantined, "null");
          }
          EXPECT_NE(listed.find("foto.jpg"), std::string::npos) << listed;
          continue;
        }
        for (const std::string& refusal : {accept, status.body, quarantined, listed, history,
                                           saved ? std::string() : saved.error().display()}) {
          EXPECT_NE(refusal.find("La carpeta no es segura"), std::string::npos) << refusal;
          EXPECT_NE(refusal.find("«" + above.native() + "»"), std::string::npos) << refusal;
          EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal;
        }
        EXPECT_EQ(test::read_file(s.at("a/foto.jpg")), "foto");
      }
    });
    EXPECT_EQ(mover.stop(), c.other_moves) << "whether the other user could move the data folder";
    // Nothing of the user's went where the other user could take it.
    EXPECT_FALSE(fs::exists(away));
    if (!c.says.empty()) {
      EXPECT_TRUE(fs::is_empty(data));
    }
  }
}

// What another user put inside the data folder while it was open to others stays untrusted once the user
// closes it (chmod 700, as the refusal advised): the other user's "historial" receives no record and its
// planted record is not listed, a consent record of theirs counts for nothing, and every refusal names the
// entry and says to remove it, which mends it. Consent already given is refused again once the data folder
// is opened while the program runs.
TEST(DataFolder, WhatAnotherUserPutInTheDataFolderIsNeverTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user is needed to plant the entries";
  test::TempDir shared(test::fixed_fixture_base());
  fs::permissions(shared.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  const fs::path data = shared.path() / "datos";
  fs::create_directory(data);
  ASSERT_EQ(::chown(data.c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
  const fs::path historial = data / "historial";
  const fs::path consent = data / std::string(license::kRecordName);
  const std::string planted = R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","kind":"exact","outcome":"completed",)"
                              R"("finishedAt":9,"elapsedMs":1,"roots":["/home/b/PLANTADO-POR-B"],"excluded":[],)"
                              R"("files":1,"results":0,"possibleOnly":false,"potentialBytes":0,"errors":0})";
  ASSERT_EQ(as_other_user([&] {
              if (::mkdir(historial.c_str(), 0777) != 0) return 1;
              test::write_file(historial / "00000000000000000009-0f8fad5b-d9cb-469f-a165-70867728950e.json", planted);
              test::write_file(consent, std::string(terms_text));
              return 0;
            }),
            0);
  as_ordinary_user([&] {
    ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
    UserSession s;
    s.context_.data_base = data;
    history::HistoryRecord record;
    record.id = "0b3c7f86-2d5e-4a51-9a0e-6c3f2b1d4e5f";
    record.roots = {"/home/usuario/Privado"};
    const std::string remove_it = std::string(platform::kRemakeFolder);
    auto saved = history::save_history_record(s.app_, record);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().display(), "La carpeta no es segura: «" + historial.native() +
                                           "» pertenece a otro usuario, y no puedes cambiar sus permisos." + remove_it);
    EXPECT_EQ(s.text("analysis_history"), "No se pudo leer el historial: " + saved.error().display());
    EXPECT_EQ(fs::directory_iterator(historial)->path().filename().native().substr(0, 20), "00000000000000000009");
    EXPECT_EQ(std::distance(fs::directory_iterator(historial), fs::directory_iterator()), 1);
    // The other user's consent record holds the very terms, and is not taken for the user's consent.
    const Reply status = s.call("terms_status");
    EXPECT_EQ(status.kind, Reply::Kind::Rejection);
    EXPECT_EQ(status.body, "No se pudo leer la aceptación: El archivo no es seguro: «" + consent.native() +
                               "» pertenece a otro usuario, y no puedes cambiar sus permisos." +
                               std::string(platform::kRemakeFile));
    // What the refusals say mends it: the other user's entries removed, the program makes its own.
    fs::rename(historial, data / "historial-de-otro");
    fs::remove(consent);
    EXPECT_EQ(s.call("terms_status").body, "false");
    EXPECT_EQ(s.text("accept_terms"), "null");
    EXPECT_EQ(s.call("terms_status").body, "true");
    ASSERT_TRUE(history::save_history_record(s.app_, record).ok());
    const std::string listed = s.text("analysis_history");
    EXPECT_NE(listed.find("/home/usuario/Privado"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("PLANTADO-POR-B"), std::string::npos) << listed;
    EXPECT_EQ(fs::status(historial).permissions(), fs::perms::owner_all);
    // Consent given in this run is refused again once the data folder is opened to others.
    ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
    const Reply reopened = s.call("terms_status");
    EXPECT_EQ(reopened.kind, Reply::Kind::Rejection);
    EXPECT_EQ(reopened.body, "No se pudo leer la aceptación: La carpeta no es segura: otros usuarios pueden escribir en «" +
                                 data.native() + "». Para protegerla, ejecuta: chmod 700 '" + data.native() + "'");
    ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
  });
  // As root, a "historial" that another user owns, even one only they may write, receives nothing of root's.
  ASSERT_EQ(::chown(data.c_str(), 0, 0), 0);
  fs::remove_all(historial);
  ASSERT_EQ(as_other_user([&] { return ::mkdir(historial.c_str(), 0700) == 0 ? 0 : 1; }), 1)
      << "the other user cannot make it in a folder of root's alone";
  fs::create_directory(historial);
  ASSERT_EQ(::chown(historial.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chmod(historial.c_str(), 0700), 0);
  UserSession root;
  root.context_.data_base = data;
  history::HistoryRecord record;
  record.id = "0b3c7f86-2d5e-4a51-9a0e-6c3f2b1d4e5f";
  auto saved = history::save_history_record(root.app_, record);
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().display().find("«" + historial.native() + "» pertenece a otro usuario"), std::string::npos)
      << saved.error().display();
  EXPECT_TRUE(fs::is_empty(historial));
}

// Each folder the program keeps in the data folder, found to be a link, a FIFO, a file or another user's
// folder: the refusal of the command that uses it names that folder and says what mends it.
TEST(DataFolder, EveryRefusalOfAnEntryInTheDataFolderNamesIt) {
  enum class Kind { link, fifo, file, foreign };
  const Kind kinds[] = {Kind::link, Kind::fifo, Kind::file, Kind::foreign};
  const char* kind_names[] = {"a link", "a FIFO", "a file", "another user's folder"};
  const std::string root_name(platform::kQuarantineFolderName);
  struct Place {
    std::string relative;  // below the data folder
    std::string command;   // what is asked
  };
  const Place places[] = {
      {"historial", "analysis_history"},      {"historial", "save"},
      {root_name, "list_quarantine"},         {root_name + "/registros", "list_quarantine"},
      {root_name + "/registros", "restore"},  {root_name + "/archivos", "restore"},
      {root_name + "/archivos", "quarantine"}, {"papelera-pendiente", "recycle"},
  };
  for (const auto& place : places) {
    for (std::size_t k = 0; k < 4; ++k) {
      const Kind kind = kinds[k];
      if (kind == Kind::foreign && ::geteuid() != 0) continue;  // only root can hand a folder to another user
      SCOPED_TRACE(place.relative + ", " + place.command + ": " + kind_names[k]);
      UserSession s;
      const fs::path data = s.dir_.path() / "datos";
      s.context_.data_base = data;
      s.put("a/foto.jpg", "foto");
      s.put("b/foto.jpg", "foto");
      s.put("c/otra.jpg", "otra");
      s.put("d/otra.jpg", "otra");
      const std::uint64_t id = s.scan();
      // One file in the quarantine first, for the restore.
      ASSERT_EQ(s.text("quarantine_file", s.action_args(id, "c/otra.jpg")), "null");
      const std::string quarantined_id = Json::parse(s.call("list_quarantine").body).at(0)["id"];
      const fs::path entry = data / place.relative;
      fs::remove_all(entry);
      fs::create_directories(entry.parent_path());
      switch (kind) {
        case Kind::link:
          fs::create_directories(s.dir_.path() / "otra-parte");
          fs::create_directory_symlink(s.dir_.path() / "otra-parte", entry);
          break;
        case Kind::fifo:
          ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
          break;
        case Kind::file:
          test::write_file(entry, "no es una carpeta");
          break;
        case Kind::foreign:
          fs::create_directory(entry);
          ASSERT_EQ(::chown(entry.c_str(), kOther, kOther), 0);
          break;
      }
      std::string refusal;
      if (place.command == "save") {
        auto saved = history::save_history_record(s.app_, history::HistoryRecord{});
        refusal = saved ? std::string("saved") : saved.error().display();
      } else if (place.command == "restore") {
        refusal = s.text("restore_quarantine", {{"id", quarantined_id}, {"alternate", false}});
      } else if (place.command == "quarantine") {
        refusal = s.text("quarantine_file", s.action_args(id, "a/foto.jpg"));
      } else if (place.command == "recycle") {
        refusal = s.text("recycle_file", s.action_args(id, "a/foto.jpg"));
      } else {
        refusal = s.text(place.command);
      }
      EXPECT_NE(refusal.find(entry.native()), std::string::npos) << refusal;
      EXPECT_NE(refusal.find(kind == Kind::foreign ? "pertenece a otro usuario" : "Elimínalo o cámbiale el nombre"),
                std::string::npos)
          << refusal;
      EXPECT_EQ(test::read_file(s.at("a/foto.jpg")), "foto");
      if (kind == Kind::link) {
        EXPECT_TRUE(fs::is_empty(s.dir_.path() / "otra-parte"));
      }
    }
  }
}

// A folder name that holds a quote gives a mend that a shell runs as the one chmod it says, whatever the
// name holds.
TEST(DataFolder, TheMendOfferedIsOneCommandWhateverTheFolderIsCalled) {
  test::TempDir dir;
  for (const std::string name : {"it's", "a'; touch PWNED; '", "$(touch PWNED)", "\"x\" y"}) {
    const fs::path data = dir.path() / name;
    fs::create_directory(data);
    ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
    auto held = platform::DataFolder::hold(data, false);
    ASSERT_FALSE(held.ok()) << name;
    const std::string text = held.error().display();
    const std::string marker = "ejecuta: ";
    ASSERT_NE(text.find(marker), std::string::npos) << text;
    const std::string command = text.substr(text.find(marker) + marker.size());
    const std::string script = "cd '" + dir.path().native() + "' && " + command;
    ASSERT_EQ(std::system(("sh -c " + platform::shell_quoted(script)).c_str()), 0) << command;
    EXPECT_EQ(fs::status(data).permissions(), fs::perms::owner_all) << command;
    EXPECT_FALSE(fs::exists(dir.path() / "PWNED")) << command;
    fs::remove_all(data);
  }
}

// Links of the user's own on the way to the data folder and to a folder the user analyses are followed;
// a link someone else could change is not, nor a link met inside a walk.
TEST(UserLinks, TheUsersOwnLinksLetTheUserInAndNoOneElsesDo) {
  // A link that another user owns, in a folder of the user's: made while the test is still root.
  test::TempDir shared(test::fixed_fixture_base());
  fs::permissions(shared.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  const fs::path user_folder = shared.path() / "usuario";
  fs::create_directories(user_folder / "real");
  fs::create_directory_symlink(user_folder / "real", user_folder / "ajeno");
  if (::geteuid() == 0) give_to(user_folder, kUser);
  const bool foreign_made = ::geteuid() == 0 && ::lchown((user_folder / "ajeno").c_str(), kOther, kOther) == 0;
  // The user's own link in a folder that another user owns, which only that user may write.
  const fs::path other_folder = shared.path() / "de-otro";
  fs::create_directories(other_folder);
  fs::permissions(other_folder, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  bool other_folder_made = false;
  if (::geteuid() == 0) {
    fs::create_directory_symlink(user_folder / "real", other_folder / "enlace");
    other_folder_made = ::lchown((other_folder / "enlace").c_str(), kUser, kUser) == 0 &&
                        ::chown(other_folder.c_str(), kOther, kOther) == 0;
  }
  as_ordinary_user([&] {
    UserSession s;
    const fs::path base = s.dir_.path();
    // ~/.local a link of the user's to a folder elsewhere (another disk), the data folder below it.
    fs::create_directories(base / "casa");
    fs::create_directories(base / "otro-disco" / "local" / "share");
    fs::create_directory_symlink(base / "otro-disco" / "local", base / "casa" / ".local");
    ::setenv("XDG_DATA_HOME", (base / "casa" / ".local" / "share").c_str(), 1);
    s.context_.data_base.reset();
    s.put("a/foto.jpg", "foto");
    s.put("b/foto.jpg", "foto");
    const std::uint64_t id = s.scan();
    EXPECT_EQ(s.text("accept_terms"), "null");
    EXPECT_EQ(s.call("terms_status").body, "true");
    EXPECT_EQ(s.text("quarantine_file", s.action_args(id, "a/foto.jpg")), "null");
    const Json listed = Json::parse(s.call("list_quarantine").body);
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_TRUE(fs::exists(base / "otro-disco" / "local" / "share" / s.context_.identifier /
                           std::string(license::kRecordName)));

    // ~/Música a link of the user's to a folder on another disk: its files are found, but a link inside
    // the walk is still passed over.
    fs::create_directories(base / "otro-disco" / "musica" / "dentro");
    test::write_file(base / "otro-disco" / "musica" / "uno.mp3", "cancion");
    test::write_file(base / "otro-disco" / "musica" / "dos.mp3", "cancion");
    fs::create_directories(base / "mas");
    test::write_file(base / "mas" / "tres.mp3", "cancion");
    fs::create_directory_symlink(base / "mas", base / "otro-disco" / "musica" / "dentro" / "enlace");
    fs::create_directory_symlink(base / "otro-disco" / "musica", base / "casa" / "Música");
    const Json found = s.analyse(base / "casa" / "Música");
    EXPECT_EQ(found["files"], 2) << found.dump();
    EXPECT_EQ(found["groups"], 1) << found.dump();
    EXPECT_EQ(found["errors"], 0) << found.dump();

    // Links another user could change are refused, naming the link.
    fs::create_directories(base / "abierta");
    fs::create_directories(base / "pegajosa");
    fs::permissions(base / "abierta", fs::perms::all);
    fs::permissions(base / "pegajosa", fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory_symlink(base / "mas", base / "abierta" / "enlace");
    fs::create_directories(base / "abierta" / "propia");
    fs::permissions(base / "abierta" / "propia", fs::perms::owner_all);
    fs::create_directory_symlink(base / "mas", base / "abierta" / "propia" / "enlace");
    fs::create_directory_symlink(base / "mas", base / "pegajosa" / "enlace");
    fs::create_directories(base / "de-grupo");
    fs::permissions(base / "de-grupo", fs::perms::owner_all | fs::perms::group_all);
    fs::create_directory_symlink(base / "mas", base / "de-grupo" / "enlace");
    struct Case {
      const char* what;
      fs::path path;
      std::string link;  // the link refused; empty: followed
    };
    std::vector<Case> cases = {
        {"in a folder others may write", base / "abierta" / "enlace", (base / "abierta" / "enlace").native()},
        {"below a folder others may write", base / "abierta" / "propia" / "enlace",
         (base / "abierta" / "propia" / "enlace").native()},
        {"in a folder its group may write", base / "de-grupo" / "enlace", (base / "de-grupo" / "enlace").native()},
        {"in a sticky folder", base / "pegajosa" / "enlace", ""},
        {"the user's own", base / "casa" / "Música", ""},
    };
    if (foreign_made) cases.push_back({"another user's", user_folder / "ajeno", (user_folder / "ajeno").native()});
    if (other_folder_made) {
      cases.push_back({"the user's own, in another user's folder", other_folder / "enlace", (other_folder / "enlace").native()});
    }
    for (const auto& c : cases) {
      auto checked = platform::check_no_reparse_ancestors(c.path);
      if (c.link.empty()) {
        EXPECT_TRUE(checked.ok()) << c.what << ": " << checked.error().display();
      } else {
        ASSERT_FALSE(checked.ok()) << c.what;
        EXPECT_EQ(checked.error().display(), std::string(platform::kLinkInPath) + ": " + c.link) << c.what;
        const Json refused = s.analyse(c.path);
        EXPECT_EQ(refused["files"], 0) << c.what << refused.dump();
      }
    }
  });
}

}  // namespace
}  // namespace brenza::scan
