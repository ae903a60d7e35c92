// Program entry: portable mode beside the executable, the data folder, and the start-up failure text.
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cstdlib>

#include "program.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "license.h"
#include "test_support.h"

namespace brenza {
namespace {

using test::make_user_link;
using test::TempDir;
using test::write_file;

TEST(LocatePortableData, DecidesFromTheFlagBesideTheExecutable) {
  TempDir dir;
  const fs::path exe_name = "brenza";
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> make;  // prepares a folder, returns the executable path
    std::string outcome;  // "installed", "portable", "link <name>" (the link refused, in the case's folder),
                          // or the error text
  };
  const Case cases[] = {
      {"no flag", [&](const fs::path& f) { return f / exe_name; }, "installed"},
      {"empty flag",
       [&](const fs::path& f) {
         write_file(f / "portable.flag", "");
         return f / exe_name;
       },
       "portable"},
      {"flag and existing Datos",
       [&](const fs::path& f) {
         write_file(f / "portable.flag", "cualquier cosa");
         fs::create_directory(f / "Datos");
         write_file(f / "Datos/guardado", "x");
         return f / exe_name;
       },
       "portable"},
      {"flag is a folder",
       [&](const fs::path& f) {
         fs::create_directory(f / "portable.flag");
         return f / exe_name;
       },
       "El indicador del modo portable no es válido."},
      {"flag is a link",
       [&](const fs::path& f) {
         write_file(f / "otro", "");
         make_user_link(f / "otro", f / "portable.flag");
         return f / exe_name;
       },
       "El indicador del modo portable no es válido."},
      {"Datos is a file",
       [&](const fs::path& f) {
         write_file(f / "portable.flag", "");
         write_file(f / "Datos", "");
         return f / exe_name;
       },
       "la ubicación no es un directorio"},
      {"Datos is a link",
       [&](const fs::path& f) {
         write_file(f / "portable.flag", "");
         fs::create_directory(f / "fuera");
         make_user_link(f / "fuera", f / "Datos");
         return f / exe_name;
       },
       "link Datos"},
      {"folder reached through a link, with flag",
       [&](const fs::path& f) {
         fs::create_directory(f / "real");
         write_file(f / "real/portable.flag", "");
         make_user_link(f / "real", f / "atajo");
         return f / "atajo" / exe_name;
       },
       "link atajo"},
      {"folder reached through a link, without flag",
       [&](const fs::path& f) {
         fs::create_directory(f / "real");
         make_user_link(f / "real", f / "atajo");
         return f / "atajo" / exe_name;
       },
       "installed"},
  };
  for (const auto& c : cases) {
    const fs::path folder = dir / c.name;
    fs::create_directory(folder);
    const fs::path exe = c.make(folder);
    auto got = locate_portable_data(exe);
    if (c.outcome == "installed") {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().display();
      EXPECT_FALSE(got->has_value()) << c.name;
      EXPECT_FALSE(fs::exists(exe.parent_path() / "Datos")) << c.name << ": nothing is created";
    } else if (c.outcome == "portable") {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().display();
      ASSERT_TRUE(got->has_value()) << c.name;
      EXPECT_EQ(**got, fs::canonical(folder / "Datos")) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      const std::string expected =
          c.outcome.starts_with("link ") ? platform::link_in_path_text(folder / c.outcome.substr(5)) : c.outcome;
      EXPECT_EQ(got.error().display(), expected) << c.name;
    }
  }
  auto no_folder = locate_portable_data("brenza");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().display(), "No se encontró la carpeta de Brenza.");
}

// In a fresh process with a mount namespace of its own: a read-only RAM disk holding the flag. Exit codes:
// 0 the expected refusal, 10 mounting is not permitted here, others a wrong answer.
int unwritable_portable_folder_child(const std::string& target) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("brenza", target.c_str(), "tmpfs", 0, "size=64k") != 0) {
    return 10;
  }
  write_file(fs::path(target) / "portable.flag", "");
  if (::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 10;
  auto got = locate_portable_data(fs::path(target) / "brenza");
  const std::string want =
      "Extrae la versión portable en una carpeta donde puedas escribir. " + system_error_text(EROFS);
  return !got.ok() && got.error().display() == want ? 0 : 1;
}

TEST(LocatePortableData, UnwritableFolderSaysWhereToExtract) {
  TempDir dir;
  if (::geteuid() != 0) {
    write_file(dir / "portable.flag", "");
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto got = locate_portable_data(dir / "brenza");
    fs::permissions(dir.path(), fs::perms::owner_all);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().display(),
              "Extrae la versión portable en una carpeta donde puedas escribir. " + system_error_text(EACCES));
    return;
  }
  // Root may write anywhere a permission bit forbids it, but not on a read-only file system.
  fs::create_directory(dir / "solo-lectura");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(unwritable_portable_folder_child((dir / "solo-lectura").string()));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "mounting is not permitted here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PortableDataFolder, IsSetOnce) {
  platform::set_portable_data_folder("/primero");
  platform::set_portable_data_folder("/segundo");
  EXPECT_EQ(platform::portable_data_folder(), fs::path("/primero"));
}

