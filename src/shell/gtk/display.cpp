#include "shell/gtk/display.h"

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <glib.h>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace brenza::desktop {

namespace {

// The system's text for `code`, or `fallback` when the library left no error number.
std::string system_reason(int code, std::string_view fallback) {
  if (code == 0) return std::string(fallback);
  return std::string(fallback) + ": " + Error::system(code).display();
}

// The display is reachable again: GTK met a passing failure (a server still starting, a machine under
// heavy load).
constexpr std::string_view kAnswersNow =
    "no respondió al abrir el programa, aunque ahora sí responde; vuelve a intentarlo";

std::string wayland_reason(const char* name) {
  errno = 0;
  wl_display* display = wl_display_connect(name);
  const int code = errno;
  if (display != nullptr) {
    wl_display_disconnect(display);
    return std::string(kAnswersNow);
  }
  return system_reason(code, "no se pudo conectar con el compositor");
}

std::string x11_reason(const char* name) {
  errno = 0;
  xcb_connection_t* connection = xcb_connect(name, nullptr);
  const int code = errno;
  const int failure = xcb_connection_has_error(connection);
  xcb_disconnect(connection);
  switch (failure) {
    case 0: return std::string(kAnswersNow);
    case XCB_CONN_CLOSED_PARSE_ERR: return "el nombre de la pantalla no es válido";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "el servidor gráfico no tiene esa pantalla";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "no hay memoria suficiente para la conexión";
    case XCB_CONN_ERROR:
      // No error number: the server answered and refused (no authorisation, too many clients); its own
      // reason is on the error stream, written by the X library.
      return code == 0 ? "el servidor gráfico rechazó la conexión" : system_reason(code, "no se pudo conectar con el servidor gráfico");
    default: return "la conexión con el servidor gráfico se cerró (código " + std::to_string(failure) + ")";
  }
}

const char* named(const char* variable) {
  const char* value = g_getenv(variable);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::string display_failure_text() {
  const char* wayland = named("WAYLAND_DISPLAY");
  const char* x11 = named("DISPLAY");
  if (wayland == nullptr && x11 == nullptr) return kNoDisplay;
  // GTK tries Wayland first, then X11.
  std::vector<std::string> parts;
  if (wayland != nullptr) parts.push_back("la pantalla «" + std::string(wayland) + "» (WAYLAND_DISPLAY): " + wayland_reason(wayland));
  if (x11 != nullptr) parts.push_back("la pantalla «" + std::string(x11) + "» (DISPLAY): " + x11_reason(x11));
  std::string text = "No se pudo abrir " + parts.front();
  if (parts.size() > 1) text += "; ni " + parts.back();
  return text + ".";
}

}  // namespace brenza::desktop
