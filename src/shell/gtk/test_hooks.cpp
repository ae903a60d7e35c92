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

// The label of the dialog's button for `response`, or "?" when it has none.
const char* button_label(GtkDialog* dialog, gint response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  const char* label = button != nullptr && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
  return label != nullptr ? label : "?";
}

// A folder chooser shown on the screen: its buttons are written to the error stream and it is cancelled.
gboolean answer_folder_choosers(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    GtkDialog* dialog = GTK_DIALOG(w->data);
    std::fprintf(stderr, "brenza: selector: %s | %s\n", button_label(dialog, GTK_RESPONSE_ACCEPT),
                 button_label(dialog, GTK_RESPONSE_CANCEL));
    gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

}  // namespace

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
    desktop->run_page_script("main", *body);
    return G_SOURCE_CONTINUE;
  }, &host);
  g_timeout_add(100, answer_folder_choosers, nullptr);
}

}  // namespace brenza::desktop