TEST(DataFolder, InstalledModeFollowsXdgDataHome) {
  TempDir dir;
  config::AppContext context = config::build_app_context({});
  test::RecordingShell host;
  App app(context, host);
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string saved_value = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  auto folder = app.local_data_folder();
  ::setenv("XDG_DATA_HOME", "relativo", 1);
  auto fallback = app.local_data_folder();
  if (saved) ::setenv("XDG_DATA_HOME", saved_value.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(*folder, fs::canonical(dir.path()) / "com.brenza.desktop");
  ASSERT_TRUE(fallback.ok());
  EXPECT_TRUE(fallback->string().ends_with("/.local/share/com.brenza.desktop")) << *fallback;
}

// Sets XDG_DATA_HOME for one scope and puts the old value back.
class ScopedDataHome {
 public:
  explicit ScopedDataHome(const fs::path& value) {
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    ::setenv("XDG_DATA_HOME", value.c_str(), 1);
  }
  ~ScopedDataHome() {
    if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(DataFolder, OnlyLinksOfTheSystemLayoutAreResolvedExistingOrNot) {
  TempDir dir;
  config::AppContext context = config::build_app_context({});
  test::RecordingShell host;
  App app(context, host);
  register_states(app);
  auto terms_status = [&] {
    return test::call_and_wait([&](CommandCall&& c) { license::terms_gate(app, std::move(c)); }, "terms_status");
  };
  auto accept = [&] {
    return test::call_and_wait([&](CommandCall&& c) { license::terms_gate(app, std::move(c)); }, "accept_terms");
  };

  // A link made by a user (or owned by another one) is never followed: asking and accepting both refuse,
  // and nothing is written where it points.
  fs::create_directories(dir / "ajena");
  test::make_user_link(dir / "ajena", dir / "enlace");
  {
    ScopedDataHome home(dir / "enlace");
    EXPECT_FALSE(app.local_data_folder().ok());
    Reply asked = terms_status();
    EXPECT_EQ(asked.kind, Reply::Kind::Rejection);
    EXPECT_EQ(asked.body, "No se pudo leer la aceptación: " + platform::link_in_path_text(dir / "enlace"));
    EXPECT_FALSE(accept().success());
    EXPECT_TRUE(fs::is_empty(dir / "ajena"));
  }

  // A link of the system layout (root's, in a folder nobody else may write) is resolved even when the
  // folder below it does not exist yet: the answer is "not accepted", then accepting writes through it.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link of the system layout";
  fs::create_directories(dir / "sistema/real");
  fs::permissions(dir / "sistema", fs::perms(0755));
  fs::create_symlink("real", dir / "sistema/vista");
  ScopedDataHome home(dir / "sistema/vista/falta");
  auto folder = app.local_data_folder();
  ASSERT_TRUE(folder.ok()) << folder.error().display();
  EXPECT_EQ(*folder, fs::canonical(dir / "sistema/real") / "falta/com.brenza.desktop");
  Reply asked = terms_status();
  EXPECT_TRUE(asked.success()) << asked.body;
  EXPECT_EQ(asked.body, "false");
  Reply accepted = accept();
  EXPECT_TRUE(accepted.success()) << accepted.body;
  EXPECT_TRUE(fs::is_regular_file(dir / "sistema/real/falta/com.brenza.desktop/terminos-aceptados.txt"));
}

TEST(DataFolder, LinksOfProcessFileSystemsAreNeverPartOfTheSystemLayout) {
  // /proc/self/root and /proc/self/cwd belong to root when the program runs as root, in a folder that only
  // root may change; they still name another process's view, so they are refused like any link.
  for (const char* path : {"/proc/self/root", "/proc/self/cwd", "/proc/self/root/etc"}) {
    auto got = platform::check_no_reparse_ancestors(path);
    ASSERT_FALSE(got.ok()) << path;
    // /proc/self is itself the link that names this process.
    EXPECT_EQ(got.error().display(), platform::link_in_path_text("/proc/self")) << path;
  }
}

TEST(FatalStartup, TextNamesTheErrorAndTheRemedy) {
  EXPECT_EQ(fatal_startup_text("fallo"),
            "No se pudo abrir Tarvik Brenza.\n\nfallo\n\nComprueba que WebKitGTK esté instalado. Si usas el ZIP "
            "portable, extráelo en una carpeta con permisos de escritura.");
  EXPECT_EQ(fatal_startup_text("Sin pantalla.", false), "No se pudo abrir Tarvik Brenza.\n\nSin pantalla.");
}

}  // namespace
}  // namespace brenza
