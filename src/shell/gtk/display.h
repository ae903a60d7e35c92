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

}  // namespace brenza::desktop
