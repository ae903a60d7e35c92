#include "shell/gtk/test_hooks.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/files.h"

namespace brenza::desktop {

namespace {

bool hooks_wanted() {
  const char* script = g_getenv("BRENZA_TEST_HOOKS");
  return script != nullptr && script[0] != '\0';
}

// The label of the dialog's button for `response`, or "?" when it has none.
const char* button_label(GtkDialog* dialog, gint response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  const char* label = button != nullptr && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
  return label != nullptr ? label : "?";
}

// How long a folder chooser stays open before the hooks answer it: BRENZA_TEST_CHOOSER_HOLD_MS, as a user
// browsing for a folder keeps it; none by default.
gint64 chooser_hold_us() {
  const char* hold = g_getenv("BRENZA_TEST_CHOOSER_HOLD_MS");
  return hold != nullptr ? g_ascii_strtoll(hold, nullptr, 10) * 1000 : 0;
}

// The folder a chooser is shown in and then accepted with: BRENZA_TEST_CHOOSER_FOLDER; without it, every
// chooser is cancelled.
const char* chooser_folder() {
  const char* folder = g_getenv("BRENZA_TEST_CHOOSER_FOLDER");
  return folder != nullptr && folder[0] != '\0' ? folder : nullptr;
}

// A folder chooser shown on the screen: its buttons are written to the error stream when it is first seen,
// and it is answered once it has been open for the hold.
gboolean answer_folder_choosers(gpointer) {
  static const gint64 hold = chooser_hold_us();
  static const char* folder = chooser_folder();
  const gint64 now = g_get_monotonic_time();
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    GtkDialog* dialog = GTK_DIALOG(w->data);
    auto* seen = static_cast<gint64*>(g_object_get_data(G_OBJECT(dialog), "brenza-seen"));
    if (seen == nullptr) {
      std::fprintf(stderr, "brenza: selector: %s | %s\n", button_label(dialog, GTK_RESPONSE_ACCEPT),
                   button_label(dialog, GTK_RESPONSE_CANCEL));
      seen = g_new(gint64, 1);
      *seen = now;
      g_object_set_data_full(G_OBJECT(dialog), "brenza-seen", seen, g_free);
    }
    // The folder it opens at is written once GTK has loaded it (a folder set on a chooser is read a moment
    // later), or after 5 s with none (GTK's "Recent" has no folder); then the hooks move it to theirs.
    if (g_object_get_data(G_OBJECT(dialog), "brenza-opened") == nullptr) {
      gchar* opened = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
      const bool noted = opened != nullptr || now - *seen >= 5 * G_USEC_PER_SEC;
      if (noted) {
        std::fprintf(stderr, "brenza: selector abierto en %s\n", opened != nullptr ? opened : "(ninguna carpeta)");
        g_object_set_data_full(G_OBJECT(dialog), "brenza-opened", GINT_TO_POINTER(1), nullptr);
        if (folder != nullptr) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder);
      }
      g_free(opened);
      if (!noted) continue;
    }
    if (now - *seen < hold) continue;
    std::fprintf(stderr, "brenza: selector %s tras %lld ms\n", folder != nullptr ? "aceptado" : "cancelado",
                 static_cast<long long>((now - *seen) / 1000));
    gtk_dialog_response(dialog, folder != nullptr ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

// A script that starts with this line runs in a page that is not the program's, put in the main view in
// place of its own: the program's rule keeps its views on its own pages, and is lifted for that one load.
// The program ends once the script has answered, as that page cannot ask it to.
constexpr std::string_view kForeignPage = "// página ajena\n";

struct ForeignRun {
  Desktop* host;
  std::string script;
  gulong loaded = 0;
};

// Lifts or restores the view's navigation rule: its decide-policy handler, connected with no data. (GLib
// blocks nothing matched by the signal alone.)
void lift_navigation_rule(WebKitWebView* view, bool lifted) {
  constexpr auto kRule = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA);
  const guint decide = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  if (lifted) {
    g_signal_handlers_block_matched(view, kRule, decide, 0, nullptr, nullptr, nullptr);
  } else {
    g_signal_handlers_unblock_matched(view, kRule, decide, 0, nullptr, nullptr, nullptr);
  }
}

void foreign_page_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::unique_ptr<ForeignRun> run(static_cast<ForeignRun*>(data));
  g_signal_handler_disconnect(view, run->loaded);
  lift_navigation_rule(view, false);
  const char* shown = webkit_web_view_get_uri(view);
  std::fprintf(stderr, "brenza: página ajena %s\n", shown != nullptr ? shown : "?");
  Desktop* host = run->host;
  host->run_page_script("main", run->script, [host] { host->request_exit(0); });
}

void run_in_foreign_page(Desktop& host, std::string script) {
  WebKitWebView* view = host.view("main");
  if (view == nullptr) return;
  lift_navigation_rule(view, true);
  auto* run = new ForeignRun{&host, std::move(script)};
  run->loaded = g_signal_connect(view, "load-changed", G_CALLBACK(foreign_page_loaded), run);
  webkit_web_view_load_html(view, "<!doctype html><title>Ajena</title><p>Otra página</p>", "http://ajena.invalid/");
}

// A script that is only this line closes the main window as its title bar's button does.
constexpr std::string_view kCloseWindow = "// cerrar la ventana\n";

void close_main_window(Desktop& host) {
  WebKitWebView* view = host.view("main");
  if (view == nullptr) return;
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(window)) gtk_window_close(GTK_WINDOW(window));
}

// Lets the call go unanswered on a thread of its own, after the message's handler has returned.
bool take_test_command(CommandCall& call) {
  if (call.name != kUnansweredCommand) return false;
  auto* held = new CommandCall(std::move(call));
  g_idle_add(+[](gpointer data) -> gboolean {
    std::thread([held = std::unique_ptr<CommandCall>(static_cast<CommandCall*>(data))]() mutable { held.reset(); }).detach();
    return G_SOURCE_REMOVE;
  }, held);
  return true;
}

}  // namespace

void grant_test_commands(config::AppContext& context) {
  if (hooks_wanted()) context.grants.push_back({std::string(kUnansweredCommand), {"main"}});
}

void trace_for_tests(Desktop& host) {
  if (hooks_wanted()) host.trace_steps();
}

void install_test_hooks(Desktop& host) {
  if (!hooks_wanted()) return;
  g_unix_signal_add(SIGUSR2, +[](gpointer data) -> gboolean {
    auto* desktop = static_cast<Desktop*>(data);
    auto body = platform::read_whole_file_capped(g_getenv("BRENZA_TEST_HOOKS"), 1u << 20);
    if (!body) {
      std::fprintf(stderr, "brenza: guion no legible: %s\n", body.error().display().c_str());
      return G_SOURCE_CONTINUE;
    }
    if (*body == kCloseWindow) {
      close_main_window(*desktop);
    } else if (body->starts_with(kForeignPage)) {
      run_in_foreign_page(*desktop, body->substr(kForeignPage.size()));
    } else {
      desktop->run_page_script("main", *body);
    }
    return G_SOURCE_CONTINUE;
  }, &host);
  g_timeout_add(100, answer_folder_choosers, nullptr);
  host.add_shell_commands([](CommandCall& call) { return take_test_command(call); });
}

}  // namespace brenza::desktop
