#include "shell/gtk/display.h"

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <glib-unix.h>
#include <glib.h>
#include <string_view>
#include <vector>

#include "platform/result.h"

// Last: Xlib's macros (None, Status, Bool) would clash with what follows them.
#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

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

namespace {

void (*display_lost_ending)() = nullptr;
XIOErrorHandler gtk_lost_x11 = nullptr;

int x11_lost(Display* display) {
  if (display_lost_ending != nullptr) display_lost_ending();
  if (gtk_lost_x11 != nullptr) return gtk_lost_x11(display);
  std::_Exit(1);
}

}  // namespace

void on_display_lost(void (*ending)()) {
  display_lost_ending = ending;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  if (GDK_IS_X11_DISPLAY(display)) {
    gtk_lost_x11 = XSetIOErrorHandler(&x11_lost);
  } else if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // Ahead of GTK's own source on the connection, which ends the program on the same hang-up unseen.
    const int connection = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
    g_unix_fd_add_full(G_PRIORITY_HIGH, connection, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR),
                       +[](int, GIOCondition, gpointer) -> gboolean {
                         std::fprintf(stderr, "Tarvik Brenza: se perdió la conexión con la pantalla.\n");
                         if (display_lost_ending != nullptr) display_lost_ending();
                         std::_Exit(1);
                       },
                       nullptr, nullptr);
  }
}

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
