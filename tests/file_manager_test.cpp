// Showing a folder in the file manager: the checks of the path, the call on the session bus, and the
// fallback to the default program for folders. Each test runs in its own process (gtest_discover_tests),
// on a private session bus started by the test, with the desktop's program lists in a temporary folder.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/file_manager.h"
#include "scan/utilities/open_folder.h"
#include "test_support.h"

namespace brenza::scan::utilities {
namespace {

using test::TempDir;
using test::write_file;

// A private session bus and empty program lists; the bus is ended with the test.
class Desktop : public ::testing::Test {
 protected:
  // Points every XDG data and config variable at the empty temporary folders, so GIO sees only the
  // program lists this test writes. Then it starts a forked dbus-daemon and reads back its address
  // and pid, so that open_folder_job and the fake file manager talk on this bus only.
  void SetUp() override {
    fs::create_directories(dir_ / "share/applications");
    fs::create_directories(dir_ / "config");
    ::setenv("XDG_DATA_DIRS", (dir_ / "share").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (dir_ / "config").c_str(), 1);
    // The system's session configuration, on an address of this test's own.
    const std::string command = "dbus-daemon --session --address=unix:tmpdir=" + dir_.path().string() +
                                " --fork --print-address=1 --print-pid=1";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char address[512] = {}, pid[32] = {};
    // The address line is read first and the pid line second. If either read fails, the fixture
    // stops before any variable names a bus.
    const bool read = std::fgets(address, sizeof address, out) != nullptr && std::fgets(pid, sizeof pid, out) != nullptr;
    ::pclose(out);
    ASSERT_TRUE(read) << "dbus-daemon did not start";
    // fgets keeps the newline, so it is stripped below before the address goes into
    // DBUS_SESSION_BUS_ADDRESS.
    address_ = address;
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
    // If the pid line does not parse, atoi gives 0, which TearDown takes as no daemon to stop.
    bus_pid_ = std::atoi(pid);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  void TearDown() override {
    // The positive check matters because kill with pid 0 would signal the whole process group,
    // test runner included.
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
  }

  // A program for folders that writes the URI it was given into "abierto".
  void install_folder_handler() {
    // The script writes to a temporary name and then renames it. As a result, once "abierto"
    // exists it already holds the full URI, and wait_for_file never reads half a write.
    write_file(dir_ / "registrar.sh", "#!/bin/sh\nprintf '%s' \"$1\" > '" + (dir_ / "abierto.tmp").string() + "' && mv '" +
                                            (dir_ / "abierto.tmp").string() + "' '" + (dir_ / "abierto").string() +
                                            "'\n");
    fs::permissions(dir_ / "registrar.sh", fs::perms(0755));
    // With %u, the launcher hands the single folder to the script as $1.
    write_file(dir_ / "share/applications/gestor-prueba.desktop",
               "[Desktop Entry]\nType=Application\nName=Gestor de prueba\nExec=" + (dir_ / "registrar.sh").string() +
                   " %u\nMimeType=inode/directory;\n");
    // This makes the entry above the default program for inode/directory, which the fallback path
    // looks up.
    write_file(dir_ / "config/mimeapps.list", "[Default Applications]\ninode/directory=gestor-prueba.desktop\n");
  }

  // Polls up to 100 times, 50 ms apart, so about five seconds, because the handler runs as a
  // separate process after open_folder_job has returned.
  std::string wait_for_file(const fs::path& path) {
    for (int i = 0; i < 100 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return test::read_file(path);
  }

  // The path is made canonical before conversion, so a path given with ".." or doubled separators
  // yields the same URI the code under test sends. The path must exist, or fs::canonical throws.
  static std::string uri_of(const fs::path& path) {
    gchar* uri = g_filename_to_uri(fs::canonical(path).c_str(), nullptr, nullptr);
    std::string out = uri;
    g_free(uri);
    return out;
  }

  TempDir dir_;
  std::string address_;
  // A value of 0 means no daemon was recorded, so TearDown sends no signal.
  int bus_pid_ = 0;
};

// A file manager on the private bus that records the folders it was asked to show.
class FakeFileManager {
 public:
  // Blocks until serve has set ready_, so the bus name is already requested and owns_name is
  // settled before the test calls open_folder_job.
  explicit FakeFileManager(const std::string& address) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    ready_cv_.wait(lock, [&] { return ready_; });
  }
  // Quitting the loop and waking its context lets g_main_loop_run return on the server thread. The
  // loop and context are released only after join, because that thread uses them until it ends.
  ~FakeFileManager() {
    if (loop_ != nullptr) {
      g_main_loop_quit(loop_);
      g_main_context_wakeup(context_);
    }
    thread_.join();
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (context_ != nullptr) g_main_context_unref(context_);
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  bool owns_name() const { return owned_; }

 private:
  // Each ShowFolders call appends every URI in its string array to shown_ under the mutex. Any
  // method gets an empty reply.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    if (std::string_view(method) == "ShowFolders") {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      // "as" yields a new iterator that must be freed, while "&s" borrows the strings; push_back
      // copies each one into shown_.
      g_variant_get(parameters, "(as&s)", &uris, &startup);
      const gchar* uri = nullptr;
      std::lock_guard lock(self->mutex_);
      while (g_variant_iter_next(uris, "&s", &uri)) self->shown_.push_back(uri);
      g_variant_iter_free(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Pushes its own context as this thread's default, so the connection's calls are dispatched to
  // this loop and not to the test thread.
  void serve(const std::string& address) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    // A message bus connection says Hello on connect, so it has a unique name before it asks for
    // the well-known one.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.FileManager1'><method name='ShowFolders'>"
          "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
          "</method></interface></node>",
          nullptr);
      // The static vtable outlives the registration; only method calls are handled.
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      // Flag 4 is DO_NOT_QUEUE in the D-Bus specification, and reply 1 means primary owner. A
      // queued or failed request therefore leaves owned_ false.
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        owned_ = code == 1;
        g_variant_unref(reply);
      }
      g_dbus_node_info_unref(node);
    }
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    ready_cv_.notify_all();
    // Without a connection the loop is never run, and the thread ends at once.
    if (connection != nullptr) g_main_loop_run(loop_);
    if (connection != nullptr) g_object_unref(connection);
    g_main_context_pop_thread_default(context_);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  bool owned_ = false;
  // Written on the server thread and read by shown(), both under mutex_.
  std::vector<std::string> shown_;
};

TEST_F(Desktop, PathsThatAreNoOrdinaryFolderAreRefused) {
  fs::create_directories(dir_ / "real/dentro");
  write_file(dir_ / "archivo", "x");
  test::make_user_link(dir_ / "real", dir_ / "enlace");
  struct Case {
    std::string path;
    std::string_view refusal;
  };
  // Relative, missing, plain-file and through-link paths get kFolderUnavailable, while the two
  // system folders get kFolderProtected.
  const Case cases[] = {
      {"relativa/carpeta", kFolderUnavailable},
      {(dir_ / "falta").string(), kFolderUnavailable},
      {(dir_ / "archivo").string(), kFolderUnavailable},
      {(dir_ / "enlace/dentro").string(), kFolderUnavailable},  // even though the target exists
      {"/etc", kFolderProtected},
      {"/usr/share", kFolderProtected},
  };
  // open_folder_job returns the refusal text, and std::nullopt when the folder was shown.
  for (const auto& c : cases) EXPECT_EQ(open_folder_job(c.path), std::string(c.refusal)) << c.path;
}

TEST_F(Desktop, WithoutAFileManagerOrAProgramForFoldersTheUserIsTold) {
  fs::create_directories(dir_ / "carpeta");
  // No fake manager and no folder program are installed here, so both ways of showing fail.
  EXPECT_EQ(open_folder_job((dir_ / "carpeta").string()), std::string(kNoFileManager));
}

TEST_F(Desktop, TheFileManagerOnTheSessionBusIsAskedFirst) {
  install_folder_handler();
  FakeFileManager manager(address_);
  // Without the name, the call would fall through to the handler and the test would prove nothing.
  ASSERT_TRUE(manager.owns_name());
  fs::create_directories(dir_ / "Mis fotos ñ");
  // A path with ".." and a doubled separator shows the canonical folder.
  const std::string given = (dir_ / "Mis fotos ñ").string() + "/../Mis fotos ñ//";
  EXPECT_EQ(open_folder_job(given), std::nullopt);
  EXPECT_EQ(manager.shown(), std::vector<std::string>{uri_of(dir_ / "Mis fotos ñ")});
  // "abierto" is checked straight away: it must be absent, because the fallback must never start
  // once the bus call succeeds.
  EXPECT_FALSE(fs::exists(dir_ / "abierto")) << "the fallback must not run as well";
}

TEST_F(Desktop, WithoutTheBusServiceTheDefaultProgramForFoldersOpensIt) {
  install_folder_handler();
  fs::create_directories(dir_ / "carpeta");
  // No process owns the bus name here, so the handler installed above opens the folder
  // asynchronously.
  EXPECT_EQ(open_folder_job((dir_ / "carpeta").string()), std::nullopt);
  // The program receives the folder (GIO hands a local folder to it as a path or as a URI).
  const std::string opened = wait_for_file(dir_ / "abierto");
  // Both forms are accepted, since GIO may pass a local folder as a path or as a URI.
  EXPECT_TRUE(opened == uri_of(dir_ / "carpeta") || opened == fs::canonical(dir_ / "carpeta").string()) << opened;
}

}  // namespace
}  // namespace brenza::scan::utilities
