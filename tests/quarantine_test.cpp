// The quarantine's places, records, list and restore on small trees: the record format, folder checks,
// records that lie, links and FIFOs in place of records or folders, alternative names, the central store
// against the folder quarantine.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "actions_fixture.h"
#include "scan/quarantine/list.h"
#include "scan/quarantine/move.h"
#include "scan/quarantine/places.h"
#include "scan/quarantine/record.h"
#include "scan/quarantine/restore.h"
#include "scan/recycle/checks.h"

namespace brenza::scan::quarantine {
namespace {

using test::FixedTempDir;
using test::read_file;
using test::result_file_of;
using test::write_file;

const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

QuarantineRecord sample() {
  QuarantineRecord r;
  r.id = kId;
  r.original = "/datos/Fotos/a.jpg";
  r.stored = "/datos/Fotos/.TarvikBrenza-Cuarentena/0f8fad5b-d9cb-469f-a165-70867728950e.bin";
  r.moved = 1'700'000'000'123;
  r.stamp.size = 42;
  r.stamp.modified = 5;
  r.stamp.modified_ticks = 116'444'736'000'050'000;
  r.identity = {7, 99};
  return r;
}

TEST(QuarantineRecordFile, IsWrittenCompactInItsOrder) {
  EXPECT_EQ(*serialize_quarantine_record(sample()),
            R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","original":"/datos/Fotos/a.jpg",)"
            R"("stored":"/datos/Fotos/.TarvikBrenza-Cuarentena/0f8fad5b-d9cb-469f-a165-70867728950e.bin",)"
            R"("moved":1700000000123,"stamp":{"size":42,"created":null,"modified":5,)"
            R"("modified_ticks":116444736000050000,"created_ticks":0},"identity":{"volume":7,"index":99},)"
            R"("restoring_to":null})");
  QuarantineRecord bad = sample();
  bad.original = "/datos/\xff";
  EXPECT_FALSE(serialize_quarantine_record(bad).has_value());
  EXPECT_EQ(parse_quarantine_record(*serialize_quarantine_record(sample())), sample());
  // A reservation noted before a rename over it is written only when there is one, and read back whole.
  QuarantineRecord reserved = sample();
  reserved.restoring_to = "/datos/Fotos/a (restaurado 1).jpg";
  reserved.reservation = RecordedReservation{*reserved.restoring_to, 2049, 1234567, -5};
  const std::string written = *serialize_quarantine_record(reserved);
  EXPECT_TRUE(written.ends_with(
      R"("reservation":{"place":"/datos/Fotos/a (restaurado 1).jpg","device":2049,"inode":1234567,"changed":-5}})"))
      << written;
  EXPECT_EQ(parse_quarantine_record(written), reserved);
}

TEST(QuarantineRecordFile, ReaderRules) {
  const std::string stamp = R"({"size":42,"modified":5,"modified_ticks":116444736000050000,"created_ticks":0})";
  const std::string identity = R"({"volume":7,"index":99})";
  auto object = [&](const std::string& id, const std::string& extra = "", const std::string& moved = "1700000000123",
                    const std::string& ident = "") {
    return R"({"id":")" + id + R"(","original":"/datos/Fotos/a.jpg","stored":")" + sample().stored +
           R"(","moved":)" + moved + R"(,"stamp":)" + stamp + R"(,"identity":)" +
           (ident.empty() ? identity : ident) + extra + "}";
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool readable;
  };
  const Case cases[] = {
      {"object without restoring_to", object(kId), true},
      {"32 digits, upper case", object("0F8FAD5BD9CB469FA16570867728950E"), true},
      {"braces", object(std::string("{") + kId + "}"), true},
      {"URN, prefix in capitals", object(std::string("URN:UUID:") + kId), true},
      {"unknown members with nested values", object(kId, R"(,"x":{"id":1,"id":2},"y":[1,[2]])"), true},
      {"whitespace after the value", object(kId) + " \n\t\r", true},
      {"array of 6",
       std::string(R"([")") + kId + R"(","/a","/b",1,[42,null,null,1,0],[7,99]])", true},
      {"array of 7", std::string(R"([")") + kId + R"(","/a","/b",1,[42,null,null,1,0],[7,99],"/c"])", true},
      {"array of 5", std::string(R"([")") + kId + R"(","/a","/b",1,[42,null,null,1,0]])", false},
      {"stamp array of 4", std::string(R"([")") + kId + R"(","/a","/b",1,[42,null,null,1],[7,99]])", false},
      {"repeated id", object(kId, std::string(R"(,"id":")") + kId + "\""), false},
      {"repeated size in the stamp",
       object(kId, "", "1", R"({"volume":7,"index":99,"volume":7})"), false},
      {"moved of -1", object(kId, "", "-1"), false},
      {"moved of 1.5", object(kId, "", "1.5"), false},
      {"moved of 1e3", object(kId, "", "1e3"), false},
      {"volume of 4294967296", object(kId, "", "1", R"({"volume":4294967296,"index":99})"), false},
      {"text after the value", object(kId) + "x", false},
      {"byte-order mark", "\xEF\xBB\xBF" + object(kId), false},
      {"an id that is no UUID", object("0f8fad5b-d9cb-469f-a165-70867728950"), false},
      {"cut short", object(kId).substr(0, 60), false},
      {"reservation", object(kId, R"(,"reservation":{"place":"/a","device":1,"inode":2,"changed":3})"), true},
      {"reservation of null", object(kId, R"(,"reservation":null)"), true},
      {"reservation without its inode", object(kId, R"(,"reservation":{"place":"/a","device":1,"changed":3})"),
       false},
      {"reservation of another type", object(kId, R"(,"reservation":"/a")"), false},
      {"repeated reservation",
       object(kId, R"(,"reservation":null,"reservation":null)"), false},
      {"original of another type", std::string(R"([")") + kId + R"(",1,"/b",1,[42,null,null,1,0],[7,99]])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_quarantine_record(c.bytes).has_value(), c.readable) << c.what;
  EXPECT_EQ(parse_quarantine_record(object("0F8FAD5BD9CB469FA16570867728950E"))->id, kId);
}

TEST(RestoreNames, StemSuffixAndExtensionStayWithinTheByteLimit) {
  struct Case {
    std::string name;
    std::uint32_t n;
    std::string expected;
  };
  const std::string ext230(229, 'e');   // extension part of 230 bytes with its dot
  const std::string ext236(235, 'e');   // 236 with its dot
  const std::string stem300(300, 's');
  const std::string four = "\xF0\x9F\x98\x80";  // one 4-byte character
  // A stem that reaches the budget (240 - 15 - 4 = 221 bytes) in the middle of a 4-byte character.
  const std::string crossing = std::string(219, 'a') + four + "zz";
  const Case cases[] = {
      {"informe.pdf", 1, "informe (restaurado 1).pdf"},
      {"informe.pdf", 2, "informe (restaurado 2).pdf"},
      {"LEEME", 1, "LEEME (restaurado 1)"},
      {"archivo.tar.gz", 1, "archivo.tar (restaurado 1).gz"},
      {".config", 10, ".config (restaurado 10)"},
      {"año ñandú.txt", 999, "año ñandú (restaurado 999).txt"},
      {stem300 + ".jpg", 1, std::string(240 - 15 - 4, 's') + " (restaurado 1).jpg"},
      {crossing + ".jpg", 1, std::string(219, 'a') + " (restaurado 1).jpg"},
      {"x." + ext230, 1, " (restaurado 1)." + ext230},
      {"x." + ext236, 1, "Archivo (restaurado 1)"},
  };
  for (const auto& c : cases) {
    const std::string got = restore_candidate_name(c.name, c.n);
    EXPECT_EQ(got, c.expected) << c.name.substr(0, 40);
    EXPECT_LE(got.size(), 250u);
  }
}

class QuarantinePlaces : public ::testing::Test {
 protected:
  fs::path put(const std::string& relative, const std::string& bytes) {
    return test::put_file(dir_.path(), relative, bytes);
  }
  QuarantineRoot root(bool portable = false) { return *quarantine_root_at(dir_.path() / "datos", portable); }
  // Quarantines one file of the tree as the file action does; the record's id.
  std::string quarantine(const fs::path& path, const QuarantineRoot& where) {
    const ResultFile record = result_file_of(path);
    auto probe = recycle::check_quarantine_source(record, true);
    EXPECT_TRUE(probe.ok()) << probe.error().display();
    auto moved = quarantine_move_at(where, record, *probe);
    EXPECT_TRUE(moved.ok()) << moved.error().display();
    auto items = list_quarantine_records(where);
    for (const auto& item : *items) {
      if (item.original == path.string()) return item.id;
    }
    ADD_FAILURE() << "not listed: " << path;
    return {};
  }
  FixedTempDir dir_;
};

TEST_F(QuarantinePlaces, FolderCheckMakesLevelsAndRefusesLinksFilesAndOthersFolders) {
  const fs::path base = dir_.path();
  auto three = check_quarantine_folder(base / "uno/dos/tres", false, FolderUse::quarantine);
  ASSERT_TRUE(three.ok()) << three.error().display();
  EXPECT_EQ(three->path, base / "uno/dos/tres");
  EXPECT_EQ(fs::status(base / "uno").permissions() & fs::perms::all, fs::perms::owner_all);

  put("archivo", "x");
  fs::create_directories(base / "real");
  test::make_user_link(base / "real", base / "enlace");
  fs::create_directories(base / "abierta");
  fs::permissions(base / "abierta", fs::perms::all);
  struct Case {
    const char* what;
    fs::path path;
    bool relaxed;
    FolderUse use;
    std::string message;
    std::size_t own_levels = 0;  // the path's last levels that are the program's own
  };
  const Case cases[] = {
      {"below a file", base / "archivo/sub", true, FolderUse::quarantine,
       "Carpeta no disponible: la ubicación no es un directorio: " + (base / "archivo").native() + "."},
      {"a file at the quarantine folder", base / "archivo", true, FolderUse::quarantine,
       "Carpeta no disponible: la ubicación no es un directorio: " + (base / "archivo").native() + "." +
           std::string(platform::kRemakeFolder)},
      {"a file at the quarantine folder's parent, one of the program's own levels", base / "archivo/sub", true,
       FolderUse::quarantine,
       "Carpeta no disponible: la ubicación no es un directorio: " + (base / "archivo").native() + "." +
           std::string(platform::kRemakeFolder),
       2},
      {"a file where a restore remakes the user's folder", base / "archivo/sub", false, FolderUse::original,
       "Carpeta no disponible: la ubicación no es un directorio: " + (base / "archivo").native() + "."},
      {"through a link", base / "enlace/sub", true, FolderUse::quarantine,
       "Carpeta no disponible: enlace simbólico que otro usuario puede cambiar: " + (base / "enlace").native()},
      {"the link itself", base / "enlace", true, FolderUse::quarantine,
       "Carpeta no disponible: enlace simbólico donde el programa guarda sus carpetas: " + (base / "enlace").native()},
      {"writable by others", base / "abierta", true, FolderUse::quarantine,
       "La carpeta no es segura: otros usuarios pueden escribir en «" + (base / "abierta").native() +
           "». Para protegerla, ejecuta: chmod 700 '" + (base / "abierta").native() + "'"},
      {"a user's folder may be open", base / "abierta", false, FolderUse::original, ""},
  };
  for (const auto& c : cases) {
    auto got = check_quarantine_folder(c.path, c.relaxed, c.use, c.own_levels);
    if (c.message.empty()) {
      EXPECT_TRUE(got.ok()) << c.what;
    } else {
      ASSERT_FALSE(got.ok()) << c.what;
      EXPECT_EQ(got.error().display(), c.message) << c.what;
    }
  }
  EXPECT_FALSE(fs::exists(base / "real/sub"));
}

TEST_F(QuarantinePlaces, PortableModeUsesTheFileFolderQuarantine) {
  const fs::path path = put("Fotos/a.jpg", "foto");
  put("Fotos/b.jpg", "foto2");
  const QuarantineRoot portable = root(true);
  const std::string id = quarantine(path, portable);
  const fs::path folder = dir_.path() / "Fotos/.TarvikBrenza-Cuarentena";
  EXPECT_EQ(read_file(folder / (id + ".bin")), "foto");
  EXPECT_TRUE(fs::exists(portable.path / "registros" / (id + ".json")));
  // A second file of the folder finds the folder quarantine made.
  quarantine(dir_.path() / "Fotos/b.jpg", portable);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

  // A folder quarantine that someone else could write in is refused before anything is written.
  const fs::path other = put("Otra/c.jpg", "c");
  fs::create_directories(dir_.path() / "Otra/.TarvikBrenza-Cuarentena");
  fs::permissions(dir_.path() / "Otra/.TarvikBrenza-Cuarentena", fs::perms::all);
  const ResultFile record = result_file_of(other);
  auto probe = recycle::check_quarantine_source(record, true);
  ASSERT_TRUE(probe.ok());
  auto moved = quarantine_move_at(portable, record, *probe);
  ASSERT_FALSE(moved.ok());
  const std::string open_folder = (dir_.path() / "Otra/.TarvikBrenza-Cuarentena").native();
  EXPECT_EQ(moved.error().display(), "Carpeta de cuarentena: La carpeta no es segura: otros usuarios pueden escribir en «" +
                                         open_folder + "». Para protegerla, ejecuta: chmod 700 '" + open_folder + "'");
  EXPECT_EQ(read_file(other), "c");
  EXPECT_EQ(list_quarantine_records(portable)->size(), 2u);

  // A file where the folder quarantine goes: the refusal names it and says what mends it.
  const fs::path third = put("Tercera/d.jpg", "d");
  const fs::path in_the_way = put("Tercera/.TarvikBrenza-Cuarentena", "no es una carpeta");
  const ResultFile third_record = result_file_of(third);
  auto third_probe = recycle::check_quarantine_source(third_record, true);
  ASSERT_TRUE(third_probe.ok());
  auto refused = quarantine_move_at(portable, third_record, *third_probe);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "Carpeta de cuarentena: Carpeta no disponible: la ubicación no es un directorio: " +
                                           in_the_way.native() + "." + std::string(platform::kRemakeFolder));
  EXPECT_EQ(read_file(third), "d");
  EXPECT_EQ(read_file(in_the_way), "no es una carpeta");
  EXPECT_EQ(list_quarantine_records(portable)->size(), 2u);

  // Restored from the folder quarantine.
  auto restored = restore_from_quarantine(portable, id, false);
  ASSERT_TRUE(restored.ok()) << restored.error().display();
  EXPECT_EQ(read_file(path), "foto");
}

TEST_F(QuarantinePlaces, RecordsThatLieOrAreNoRecordsAreRefusedAndLeftOut) {
  const QuarantineRoot central = root();
  const fs::path path = put("Fotos/a.jpg", "foto");
  const std::string id = quarantine(path, central);
  const fs::path records = central.path / "registros";
  const fs::path record_path = records / (id + ".json");
  const std::string good = read_file(record_path);
  const std::string other_id = "11111111-2222-4333-8444-555555555555";

  auto restore_text = [&](const std::string& which) {
    auto got = restore_from_quarantine(central, which, false);
    return got.ok() ? std::string("ok") : got.error().display();
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string message;
  };
  const Case cases[] = {
      {"cut short", [&] { write_file(record_path, good.substr(0, 50)); }, "El registro de cuarentena está incompleto."},
      {"oversized", [&] { write_file(record_path, good + std::string(262'145 - good.size(), ' ')); },
       "No se pudo leer el registro de cuarentena: El archivo supera el tamaño permitido."},
      {"a link to a record",
       [&] {
         write_file(dir_.path() / "copia.json", good);
         fs::remove(record_path);
         test::make_user_link(dir_.path() / "copia.json", record_path);
       },
       "No se pudo leer el registro de cuarentena: «" + record_path.native() + "» no es un archivo normal." +
           std::string(platform::kRemakeFile)},
      {"a FIFO", [&] { fs::remove(record_path); ::mkfifo(record_path.c_str(), 0600); },
       "No se pudo leer el registro de cuarentena: «" + record_path.native() + "» no es un archivo normal." +
           std::string(platform::kRemakeFile)},
      {"names another place",
       [&] {
         QuarantineRecord r = *parse_quarantine_record(good);
         r.stored = (dir_.path() / "Fotos" / (id + ".bin")).native();
         write_file(record_path, *serialize_quarantine_record(r));
       },
       "El registro de cuarentena no coincide con la ubicación guardada."},
      {"another id inside",
       [&] {
         QuarantineRecord r = *parse_quarantine_record(good);
         r.id = other_id;
         write_file(record_path, *serialize_quarantine_record(r));
       },
       "El registro de cuarentena no coincide con la ubicación guardada."},
      {"original in a protected place",
       [&] {
         QuarantineRecord r = *parse_quarantine_record(good);
         r.original = "/etc/passwd";
         write_file(record_path, *serialize_quarantine_record(r));
       },
       "El registro de cuarentena no coincide con la ubicación guardada."},
  };
  // A path that names its place only once resolved (its `stored`, stamp and identity untouched) would put
  // the file elsewhere than the record says: outside its folder, or in a place tested under another name.
  const std::string fotos = (dir_.path() / "Fotos").native();
  const std::string stored_path = (central.path / "archivos" / (id + ".bin")).native();
  const struct {
    const char* what;
    std::string original;
    std::string stored;
    std::string restoring_to = {};  // none when empty
  } lying_paths[] = {
      {"'..' in original", fotos + "/sub/../../Otra/a.jpg", stored_path},
      {"'.' in original", fotos + "/./a.jpg", stored_path},
      {"original ending in '/..'", fotos + "/a.jpg/..", stored_path},
      {"'//' in original", dir_.path().native() + "//Fotos/a.jpg", stored_path},
      {"original ending in '/'", fotos + "/a.jpg/", stored_path},
      {"'..' in stored", fotos + "/a.jpg", (central.path / "archivos/../archivos" / (id + ".bin")).native()},
      {"'//' in stored", fotos + "/a.jpg", central.path.native() + "/archivos//" + id + ".bin"},
      {"'..' in restoring_to", fotos + "/a.jpg", stored_path, fotos + "/../Fotos/a (restaurado 1).jpg"},
      {"relative restoring_to", fotos + "/a.jpg", stored_path, "Fotos/a.jpg"},
  };
  for (const auto& c : lying_paths) {
    QuarantineRecord r = *parse_quarantine_record(good);
    r.original = c.original;
    r.stored = c.stored;
    if (!c.restoring_to.empty()) r.restoring_to = c.restoring_to;
    write_file(record_path, *serialize_quarantine_record(r));
    EXPECT_EQ(restore_text(id), "El registro de cuarentena no coincide con la ubicación guardada.") << c.what;
    EXPECT_TRUE(list_quarantine_records(central)->empty()) << c.what;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "Otra"));
  EXPECT_FALSE(fs::exists(dir_.path() / "Fotos/a.jpg"));
  for (const auto& c : cases) {
    fs::remove(record_path);
    c.make();
    EXPECT_EQ(restore_text(id), c.message) << c.what;
    EXPECT_TRUE(list_quarantine_records(central)->empty()) << c.what;
  }
  fs::remove(record_path);
  write_file(record_path, good);
  // Copies under other names, a leftover temporary file and an upper-case name give no row.
  write_file(records / (other_id + ".json"), good);
  write_file(records / (id + "." + other_id + ".tmp"), good);
  std::string upper = id;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  write_file(records / (upper + ".json"), good);
  ASSERT_EQ(list_quarantine_records(central)->size(), 1u);

  // The central file folder replaced by a link.
  fs::rename(central.path / "archivos", dir_.path() / "archivos-movidos");
  test::make_user_link(dir_.path() / "archivos-movidos", central.path / "archivos");
  EXPECT_EQ(restore_text(id), std::string(kOwnFolderLink) + ": " + (central.path / "archivos").native() + "." +
                                  std::string(platform::kRemakeFolder));
  EXPECT_EQ(read_file(dir_.path() / "archivos-movidos" / (id + ".bin")), "foto");
  fs::remove(central.path / "archivos");
  fs::rename(dir_.path() / "archivos-movidos", central.path / "archivos");

  // The held file edited in the quarantine, or replaced by another file.
  const fs::path stored = central.path / "archivos" / (id + ".bin");
  write_file(stored, "editada");
  EXPECT_EQ(restore_text(id), "No se pudo comprobar el archivo en cuarentena: el archivo cambió desde la enumeración");
  auto rows = list_quarantine_records(central);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE(rows->at(0).available);
  // The record folder as a link: the list fails as a whole.
  fs::rename(records, dir_.path() / "registros-movidos");
  test::make_user_link(dir_.path() / "registros-movidos", records);
  auto listed = list_quarantine_records(central);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().display(),
            "No se pudo abrir la cuarentena: enlace simbólico donde el programa guarda sus carpetas: " + records.native() +
                "." + std::string(platform::kRemakeFolder));
  // A restore refuses the folder in the same words, and does not say that the file left the quarantine.
  auto records_refused = central.folder(kRecordFolderName, false);
  ASSERT_FALSE(records_refused.ok());
  EXPECT_EQ(restore_text(id), records_refused.error().display());
}

TEST_F(QuarantinePlaces, TheOriginalFolderIsMadeAgainForTheCentralStore) {
  const QuarantineRoot central = root();
  const fs::path path = put("Viaje/2024/a.jpg", "foto");
  const std::string id = quarantine(path, central);
  fs::remove_all(dir_.path() / "Viaje");
  auto restored = restore_from_quarantine(central, id, false);
  ASSERT_TRUE(restored.ok()) << restored.error().display();
  EXPECT_EQ(read_file(path), "foto");
}

TEST_F(QuarantinePlaces, AFileBackInPlaceIsNotListed) {
  const QuarantineRoot central = root();
  const fs::path path = put("Fotos/a.jpg", "foto");
  const std::string id = quarantine(path, central);
  // Moved back by hand, unchanged: no row, the record stays.
  fs::rename(central.path / "archivos" / (id + ".bin"), path);
  EXPECT_TRUE(list_quarantine_records(central)->empty());
  EXPECT_TRUE(fs::exists(central.path / "registros" / (id + ".json")));
  // Changed since: a row that is not available.
  write_file(path, "fotografía");
  auto rows = list_quarantine_records(central);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_FALSE(rows->at(0).available);
}

TEST_F(QuarantinePlaces, AQuarantineActionRemovesOnlyRecordsProvenStale) {
  const QuarantineRoot central = root();
  const fs::path records = central.path / "registros";
  auto stored = [&](const std::string& id) { return central.path / "archivos" / (id + ".bin"); };
  // Back in place unchanged, as after an interruption before the move or after a restore's rename.
  const fs::path back = put("Fotos/vuelta.jpg", "vuelta");
  const std::string back_id = quarantine(back, central);
  fs::rename(stored(back_id), back);
  // Back in place and edited since: listed as not available, and no restore could clear it.
  const fs::path edited = put("Fotos/editada.jpg", "editada");
  const std::string edited_id = quarantine(edited, central);
  fs::rename(stored(edited_id), edited);
  write_file(edited, "editada de nuevo");
  // At the name that a restore under another name was trying.
  const fs::path renamed = put("Fotos/otra.jpg", "otra");
  const std::string renamed_id = quarantine(renamed, central);
  const fs::path renamed_to = dir_.path() / "Fotos/otra (restaurado 1).jpg";
  QuarantineRecord rewritten = *parse_quarantine_record(read_file(records / (renamed_id + ".json")));
  rewritten.restoring_to = renamed_to.native();
  write_file(records / (renamed_id + ".json"), *serialize_quarantine_record(rewritten));
  fs::rename(stored(renamed_id), renamed_to);
  // Still held, and linked again at its former name: its stored file exists, so its record stays.
  const fs::path linked = put("Fotos/enlazada.jpg", "enlazada");
  const std::string linked_id = quarantine(linked, central);
  fs::create_hard_link(stored(linked_id), linked);
  // Its stored file deleted, nothing at its former name: nothing proves it back, so its record stays.
  const fs::path gone = put("Fotos/borrada.jpg", "borrada");
  const std::string gone_id = quarantine(gone, central);
  fs::remove(stored(gone_id));
  // What an interrupted rewrite of a record leaves, an empty record file (a record made but never
  // written, as an earlier version could leave it), and files that are none of the program's.
  write_file(records / (linked_id + "." + platform::new_uuid_v4() + ".tmp"), "{");
  write_file(records / "0e8fad5b-d9cb-469f-a165-70867728950e.json", "");
  write_file(records / "notas.txt", "x");
  write_file(records / "vacio.json", "");

  // The clean-up that a file operation runs first, when it is due.
  const std::string next_id = quarantine(put("Fotos/siguiente.jpg", "siguiente"), central);
  EXPECT_TRUE(remove_stale_records(central).ok());
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(records)) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{linked_id + ".json", gone_id + ".json", next_id + ".json", "notas.txt",
                                         "vacio.json"}));
  EXPECT_EQ(read_file(edited), "editada de nuevo");
  EXPECT_EQ(read_file(renamed_to), "otra");
  EXPECT_EQ(read_file(stored(linked_id)), "enlazada");
  EXPECT_EQ(list_quarantine_records(central)->size(), 3u);
}

// A record whose restore names a place that reaches the held file itself by a link the user made (here a
// folder link onto the quarantine's own folder): the file shows the same index at both places but has one
// name. The clean-up takes only a second name of a file for a restore's leftover, never the only one: the
// held file and its record stay, and it still restores.
TEST_F(QuarantinePlaces, TheCleanUpNeverTakesTheOnlyNameOfAHeldFile) {
  const QuarantineRoot central = root();
  const fs::path path = put("Fotos/unica.jpg", "única");
  const std::string id = quarantine(path, central);
  const fs::path records = central.path / "registros";
  const fs::path stored = central.path / "archivos" / (id + ".bin");
  test::make_user_link(central.path / "archivos", dir_.path() / "enlace");
  QuarantineRecord record = *parse_quarantine_record(read_file(records / (id + ".json")));
  record.restoring_to = (dir_.path() / "enlace" / (id + ".bin")).native();
  write_file(records / (id + ".json"), *serialize_quarantine_record(record));
  ASSERT_EQ(fs::hard_link_count(stored), 1u);

  EXPECT_TRUE(remove_stale_records(central).ok());
  EXPECT_EQ(read_file(stored), "única");
  EXPECT_TRUE(fs::exists(records / (id + ".json")));
  auto rows = list_quarantine_records(central);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE(rows->at(0).available);
}

// A record folder that someone else may write in is not read: another user could have rewritten a record
// to send its file anywhere. The list, the restore and the clean-up apply the rule the writes apply.
TEST_F(QuarantinePlaces, RecordsInAFolderOthersMayWriteAreNotTrusted) {
  const QuarantineRoot central = root();
  const fs::path path = put("Fotos/a.jpg", "foto");
  const std::string id = quarantine(path, central);
  const fs::path records = central.path / "registros";
  const fs::path stored = central.path / "archivos" / (id + ".bin");
  // The record rewritten to restore into a folder everyone may read, and a leftover a clean-up removes.
  const fs::path shared = dir_.path() / "publica";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  QuarantineRecord record = *parse_quarantine_record(read_file(records / (id + ".json")));
  record.original = (shared / "a.jpg").native();
  write_file(records / (id + ".json"), *serialize_quarantine_record(record));
  const fs::path leftover = records / (id + "." + platform::new_uuid_v4() + ".tmp");
  write_file(leftover, "{");

  struct Case {
    const char* what;
    fs::perms perms;
    bool other_owner;
    std::string why;  // the refusal, which names the folder and what mends it
  };
  const std::string open_records = "La carpeta no es segura: otros usuarios pueden escribir en «" + records.native() +
                                   "». Para protegerla, ejecuta: chmod 700 '" + records.native() + "'";
  const Case cases[] = {
      {"everyone may write", fs::perms::all, false, open_records},
      {"its group may write", fs::perms::owner_all | fs::perms::group_all, false, open_records},
      {"another user's", fs::perms::owner_all, true,
       "La carpeta no es segura: «" + records.native() + "» pertenece a otro usuario, y no puedes cambiar sus "
       "permisos." + std::string(platform::kRemakeFolder)},
  };
  for (const auto& c : cases) {
    if (c.other_owner && ::geteuid() != 0) continue;  // only root can hand a folder to another user
    fs::permissions(records, c.perms);
    if (c.other_owner) {
      ASSERT_EQ(::chown(records.c_str(), 65534, 65534), 0);
    }
    auto listed = list_quarantine_records(central);
    EXPECT_EQ(listed.ok() ? "listed" : listed.error().display(),
              std::string(kCannotOpenQuarantine) + c.why) << c.what;
    auto restored = restore_from_quarantine(central, id, false);
    EXPECT_EQ(restored.ok() ? "restored" : restored.error().display(), c.why) << c.what;
    EXPECT_FALSE(remove_stale_records(central).ok()) << c.what;
    EXPECT_TRUE(fs::exists(leftover)) << c.what;
    EXPECT_FALSE(fs::exists(shared / "a.jpg")) << c.what;
    EXPECT_EQ(read_file(stored), "foto") << c.what;
    ASSERT_EQ(::chown(records.c_str(), ::geteuid(), ::getegid()), 0);
  }
  // The user's alone again: read as before.
  fs::permissions(records, fs::perms::owner_all);
  EXPECT_TRUE(remove_stale_records(central).ok());
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(list_quarantine_records(central)->size(), 1u);
}

// Runs in a child with a mount namespace of its own: a bind mount shows the tree at a second mount point,
// whose files go to the folder quarantine while the tree's own go to the central store.
int second_mount_child() {
  test::OwnMounts mounts;
  if (!mounts.ok()) return 10;
  const fs::path base = mounts.base();
  fs::create_directories(base / "disco");
  if (!mounts.mount("montado", "disco")) return 10;
  const QuarantineRoot root = *quarantine_root_at(base / "datos", false);
  write_file(base / "montado/a.jpg", "otro disco");
  write_file(base / "local.jpg", "local");
  if (uses_central_store(root, base / "montado/a.jpg") || !uses_central_store(root, base / "local.jpg")) return 1;
  for (const char* name : {"montado/a.jpg", "local.jpg"}) {
    const ResultFile record = result_file_of(base / name);
    auto probe = recycle::check_quarantine_source(record, true);
    if (!probe) return 2;
    if (!quarantine_move_at(root, record, *probe)) return 3;
  }
  if (std::distance(fs::directory_iterator(base / "montado/.TarvikBrenza-Cuarentena"), fs::directory_iterator()) != 1) {
    return 4;
  }
  if (std::distance(fs::directory_iterator(root.path / "archivos"), fs::directory_iterator()) != 1) return 5;
  auto items = list_quarantine_records(root);
  if (!items || items->size() != 2) return 6;
  for (const auto& item : *items) {
    if (!restore_from_quarantine(root, item.id, false)) return 7;
  }
  if (read_file(base / "montado/a.jpg") != "otro disco" || read_file(base / "local.jpg") != "local") return 8;
  return 0;
}

TEST(QuarantineMounts, ASecondMountUsesTheFolderQuarantine) {
  BRENZA_EXPECT_CHILD_WITH_OWN_MOUNTS(second_mount_child);
}

// Runs in a child with a mount namespace of its own: while the second disk is away its path falls on the
// disk of the quarantine root, yet the record still belongs in that disk's folder quarantine: listed as
// not available, refused as a missing quarantine folder; once the disk is back, listed and restored.
int missing_disk_child() {
  test::OwnMounts mounts;
  if (!mounts.ok()) return 10;
  const fs::path base = mounts.base();
  fs::create_directories(base / "disco/Fotos");
  if (!mounts.mount("montado", "disco")) return 10;
  const QuarantineRoot root = *quarantine_root_at(base / "datos", false);
  const fs::path file = base / "montado/Fotos/a.jpg";
  write_file(file, "otro disco");
  {
    const ResultFile record = result_file_of(file);
    auto probe = recycle::check_quarantine_source(record, true);
    if (!probe || !quarantine_move_at(root, record, *probe)) return 1;
  }
  auto items = list_quarantine_records(root);
  if (!items || items->size() != 1 || !items->at(0).available) return 2;
  const std::string id = items->at(0).id;

  if (!mounts.unmount("montado")) return 10;
  items = list_quarantine_records(root);
  if (!items || items->size() != 1 || items->at(0).available || items->at(0).original != file.string()) return 3;
  auto refused = restore_from_quarantine(root, id, false);
  if (refused || refused.error().display() != kQuarantineFolderGone) return 4;
  // Another quarantine action meanwhile keeps the record: nothing proves its file back.
  write_file(base / "local.jpg", "local");
  {
    const ResultFile record = result_file_of(base / "local.jpg");
    auto probe = recycle::check_quarantine_source(record, true);
    if (!probe || !quarantine_move_at(root, record, *probe)) return 8;
  }
  if (!remove_stale_records(root)) return 11;
  if (!fs::exists(root.path / "registros" / (id + ".json"))) return 9;

  if (!mounts.mount("montado", "disco")) return 10;
  items = list_quarantine_records(root);
  if (!items || items->size() != 2) return 5;
  for (const auto& item : *items) {
    if (!item.available) return 5;
  }
  auto restored = restore_from_quarantine(root, id, false);
  if (!restored || !restored->restored) return 6;
  return read_file(file) == "otro disco" ? 0 : 7;
}

TEST(QuarantineMounts, AFileOnADiskThatIsAwayIsListedAndWaitsForIt) {
  BRENZA_EXPECT_CHILD_WITH_OWN_MOUNTS(missing_disk_child);
}

}  // namespace
}  // namespace brenza::scan::quarantine

namespace brenza::scan::quarantine {
namespace {

// Run as root, links that root owns inside folders only root may change count as the system's layout
// elsewhere; inside the program's own folders none counts, whoever owns it.
int own_folder_links_child() {
  if (!test::enter_root()) return 20;
  FixedTempDir dir;
  const fs::path data = dir.path() / "datos";
  const QuarantineRoot root = *quarantine_root_at(data, false);
  const fs::path file = test::put_file(dir.path(), "Fotos/a.jpg", "foto");
  std::string id;
  {
    const ResultFile record = result_file_of(file);
    auto probe = recycle::check_quarantine_source(record, true);
    if (!probe || !quarantine_move_at(root, record, *probe)) return 1;
    id = list_quarantine_records(root)->at(0).id;
  }
  // The refusal names the level that is a link.
  auto link_message = [](const fs::path& link) {
    return std::string(kOwnFolderLink) + ": " + link.native() + "." + std::string(platform::kRemakeFolder);
  };

  // "archivos" replaced by root's link to another folder, and the record pointed at that folder: the
  // record no longer belongs where it lies, and nothing moves out of that folder.
  const fs::path elsewhere = dir.path() / "otra";
  fs::rename(root.path / "archivos", elsewhere);
  fs::create_directory_symlink(elsewhere, root.path / "archivos");
  const fs::path record_path = root.path / "registros" / (id + ".json");
  QuarantineRecord record = *parse_quarantine_record(read_file(record_path));
  record.stored = (elsewhere / (id + ".bin")).native();
  write_file(record_path, *serialize_quarantine_record(record));
  auto restored = restore_from_quarantine(root, id, false);
  if (restored || restored.error().display() != kRecordMismatch) return 2;
  if (fs::exists(file) || read_file(elsewhere / (id + ".bin")) != "foto") return 3;
  if (!list_quarantine_records(root)->empty()) return 4;
  // Nor does a new file go through that link.
  const fs::path other = test::put_file(dir.path(), "Fotos/b.jpg", "otra foto");
  {
    const ResultFile b = result_file_of(other);
    auto probe = recycle::check_quarantine_source(b, true);
    if (!probe) return 5;
    auto moved = quarantine_move_at(root, b, *probe);
    if (moved || moved.error().display() != std::string(kTargetFolderPrefix) + link_message(root.path / "archivos")) return 6;
    if (read_file(other) != "otra foto") return 7;
  }

  // "registros" as root's link: the list and a restore fail as a whole.
  fs::rename(root.path / "registros", dir.path() / "registros-movidos");
  fs::create_directory_symlink(dir.path() / "registros-movidos", root.path / "registros");
  auto listed = list_quarantine_records(root);
  if (listed || listed.error().display() != std::string(kCannotOpenQuarantine) + link_message(root.path / "registros")) {
    return 8;
  }
  // A restore says the same of the folder, not that the record is gone.
  restored = restore_from_quarantine(root, id, false);
  auto records_refused = root.folder(kRecordFolderName, false);
  if (records_refused || restored || restored.error().display() != records_refused.error().display()) return 9;

  // The quarantine root, the trash's pending folder and the data folder itself as root's links.
  fs::rename(root.path, dir.path() / "raiz-movida");
  fs::create_directory_symlink(dir.path() / "raiz-movida", root.path);
  auto moved_root = quarantine_root_at(data, false);
  if (moved_root || moved_root.error().display() != link_message(root.path)) return 10;
  fs::create_directories(dir.path() / "pendiente-movida");
  fs::permissions(dir.path() / "pendiente-movida", fs::perms::owner_all);
  fs::create_directory_symlink(dir.path() / "pendiente-movida", data / "papelera-pendiente");
  auto pending = root.data.folder("papelera-pendiente", true);
  if (pending || pending.error().display() != link_message(data / "papelera-pendiente")) return 11;
  fs::rename(data, dir.path() / "datos-movidos");
  fs::create_directory_symlink(dir.path() / "datos-movidos", data);
  auto held = platform::DataFolder::hold(data, true);
  if (held || held.error().display() != link_message(data)) return 12;
  return 0;
}

TEST(QuarantineLinks, NoLinkCountsInsideTheProgramsOwnFoldersEvenRoots) {
  if (!test::may_act_as_root()) GTEST_SKIP() << "no user namespace here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(own_folder_links_child()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brenza::scan::quarantine
