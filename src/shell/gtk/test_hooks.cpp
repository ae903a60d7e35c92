#include "shell/gtk/test_hooks.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include "platform/files.h"

namespace brenza::desktop {

namespace {

bool hooks_wanted() {
  const char* script = g_getenv("BRENZA_TEST_HOOKS");
  return script != nullptr && script[0] != '\0';
}

}  // namespace

void trace_for_tests(Desktop& host) {
  if (hooks_wanted()) host.trace_steps();
}

void install_test_hooks(Desktop& host) {
  if (!hooks_wanted()) return;
  g_unix_signal_add(SIGUSR1, +[](gpointer data) -> gboolean {
    auto* desktop = static_cast<Desktop*>(data);
    auto body = platform::read_whole_file_capped(g_getenv("BRENZA_TEST_HOOKS"), 1u << 20);
    if (!body) {
      std::fprintf(stderr, "brenza: guion no legible: %s\n", body.error().display().c_str());
      return G_SOURCE_CONTINUE;
    }
    desktop->run_page_script("main", *body);
    return G_SOURCE_CONTINUE;
  }, &host);
}

}  // namespace brenza::desktop
