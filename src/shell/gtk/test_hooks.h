// Automation for the program's own smoke tests. Only active when BRENZA_TEST_HOOKS names a file: on
// SIGUSR1 the host runs that file's text as the body of an async function in the main page and writes the
// result to the error stream. Start-up steps are also written there.
#pragma once

#include "shell/gtk/desktop.h"

namespace brenza::desktop {

void install_test_hooks(Desktop& host);

}  // namespace brenza::desktop
