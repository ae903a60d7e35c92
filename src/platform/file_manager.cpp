#include "platform/file_manager.h"

#include <gio/gio.h>

#include <memory>

namespace brenza::platform {

namespace {

// Deleter so that ErrorPtr frees the GError it holds, both when reset and when it leaves scope.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// How long the session bus may take to hand the request to a file manager (it may have to start one).
constexpr int kBusTimeoutMs = 5000;

// Gives true only when the bus call got a reply. A missing session bus, an error or a timeout all
// give false, and their error is dropped, so the caller tries the default handler next.
bool ask_over_session_bus(const char* uri) {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (bus == nullptr) return false;
  // The "^as" part of the format takes a null-terminated string array, hence the trailing nullptr.
  const gchar* uris[] = {uri, nullptr};
  raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowFolders", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
      &raw);
  error.reset(raw);
  // Drops the reference that g_bus_get_sync handed back.
  g_object_unref(bus);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

FileManagerResult show_folder_in_file_manager(const std::filesystem::path& folder) {
  GError* raw = nullptr;
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &raw);
  ErrorPtr error(raw);
  if (uri == nullptr) return {FileManagerOutcome::failed, error ? error->message : "URI no válida"};
  // From here on, `owned` frees the URI on every return.
  std::unique_ptr<gchar, decltype(&g_free)> owned(uri, g_free);

  if (ask_over_session_bus(uri)) return {};

  GAppInfo* handler = g_app_info_get_default_for_type("inode/directory", TRUE);
  if (handler == nullptr) return {FileManagerOutcome::none_found, {}};
  // A one-element list on the stack: next and prev stay null, and `uri` remains owned by `owned`.
  GList uris{};
  uris.data = uri;
  raw = nullptr;
  const gboolean launched = g_app_info_launch_uris(handler, &uris, nullptr, &raw);
  error.reset(raw);
  g_object_unref(handler);
  if (!launched) return {FileManagerOutcome::failed, error ? error->message : "error desconocido"};
  return {};
}

}  // namespace brenza::platform
