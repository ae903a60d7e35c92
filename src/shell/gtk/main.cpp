// brenza: the desktop program. Builds the configuration, decides portable mode, opens the start-up and
// main windows and runs the GTK main loop until the program is closed.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "page_table.h"
#include "platform/devices.h"
#include "platform/temp_folders.h"
#include "program.h"
#include "shell/gtk/desktop.h"
#include "shell/gtk/display.h"
#include "startup.h"
#ifdef BRENZA_DESKTOP_TEST_HOOKS
#include "shell/gtk/test_hooks.h"
#endif

using namespace brenza;

namespace {

// The fatal start-up message: in a message box when there is a display, on the error stream otherwise. The
// hint to check WebKitGTK goes only with a failure of the windows and their web views: a refused portable or
// data folder names its own mend, and a missing display says which one.
int fatal(const std::string& error, bool display, bool with_hint) {
  const std::string text = fatal_startup_text(error, with_hint);
  std::fprintf(stderr, "%s\n", text.c_str());
  if (display) desktop::show_fatal_message(text);
  return kExitStartupFailed;
}

// WebKit draws through DMA-BUF buffers of a GPU render node. Without one (a virtual machine, a remote or
// virtual display), that renderer leaves the windows blank; the shared-memory renderer works everywhere.
void choose_renderer() {
  if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr) return;
  if (!platform::render_node_available()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

}  // namespace

int main(int argc, char** argv) {
  auto context = build_context_on_own_thread(pages::embedded_pages());
  if (!context) return kExitConfigFailed;

  choose_renderer();
  const bool display = gtk_init_check(&argc, &argv);
  if (auto prepared = prepare_context(*context); !prepared) return fatal(prepared.error().display(), display, false);
  if (!display) return fatal(desktop::display_failure_text(), false, false);
  g_set_prgname(context->package_name.c_str());
  g_set_application_name(context->product_name.c_str());

  int code = 0;
  {
#ifdef BRENZA_DESKTOP_TEST_HOOKS
    desktop::grant_test_commands(*context);
#endif
    desktop::Desktop host(*context);
#ifdef BRENZA_DESKTOP_TEST_HOOKS
    desktop::trace_for_tests(host);
#endif
    register_states(host.app());
    if (auto folder = host.app().local_data_folder(); !folder) return fatal(folder.error().display(), true, false);
    if (auto created = host.create_windows(); !created) return fatal(created.error().display(), true, true);
    if (auto icons = host.set_icons(); !icons) {
      std::fprintf(stderr, "Tarvik Brenza: %s\n", icons.error().display().c_str());
      return kExitConfigFailed;
    }
    startup::start_watchdog(host.app());
#ifdef BRENZA_DESKTOP_TEST_HOOKS
    // The hooks take SIGUSR2: SIGUSR1 is the JavaScript engine's, which stops its threads with it to collect
    // garbage (the values of the windows' command messages live in this process's engine).
    desktop::install_test_hooks(host);
#endif
    // SIGTERM, SIGINT and SIGHUP (its terminal closed) close the program as its window's close does.
    auto close = [](gpointer data) -> gboolean {
      static_cast<desktop::Desktop*>(data)->request_exit(0);
      return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGTERM, close, &host);
    g_unix_signal_add(SIGINT, close, &host);
    g_unix_signal_add(SIGHUP, close, &host);
    // A display that goes away ends the program inside GTK, which returns to nothing: what the program
    // started outside itself is ended first.
    desktop::on_display_lost(+[] {
      platform::release_owned_at_close();
      std::fflush(nullptr);
    });
    gtk_main();
    code = host.exit_code();
    // Jobs still running (the watchdog asleep, a scan) end with the process; nothing waits for them. What
    // they started outside it does not: the media tools and PDF renderers are ended and the temporary
    // folders removed first.
    platform::release_owned_at_close();
    std::fflush(nullptr);
    std::_Exit(code);
  }
}
