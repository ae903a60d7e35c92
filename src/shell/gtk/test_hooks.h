// Automation for the program's own smoke tests, built only into their build of the program (brenza-smoke),
// never into the program that is run and installed. Only active when BRENZA_TEST_HOOKS names a file: on
// SIGUSR2 the host runs that file's text as the body of an async function in the main page and writes the
// result to the error stream (a script headed "// página ajena" runs in a page that is not the program's, put
// in the main view for it, and the program ends after it; a script that is only the line "// cerrar la ventana"
// closes the main window as its title bar's button does). Start-up steps are also written there, and so are the buttons of a folder
// chooser as it opens ("brenza: selector: <accept> | <cancel>"), which is then answered at once, or after
// BRENZA_TEST_CHOOSER_HOLD_MS milliseconds when that is set (as a user browsing for a folder keeps it open):
// cancelled, or accepted in the folder BRENZA_TEST_CHOOSER_FOLDER names.
#pragma once

#include "shell/gtk/desktop.h"

namespace brenza::desktop {

// The hooks' own command, granted to the main window: "shell.prueba.sin_respuesta" is never answered, and its
// call is let go on a thread of its own once the message's handler has returned, as a command whose last
// copy of its reply goes on a thread of the pool. Called on the context before the program's windows exist.
inline constexpr std::string_view kUnansweredCommand = "shell.prueba.sin_respuesta";
void grant_test_commands(config::AppContext& context);

// Writes the start-up steps to the error stream when BRENZA_TEST_HOOKS is set; called before the windows
// are made.
void trace_for_tests(Desktop& host);
// Runs the script file on SIGUSR2, and answers folder choosers, when BRENZA_TEST_HOOKS is set; called once
// the windows exist.
void install_test_hooks(Desktop& host);

}  // namespace brenza::desktop
