// What the program trusts of its data folder: the files it keeps there, read only when they are the user's
// alone and within their cap, and the folders above it, on a disk that keeps no owners too. Run as an
// ordinary user with another user beside (`ordinary_user.h`).
#include <gtest/gtest.h>
#include <sys/mount.h>

#include "actions_fixture.h"
#include "disk_images.h"
#include "history.h"
#include "license.h"
#include "ordinary_user.h"
#include "platform/data_folder.h"
#include "platform/trash.h"
#include "scan/quarantine/list.h"
#include "scan/quarantine/places.h"
#include "scan/quarantine/record.h"
#include "scan/recycle/trash.h"

namespace brenza::scan {
namespace {

// The data folder lies on a disk that keeps no owners (exFAT), whose folders are all open to others or all
// another user's (even closed to the user), as the mount's options say: the folder above the data folder is
// refused with the mend that works there, a mount for the user alone (chmod changes nothing on such a disk),
// never a chmod.
// Mounted so, everything works.
TEST(DataFolder, AFolderAboveOnADiskThatKeepsNoOwnersIsToldHowToMountIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user and a disk image are needed";
  test::TempDir shared(test::fixed_fixture_base());
  fs::permissions(shared.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  if (auto why = test::disk_images_unavailable()) GTEST_SKIP() << *why;
  test::DiskImage disk(test::DiskKind::exfat, shared.path(), 16);
  const fs::path top = disk.mount_point();
  const fs::path data = top / "programa" / "datos";
  const std::string mend = ". Está en un disco NTFS o exFAT, que no guarda propietarios ni permisos: chmod no cambia nada "
                           "en él. Móntalo solo para tu usuario, con las opciones uid=" + std::to_string(kUser) +
                           ",umask=077.";
  struct Case {
    const char* what;
    std::string options;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {
      {"open to everyone", "umask=000",
       "La carpeta no es segura: otros usuarios pueden cambiar «" + top.native() + "», donde está la carpeta de datos" +
           mend},
      {"another user's", "uid=" + std::to_string(kOther) + ",gid=" + std::to_string(kOther) + ",umask=022",
       "La carpeta no es segura: «" + top.native() + "», donde está la carpeta de datos, pertenece a otro usuario" + mend},
      // Mounted for another user alone, the disk cannot even be entered: the same mend.
      {"another user's alone", "uid=" + std::to_string(kOther) + ",gid=" + std::to_string(kOther) + ",umask=077",
       "No se puede entrar en «" + top.native() + "», que pertenece a otro usuario" + mend},
      {"the user's alone, as the mend says", "uid=" + std::to_string(kUser) + ",gid=" + std::to_string(kUser) + ",umask=077",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(disk.mount(c.options)) << disk.why_not();
    struct stat before{};
    ASSERT_EQ(::stat(top.c_str(), &before), 0);
    if (!c.refusal.empty()) {
      // What a chmod would offer changes nothing on this disk, even done by root.
      (void)::chmod(top.c_str(), 0755);
      struct stat after{};
      ASSERT_EQ(::stat(top.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode, before.st_mode);
    }
    as_ordinary_user([&] {
      UserSession s;
      s.context_.data_base = data;
      history::HistoryRecord record;
      record.id = "0b3c7f86-2d5e-4a51-9a0e-6c3f2b1d4e5f";
      record.roots = {"/home/usuario/Fotos"};
      const std::string accept = s.text("accept_terms");
      const Reply status = s.call("terms_status");
      auto saved = history::save_history_record(s.app_, record);
      const std::string history = s.text("analysis_history");
      if (c.refusal.empty()) {
        EXPECT_EQ(accept, "null");
        EXPECT_EQ(status.body, "true");
        EXPECT_TRUE(saved.ok()) << saved.error().display();
        EXPECT_NE(history.find("/home/usuario/Fotos"), std::string::npos) << history;
        return;
      }
      EXPECT_EQ(status.kind, Reply::Kind::Rejection);
      for (const std::string& refusal : {accept, status.body, history, saved ? std::string() : saved.error().display()}) {
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        EXPECT_EQ(refusal.find("ejecuta"), std::string::npos) << refusal;
      }
    });
    EXPECT_EQ(fs::exists(data), c.refusal.empty());
    disk.unmount();
  }
}

// The files the program keeps in the data folder are read whole up to their cap, and one byte more is
// refused, in the data folder and in a folder of it.
TEST(DataFolder, AFileOfTheProgramsOwnIsReadWithinItsCap) {
  test::TempDir dir;
  const fs::path data = dir / "datos";
  fs::create_directories(data / "sub");
  fs::permissions(data, fs::perms::owner_all);
  fs::permissions(data / "sub", fs::perms::owner_all);
  for (const fs::path& folder : {data, data / "sub"}) {
    test::write_file(folder / "diez", "0123456789");
    test::write_file(folder / "vacio", "");
  }
  auto held = platform::DataFolder::hold(data, false);
  ASSERT_TRUE(held.ok()) << held.error().display();
  ASSERT_TRUE(*held);
  auto sub = (*held)->folder("sub", false);
  ASSERT_TRUE(sub.ok() && *sub);
  struct Case {
    const char* name;
    std::uint64_t cap;
    bool read;  // else refused as too large
  };
  const Case cases[] = {{"diez", 10, true}, {"diez", 11, true}, {"diez", 9, false}, {"diez", 0, false}, {"vacio", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " within " + std::to_string(c.cap));
    const auto reads = {(*held)->read_file(c.name, c.cap), platform::DataFolder::read_file_in(**sub, c.name, c.cap)};
    for (const auto& got : reads) {
      if (c.read) {
        ASSERT_TRUE(got.ok()) << got.error().display();
        ASSERT_TRUE(*got);
        EXPECT_EQ(**got, c.name == std::string("diez") ? "0123456789" : "");
      } else {
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().display(), platform::kFileTooLarge);
      }
    }
  }
}

// What someone put in the folders of the user's own that the program keeps in the data folder while they
// were open to others stays untrusted once the user closes them: files there that are another user's, or
// that others may write, whatever they hold. A history record is not listed; a quarantine record is
// neither restored (the refusal names it and says what mends it) nor taken by the clean-up of stale
// records; a trash note is not followed by the trash's clean-up, which removes it as no note of its own,
// and the description it names stays in the trash.
TEST(DataFolder, WhatOthersPutInTheUsersOwnFoldersIsNeverTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user is needed to plant the entries";
  struct Case {
    const char* what;
    bool foreign;  // planted by the other user, else by the user with a mode that lets others write
  };
  for (const Case& c : {Case{"another user's", true}, Case{"the user's, open to others", false}}) {
    SCOPED_TRACE(c.what);
    test::TempDir shared(test::fixed_fixture_base());
    fs::permissions(shared.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    const fs::path data = shared.path() / "datos";
    const fs::path tree = shared.path() / "arbol";
    const fs::path xdg = shared.path() / "xdg";
    for (const fs::path& folder : {data, tree, xdg}) {
      fs::create_directory(folder);
      ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
      ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    }
    const fs::path historial = data / history::kHistoryFolderName;
    const fs::path records = data / std::string(platform::kQuarantineFolderName) / quarantine::kRecordFolderName;
    const fs::path pending = data / recycle::kPendingFolderName;
    const fs::path description = xdg / "Trash" / "info" / "nota.txt.trashinfo";
    auto session = [&](UserSession& s) {
      s.context_.data_base = data;
      s.root_ = tree;
      ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    };
    // The user analyses, saves a record of history, quarantines a photo and sends a note to the trash.
    as_ordinary_user([&] {
      UserSession s;
      session(s);
      for (const char* name : {"a/foto.jpg", "b/foto.jpg"}) s.put(name, "foto");
      for (const char* name : {"c/nota.txt", "d/nota.txt"}) s.put(name, "nota");
      const std::uint64_t id = s.scan();
      history::HistoryRecord own;
      own.id = "0b3c7f86-2d5e-4a51-9a0e-6c3f2b1d4e5f";
      own.roots = {"/home/usuario/Propio"};
      ASSERT_TRUE(history::save_history_record(s.app_, own).ok());
      ASSERT_EQ(s.text("quarantine_file", s.action_args(id, "a/foto.jpg")), "null");
      ASSERT_EQ(s.text("recycle_file", s.action_args(id, "c/nota.txt")), "null");
    });
    // The record as it was, before the photo is restored; the trash's description of the note.
    ASSERT_EQ(std::distance(fs::directory_iterator(records), fs::directory_iterator()), 1);
    const fs::path record_path = fs::directory_iterator(records)->path();
    const std::string record = test::read_file(record_path);
    const std::string record_id = record_path.stem().native();
    const std::string info = test::read_file(description);
    ASSERT_FALSE(info.empty());
    // The photo is restored, and the note's file leaves the trash by another road: a record of that photo
    // would now be stale, and a note naming that description would remove it. The three folders are
    // opened to others, as by a careless chmod.
    as_ordinary_user([&] {
      UserSession s;
      session(s);
      const std::string restored = s.text("restore_quarantine", {{"id", record_id}, {"alternate", false}});
      EXPECT_NE(restored.find("\"status\":\"restored\""), std::string::npos) << restored;
      fs::remove(xdg / "Trash" / "files" / "nota.txt");
      for (const fs::path& folder : {data, records.parent_path()}) ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
      for (const fs::path& folder : {historial, records, pending}) ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    });
    ASSERT_FALSE(fs::exists(record_path));
    ASSERT_TRUE(fs::exists(description));
    // What is planted: a record of history, the quarantine record again, a trash note naming the description.
    const std::string planted_history =
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","kind":"exact","outcome":"completed",)"
        R"("finishedAt":9,"elapsedMs":1,"roots":["/home/b/PLANTADO-POR-B"],"excluded":[],)"
        R"("files":1,"results":0,"possibleOnly":false,"potentialBytes":0,"errors":0})";
    const fs::path planted_history_path = historial / "00000000000000000009-0f8fad5b-d9cb-469f-a165-70867728950e.json";
    const std::string note = platform::percent_encode_path((xdg / "Trash").native()) + "\n\n" +
                             platform::percent_encode_path("nota.txt") + "\n" + info;
    const fs::path note_path = pending / "3b241101-e2bb-4255-8caf-4136c566a962.txt";
    const auto plant = [&] {
      test::write_file(planted_history_path, planted_history);
      test::write_file(record_path, record);
      test::write_file(note_path, note);
      for (const fs::path& path : {planted_history_path, record_path, note_path}) {
        if (::chmod(path.c_str(), c.foreign ? 0644 : 0666) != 0) return 1;
      }
      return 0;
    };
    if (c.foreign) {
      ASSERT_EQ(as_other_user(plant), 0);
    }
    // The user closes the folders again, and meets what was planted.
    as_ordinary_user([&] {
      if (!c.foreign) {
        ASSERT_EQ(plant(), 0);
      }
      for (const fs::path& folder : {data, records.parent_path(), historial, records, pending}) {
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
      }
      UserSession s;
      session(s);
      const std::string listed = s.text("analysis_history");
      EXPECT_NE(listed.find("/home/usuario/Propio"), std::string::npos) << listed;
      EXPECT_EQ(listed.find("PLANTADO-POR-B"), std::string::npos) << listed;

      const std::string quoted = "'" + record_path.native() + "'";
      const std::string unsafe = c.foreign ? "«" + record_path.native() + "» pertenece a otro usuario, y no puedes "
                                                 "cambiar sus permisos." + std::string(platform::kRemakeFile)
                                           : "otros usuarios pueden escribir en «" + record_path.native() +
                                                 "». Para protegerlo, ejecuta: chmod 600 " + quoted;
      EXPECT_EQ(s.text("restore_quarantine", {{"id", record_id}, {"alternate", false}}),
                std::string(quarantine::kRecordReadFailed) + "El archivo no es seguro: " + unsafe);

      auto held = s.app_.data_folder(true);
      ASSERT_TRUE(held.ok() && *held);
      auto root = quarantine::quarantine_root(**held);
      ASSERT_TRUE(root.ok()) << root.error().display();
      EXPECT_TRUE(quarantine::remove_stale_records(*root).ok());
      EXPECT_TRUE(fs::exists(record_path));
      EXPECT_TRUE(recycle::finish_interrupted_trash_moves(**held).ok());
      EXPECT_EQ(test::read_file(description), info);
      EXPECT_TRUE(fs::is_empty(pending));
      EXPECT_EQ(test::read_file(tree / "a/foto.jpg"), "foto");
    });
  }
}

}  // namespace
}  // namespace brenza::scan
