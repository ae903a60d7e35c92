// brenza-devhost: serves the program's pages and commands on 127.0.0.1 for browser tests and page work.
// Prints the host's limits on preparing a clip and a PDF page (which the browser tests wait for), its
// address and one address per window (with the window's token), then runs until SIGTERM, SIGINT, SIGHUP or
// close_application.
#include <glib-unix.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/temp_folders.h"
#include "program.h"
#include "scan/media/clip.h"
#include "scan/preview/pdf.h"
#include "shell/loopback/server.h"

using namespace brenza;

int main(int argc, char** argv) {
  unsigned port = 0;
  bool test_hooks = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || value > 65535) {
        std::fprintf(stderr, "brenza-devhost: puerto no válido: %s\n", argv[i]);
        return 2;
      }
      port = static_cast<unsigned>(value);
    } else if (std::strcmp(argv[i], "--test-hooks") == 0) {
      test_hooks = true;
    } else {
      std::fprintf(stderr, "uso: brenza-devhost [--port N] [--test-hooks]\n");
      return 2;
    }
  }

  auto context = build_context_on_own_thread(pages::embedded_pages());
  if (!context) return kExitConfigFailed;
  if (auto prepared = prepare_context(*context); !prepared) {
    // A refused portable folder names its own mend: the desktop program's hint has nothing to add.
    std::fprintf(stderr, "%s\n", fatal_startup_text(prepared.error().display(), false).c_str());
    return kExitStartupFailed;
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Released after the server, which uses it, when the host ends before running it.
  const std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> owned_loop(loop, &g_main_loop_unref);
  int code = 0;
  {
    loopback::Server server(*context, loop);
    register_states(server.app());
    if (test_hooks) server.enable_test_hooks();
    if (auto listening = server.listen(port); !listening) {
      // The desktop program's hint (WebKitGTK, the portable ZIP) has nothing to do with a socket.
      if (listening.error().os_code() == EADDRINUSE) {
        std::fprintf(stderr, "El puerto %u ya está en uso: elige otro con --port.\n", port);
      } else {
        std::fprintf(stderr, "%s\n", fatal_startup_text(listening.error().display(), false).c_str());
      }
      return kExitStartupFailed;
    }
    // Everything the host keeps open is open before it says where it listens: whoever waits for these
    // lines finds it whole.
    auto quit = [](gpointer data) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(data));
      return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGHUP, quit, loop);
    std::printf("clip-timeout-ms %lld\n", static_cast<long long>(scan::media::kClipTimeoutSeconds) * 1000);
    std::printf("pdf-page-timeout-ms %lld\n", static_cast<long long>(scan::preview::kRenderTimeout.count()));
    std::printf("listening %s\n", server.origin().c_str());
    for (const auto& w : context->windows) std::printf("%s %s\n", w.label.c_str(), server.window_url(w.label).c_str());
    std::fflush(stdout);

    g_main_loop_run(loop);
    code = server.exit_code();
    // Jobs still running (a watchdog asleep, a scan) are dropped with the process, not waited for; the
    // media tools and PDF renderers they started are ended, and the temporary folders removed, first.
    platform::release_owned_at_close();
    std::fflush(nullptr);
    std::_Exit(code);
  }
}
