// The pre-removal check of a file and the proof of an identical copy, on small trees: links in the path,
// changed and re-linked files, read-only and hidden files, application folders, hard links, and files
// that differ only in their last byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "actions_fixture.h"
#include "scan/recycle/checks.h"

namespace brenza::scan::recycle {
namespace {

using test::FixedTempDir;
using test::result_file_of;
using test::write_file;

// Fixture for the removal checks; each test gets its own FixedTempDir, and within a test every
// case uses its own subfolder so the cases' files never meet.
class RemovalChecks : public ::testing::Test {
 protected:
  // Writes `bytes` to `relative` under the test's folder through test::put_file and returns the
  // full path, which the cases pass to result_file_of to get the record as a scan would have made
  // it.
  fs::path put(const std::string& relative, const std::string& bytes) {
    return test::put_file(dir_.path(), relative, bytes);
  }
  FixedTempDir dir_;
};

// Each case builds a tree, takes its record, and may then change the disk. Both
// check_quarantine_source and check_recycle_source must give the same verdict and the same
// message. Without the acknowledgement some risks are refused, while others are refused even when
// acknowledged.
TEST_F(RemovalChecks, TheTargetIsCheckedInItsOrder) {
  struct Case {
    const char* what;
    std::function<ResultFile()> make;  // prepares the tree, returns the record as the scan made it
    bool acknowledge;
    std::string message;  // empty: accepted
  };
  // An empty message marks a case both checks must accept; the loop below branches on
  // message.empty().
  const std::string ok = "";
  const Case cases[] = {
      {"plain photo", [&] { return result_file_of(put("p/a.jpg", "x")); }, false, ok},
      {"folder through a link",
       [&] {
         // The record is taken through the real folder, then its path is rewritten to pass through
         // a user link, so the identity still matches but the path does not.
         put("real/a.jpg", "x");
         test::make_user_link(dir_.path() / "real", dir_.path() / "enlace");
         auto r = result_file_of(dir_.path() / "real/a.jpg");
         r.path = (dir_.path() / "enlace/a.jpg").native();
         return r;
       },
       true, "La ruta cambió o pertenece a una ubicación protegida."},
      {"inside a quarantine folder", [&] { return result_file_of(put("q/.TarvikBrenza-Cuarentena/a.jpg", "x")); },
       true, "La ruta cambió o pertenece a una ubicación protegida."},
      {"no identity recorded",
       [&] {
         auto r = result_file_of(put("n/a.jpg", "x"));
         // With index_known cleared the file has no recorded identity; this is refused even with
         // the acknowledgement.
         r.index_known = false;
         return r;
       },
       true, "Esta operación requiere un archivo identificado en una unidad local fija."},
      {"size changed since the scan",
       [&] {
         auto r = result_file_of(put("s/a.jpg", "x"));
         // The record holds size 1; the file now has 2 bytes.
         write_file(dir_.path() / "s/a.jpg", "xy");
         return r;
       },
       true, "No se pudo validar el archivo: el archivo cambió desde la enumeración"},
      {"a FIFO took its name",
       [&] {
         auto r = result_file_of(put("f/a.jpg", "x"));
         // Same name, but now a FIFO instead of a regular file; the record's stamp no longer
         // matches.
         fs::remove(dir_.path() / "f/a.jpg");
         ::mkfifo((dir_.path() / "f/a.jpg").c_str(), 0644);
         return r;
       },
       true, "No se pudo validar el archivo: el archivo cambió desde la enumeración"},
      {"gained a hard link",
       [&] {
         auto r = result_file_of(put("h/a.jpg", "x"));
         // The record was taken with one link; the new name raises the count to 2, which the
         // checks treat as a changed file.
         fs::create_hard_link(dir_.path() / "h/a.jpg", dir_.path() / "h/b.jpg");
         return r;
       },
       true, "El archivo cambió desde el análisis. Vuelve a analizarlo."},
      {"another file under its name",
       [&] {
         auto r = result_file_of(put("o/a.jpg", "x"));
         // The scanned file moves to another name and a new file with the same bytes takes its
         // place. Its stamp is copied into the record, so size and times agree and only the file's
         // identity differs.
         fs::rename(dir_.path() / "o/a.jpg", dir_.path() / "o/viejo.jpg");
         put("o/a.jpg", "x");
         // Whatever its size and times, another file.
         r.stamp = result_file_of(dir_.path() / "o/a.jpg").stamp;
         return r;
       },
       true, "El archivo cambió desde el análisis. Vuelve a analizarlo."},
      {"read-only, even acknowledged",
       [&] {
         auto path = put("r/a.jpg", "x");
         // Owner read only; this is refused even though the case passes acknowledge = true.
         fs::permissions(path, fs::perms::owner_read);
         return result_file_of(path);
       },
       true, "El sistema protege este archivo de sistema o de solo lectura."},
      {"hidden", [&] { return result_file_of(put("d/.a.jpg", "x")); }, false,
       "Confirma que entiendes el riesgo para la aplicación antes de continuar."},
      {"hidden, acknowledged", [&] { return result_file_of(put("e/.a.jpg", "x")); }, true, ok},
      {"application folder",
       [&] {
         // An .exe and a .dll next to the photo make its folder an application folder; like a
         // hidden name or a recorded warning, this is refused without acknowledge and, for the
         // hidden file, accepted with it.
         put("app/programa.exe", "MZ");
         put("app/motor.dll", "MZ");
         return result_file_of(put("app/a.jpg", "x"));
       },
       false, "Confirma que entiendes el riesgo para la aplicación antes de continuar."},
      {"recorded warning",
       [&] {
         auto r = result_file_of(put("w/a.jpg", "x"));
         r.warning = "aviso";
         return r;
       },
       false, "Confirma que entiendes el riesgo para la aplicación antes de continuar."},
  };
  for (const auto& c : cases) {
    const ResultFile record = c.make();
    // Both checks take (record, acknowledge), so one loop runs each case through both.
    for (auto check : {check_quarantine_source, check_recycle_source}) {
      auto probe = check(record, c.acknowledge);
      if (c.message.empty()) {
        EXPECT_TRUE(probe.ok()) << c.what << ": " << probe.error().display();
      } else {
        // ASSERT rather than EXPECT, so error() is never read from a result that unexpectedly
        // succeeded.
        ASSERT_FALSE(probe.ok()) << c.what;
        EXPECT_EQ(probe.error().display(), c.message) << c.what;
      }
    }
  }
}

TEST_F(RemovalChecks, OnlyAnIndependentUnchangedIdenticalFileIsACopy) {
  // 131,073 bytes is 128 × 1024 + 1; the `last` variant differs from `big` only in its final byte.
  std::string big(131'073, 'z');
  std::string last = big;
  last.back() = 'y';
  using Outcome = CopyProof::Outcome;
  struct Case {
    const char* what;
    std::string target_bytes;
    // The candidate maker receives the target's path so the hard-link case can give the target a
    // second name.
    std::function<ResultFile(const fs::path& target)> candidate;
    Outcome outcome;
  };
  const Case cases[] = {
      {"identical", big, [&](const fs::path&) { return result_file_of(put("c1/b", big)); }, Outcome::identical},
      {"131,073 bytes, the last one differs", big, [&](const fs::path&) { return result_file_of(put("c2/b", last)); },
       Outcome::different},
      {"two empty files", "", [&](const fs::path&) { return result_file_of(put("c3/b", "")); }, Outcome::identical},
      {"a hard link of the target", big,
       [&](const fs::path& target) {
         fs::create_hard_link(target, dir_.path() / "c4/b");
         return result_file_of(dir_.path() / "c4/b");
       },
       Outcome::different},
      {"changed after the scan", big,
       [&](const fs::path&) {
         auto r = result_file_of(put("c5/b", big));
         write_file(dir_.path() / "c5/b", big + "!");
         return r;
       },
       Outcome::failed},
      {"a second link since the scan", big,
       [&](const fs::path&) {
         auto r = result_file_of(put("c6/b", big));
         fs::create_hard_link(dir_.path() / "c6/b", dir_.path() / "c6/otro");
         return r;
       },
       Outcome::different},
      {"its folder is now a link", big,
       [&](const fs::path&) {
         auto r = result_file_of(put("c7/real/b", big));
         test::make_user_link(dir_.path() / "c7/real", dir_.path() / "c7/enlace");
         r.path = (dir_.path() / "c7/enlace/b").native();
         return r;
       },
       Outcome::different},
  };
  // The folder names come from one counter: case k (0-based) puts its target in "t<k>", and the
  // post-increment value k+1 names the candidate folder "c<k+1>", matching c1…c7 in the table.
  int n = 0;
  for (const auto& c : cases) {
    const std::string folder = "t" + std::to_string(n++);
    const fs::path target_path = put(folder + "/a", c.target_bytes);
    // Creates the candidate folder up front, because fs::create_hard_link in the "c4" case does
    // not create parent directories.
    fs::create_directories(dir_.path() / ("c" + std::to_string(n)));
    // Opens the target with a check against the stamp of a fresh record; verify_identical_copy
    // needs an open target, not a path.
    auto target = platform::open_for_read_checked(target_path, result_file_of(target_path).stamp.expanded());
    ASSERT_TRUE(target.ok());
    const ResultFile candidate = c.candidate(target_path);
    auto proof = verify_identical_copy(*target, candidate);
    EXPECT_EQ(proof.outcome, c.outcome) << c.what;
    // A proof carries an open copy only for Outcome::identical; a hard link of the target, a
    // second link, or a path through a link give different, while a file changed since its record
    // gives failed.
    EXPECT_EQ(proof.copy.file.valid(), c.outcome == Outcome::identical) << c.what;
  }
}

TEST_F(RemovalChecks, AKeptCopyIsCheckedAgainAfterTheMove) {
  const fs::path path = put("k/a.jpg", "copia");
  const ResultFile record = result_file_of(path);
  // The kept copy stays open; recheck_kept compares that handle with the link count recorded at
  // scan time.
  auto kept = platform::open_for_read_checked(path, record.stamp.expanded());
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(recheck_kept(*kept, record.links).ok());
  // Renamed away, or given a second name: no longer the copy that was proven.
  fs::create_hard_link(path, dir_.path() / "k/b.jpg");
  EXPECT_FALSE(recheck_kept(*kept, record.links).ok());
  fs::remove(dir_.path() / "k/b.jpg");
  // The link count is back to 1, yet renaming still fails the recheck, so it looks at the file's
  // name as well as its count.
  fs::rename(path, dir_.path() / "k/c.jpg");
  EXPECT_FALSE(recheck_kept(*kept, record.links).ok());
}

}  // namespace
}  // namespace brenza::scan::recycle
