// Why the desktop program found no display to open its windows on.
#pragma once

#include <string>

namespace brenza::desktop {

inline constexpr const char* kNoDisplay = "No hay ninguna pantalla disponible (DISPLAY o WAYLAND_DISPLAY).";

// Called once GTK could not open a display. With no display named in the environment, `kNoDisplay`.
// Otherwise each named display is tried again and the text says which one could not be opened and what
// its server or the system answered, e.g. "No se pudo abrir la pantalla «:0» (DISPLAY): el servidor
// gráfico rechazó la conexión."
std::string display_failure_text();

// Runs `ending` once the display the program's windows are on is lost (its server ended, the connection
// broke), right before the program ends with exit code 1: GTK ends it there and never returns to the main
// loop. For an X11 display through Xlib's handler of a lost connection (GTK's own then says why and ends the
// program); for a Wayland one through a watch of the compositor's connection, which ends the program itself.
void on_display_lost(void (*ending)());

}  // namespace brenza::desktop
