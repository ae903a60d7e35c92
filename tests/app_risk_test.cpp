// Cautions for files that may belong to a program, and the category of an extension.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/app_risk.h"
#include "test_files.h"

namespace brenza::platform {
namespace {

using test::TempDir;
using test::write_file;

// Each case gives a path, the `plain` flag and the caution text expected back; the same image path
// yields kRiskHidden when `plain` is false and no caution when it is true, so the flag alone
// decides the outcome there.
TEST(ClassifyApplicationRisk, FirstMatchingTextWins) {
  struct Case {
    const char* path;
    bool plain;
    // An empty value means no caution is expected for this path.
    std::optional<std::string_view> text;
  };
  const Case cases[] = {
      {"/home/ana/foto.jpg", false, kRiskHidden},
      {"/home/ana/foto.jpg", true, std::nullopt},
      {"/home/ana/Informe.PDF", true, std::nullopt},
      {"/mnt/win/Program Files/leeme.txt", true, kRiskLocation},
      {"/home/ana/.config/app/a.txt", true, kRiskLocation},
      {"/home/ana/.wine/drive_c/x.jpg", true, kRiskLocation},
      {"/home/ana/proyecto/node_modules/a.png", true, kRiskLocation},
      {"/usr/lib/python3/site-packages/m.txt", true, kRiskLocation},
      {"/home/ana/BIN", true, kRiskLocation},           // the file name is a piece too
      {"/home/ana/binario", true, kRiskUnknownType},
      {"/home/ana/sin-extension", true, kRiskUnknownType},
      {"/home/ana/fin.", true, kRiskUnknownType},
      {"/home/ana/a.zip", true, kRiskUnknownType},
      {"/home/ana/libx.so", true, kRiskComponent},
      {"/home/ana/modulo.KO", true, kRiskComponent},
      {"/home/ana/instalar.sh", true, kRiskComponent},
      {"/home/ana/app.AppImage", true, kRiskComponent},
      {"/home/ana/paquete.deb", true, kRiskComponent},
      {"/home/ana/lanzador.desktop", true, kRiskComponent},
      {"/home/ana/config.json", true, kRiskComponent},
      {"/home/ana/a\\bin\\c.txt", true, std::nullopt},  // a backslash does not split
  };
  for (const auto& c : cases) {
    auto got = classify_application_risk(c.path, c.plain);
    if (c.text) {
      ASSERT_TRUE(got.has_value()) << c.path;
      EXPECT_EQ(*got, *c.text) << c.path;
    } else {
      EXPECT_FALSE(got.has_value()) << c.path << ": " << *got;
    }
  }
}

// Each case builds its own folder from the listed names and modes; "largo" shows that "motor.dlls"
// does not count as a library, and "sin-ejecutable" shows that a library beside a program without
// execute bits is not enough.
TEST(FolderHoldsApplication, ExeAndDllOrALibraryBesideAnExecutable) {
  TempDir dir;
  struct Case {
    const char* name;
    // Pairs of file name and mode; the mode is applied with chmod after writing, so the execute
    // bits are exactly the listed ones.
    std::vector<std::pair<std::string, mode_t>> files;
    bool holds;
  };
  const Case cases[] = {
      {"windows", {{"app.EXE", 0644}, {"motor.Dll", 0644}, {"foto.jpg", 0644}}, true},
      {"solo-exe", {{"app.exe", 0644}, {"foto.jpg", 0644}}, false},
      {"largo", {{"app.exe", 0644}, {"motor.dlls", 0644}}, false},
      {"linux", {{"programa", 0755}, {"libmotor.so.1", 0644}}, true},
      {"linux-so", {{"programa", 0755}, {"libmotor.so", 0644}}, true},
      {"sin-ejecutable", {{"programa", 0644}, {"libmotor.so", 0644}}, false},
      {"solo-biblioteca", {{"libmotor.so", 0755}}, false},
      {"no-biblioteca", {{"programa", 0755}, {"notas.sol", 0644}}, false},
  };
  for (const auto& c : cases) {
    const fs::path folder = dir / c.name;
    fs::create_directory(folder);
    for (const auto& [name, mode] : c.files) {
      write_file(folder / name, "x");
      ::chmod((folder / name).c_str(), mode);
    }
    EXPECT_EQ(folder_holds_application(folder), c.holds) << c.name;
  }
  // A folder that does not exist yields false rather than an error.
  EXPECT_FALSE(folder_holds_application(dir / "falta"));
  // A linked folder is not listed.
  test::make_user_link(dir / "windows", dir / "enlace");
  // The link points at the "windows" folder, which holds an application, so the false result here
  // comes from the link alone.
  EXPECT_FALSE(folder_holds_application(dir / "enlace"));
}

TEST(FileCategory, ExactLowerCaseTable) {
  struct Case {
    const char* ext;
    const char* category;
  };
  // "JPG" maps to "other" while "jpg" maps to "image": the lookup uses the exact text without
  // folding case, and an empty extension also falls to "other".
  const Case cases[] = {{"jpg", "image"}, {"JPG", "other"}, {"heif", "image"}, {"m2ts", "video"}, {"opus", "audio"},
                        {"epub", "document"}, {"zst", "archive"}, {"", "other"}, {"exe", "other"}};
  for (const auto& c : cases) EXPECT_EQ(file_category(c.ext), c.category) << c.ext;
}

}  // namespace
}  // namespace brenza::platform
