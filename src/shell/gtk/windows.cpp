// The desktop host's windows: creation from the configuration, showing and destroying, events, icons.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

#include "program.h"
#include "shell/gtk/desktop.h"

namespace brenza::desktop {

namespace {

// Marks the pages as running in the desktop host before any of their scripts runs.
constexpr const char* kHostMarker = "window.__BRENZA_HOST__ = 'desktop';";

// Calls the page's delivery function with the event's name and payload as arguments.
constexpr const char* kDeliver =
    "if (typeof window.__brenza_deliver === 'function') window.__brenza_deliver(name, payload);";

// Until its page paints, a window shows its own background and then the view's: both get the page's
// colour, so that no light frame flashes before a dark page.
void paint_background(GtkWindow& window, WebKitWebView& view, const config::Rgba& background) {
  // GdkRGBA takes channels from 0 to 1, so each 0–255 byte is divided by 255; red 51, for example,
  // becomes 0.2. The view gets the alpha too, but the window's CSS rule below uses only the three
  // colour channels.
  const GdkRGBA colour{background.red / 255.0, background.green / 255.0, background.blue / 255.0,
                       background.alpha / 255.0};
  webkit_web_view_set_background_color(&view, &colour);
  // With two hex digits per channel the rule is far shorter than 96 bytes, and snprintf truncates
  // rather than writing past the buffer.
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", background.red, background.green,
                background.blue);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(&window)), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context keeps its own reference to the provider, so the local one is dropped right
  // after adding it.
  g_object_unref(provider);
}

}  // namespace

// Both folders are checked twice, once for a failed call and once for an empty result, and either
// makes the whole function give nullopt. create_windows then falls back to a memory-only data
// manager.
std::optional<DataFolders> web_view_folders(const App& app, const config::AppContext& context) {
  auto data = app.data_folder(true);
  if (!data || !*data) return std::nullopt;
  auto site = (*data)->folder("webkit", true);
  if (!site || !*site) return std::nullopt;
  if (context.data_base) {
    // Portable mode: everything stays in Datos.
    auto caches = (*data)->folder("caches", true);
    if (!caches || !*caches) return std::nullopt;
    return DataFolders{(*site)->path.string(), (*caches)->path.string()};
  }
  // Outside portable mode the caches go under the user's cache directory in a folder named by the
  // context's identifier, while site data still goes under the data folder's "webkit".
  auto caches = platform::DataFolder::hold(fs::path(g_get_user_cache_dir()) / context.identifier, true);
  if (!caches || !*caches) return std::nullopt;
  return DataFolders{(*site)->path.string(), (*caches)->path().string()};
}

Desktop::Desktop(const config::AppContext& context) : context_(context) {
  // The App is bound to the default GLib main context, the one gtk_main runs, and gets this host
  // as its host.
  app_ = std::make_unique<App>(context_, *this, g_main_context_default());
}

Desktop::~Desktop() {
  // Any window still held is destroyed and its content manager released. The web context goes
  // last, since every view was made with it.
  for (auto& w : windows_) {
    if (w->window != nullptr) gtk_widget_destroy(GTK_WIDGET(w->window));
    if (w->content != nullptr) g_object_unref(w->content);
  }
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

Result<void> Desktop::create_windows() {
  // The local data folder must be available, or no window is made at all and its error is
  // returned.
  auto folder = app_->local_data_folder();
  if (!folder) return folder.error();
  // The web view writes its site data by path, into folders held to the data folder's rule on a road that
  // only the user or root can change. When one of them is refused, the web view keeps the pages' site data
  // in memory only: it writes nothing there, and the pages' first command shows why the folder is refused
  // and how to mend it.
  const std::optional<DataFolders> folders = web_view_folders(*app_, context_);
  // The web context takes its own reference to the data manager, which is why the local one is
  // dropped just after.
  WebKitWebsiteDataManager* data =
      folders ? webkit_website_data_manager_new("base-data-directory", folders->data.c_str(), "base-cache-directory",
                                                folders->cache.c_str(), nullptr)
              : webkit_website_data_manager_new_ephemeral();
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The document-viewer model keeps WebKit's caches at their smallest.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // Pages under the program's scheme are served by on_scheme_request with this host as its data.
  // They are registered as secure and CORS-enabled so they count as a secure context and may fetch
  // from that scheme.
  webkit_web_context_register_uri_scheme(web_context_, config::kScheme.data(), &Desktop::on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, config::kScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config::kScheme.data());

  // Windows are made in configuration order, and the first failure is returned at once. Windows
  // made before it stay in windows_, where the destructor releases them.
  for (const auto& config : context_.windows) {
    if (auto made = create_window(config); !made) return made;
  }
  return {};
}

Result<void> Desktop::create_window(const config::WindowConfig& config) {
  auto w = std::make_unique<Window>();
  w->label = config.label;
  // The Window keeps a pointer into the configuration, so that entry must outlive it; delete-event
  // and show_window read it later.
  w->config = &config;
  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // Returning here drops w, so nothing is added to windows_.
  if (w->window == nullptr) return Error::message("No se pudo crear la ventana `" + config.label + "`.");
  // ref_sink gives the Window its own reference to the toplevel, which destroy_window drops after
  // gtk_widget_destroy.
  g_object_ref_sink(w->window);
  gtk_window_set_title(w->window, config.title.c_str());
  gtk_window_set_default_size(w->window, config.size.width, config.size.height);
  if (config.min_size) {
    // Only the minimum size is set, so only those two fields of the zeroed hints are read.
    GdkGeometry hints{};
    hints.min_width = config.min_size->width;
    hints.min_height = config.min_size->height;
    gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(w->window, config.resizable);
  gtk_window_set_decorated(w->window, config.decorations);
  gtk_window_set_deletable(w->window, config.closable);
  if (config.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  gtk_window_set_accept_focus(w->window, config.focus);

  // Each view has its own scripts and message channel, so that a command tells the window that sent it.
  w->content = webkit_user_content_manager_new();
  // The marker runs at document start in the top frame only, so window.__BRENZA_HOST__ exists
  // before any page script. The manager keeps its own reference to the script.
  WebKitUserScript* marker = webkit_user_script_new(kHostMarker, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content, marker);
  webkit_user_script_unref(marker);
  // The detailed signal name ties the handler to this channel alone. on_call_message gets the host
  // as data and finds the calling window from the content manager through find(content).
  const std::string channel = std::string("script-message-with-reply-received::") + kCallChannel;
  g_signal_connect(w->content, channel.c_str(), G_CALLBACK(&Desktop::on_call_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kCallChannel, nullptr)) {
    return Error::message("No se pudo abrir el canal de comandos de la ventana `" + config.label + "`.");
  }
  // Developer tools, automatic popups, swipe navigation, DNS prefetch and the page cache are all
  // off. Console output goes to stdout only when BRENZA_CONSOLE is set, to any value.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-dns-prefetching",
      FALSE, "enable-page-cache", FALSE, "enable-write-console-messages-to-stdout",
      g_getenv("BRENZA_CONSOLE") != nullptr, nullptr);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         w->content, "settings", settings, nullptr));
  g_object_unref(settings);
  // The background is painted only when the configuration gives one; otherwise GTK's and WebKit's
  // defaults stay.
  if (config.background) paint_background(*w->window, *w->view, *config.background);

  // Only our own pages: any navigation elsewhere and every new window is refused.
  g_signal_connect(w->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     // Response decisions are left to WebKit by returning FALSE; only navigations
                     // and new-window actions are judged here.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     auto* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     const bool ours = uri != nullptr && g_str_has_prefix(uri, kOrigin);
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !ours) {
                       webkit_policy_decision_ignore(decision);
                     } else {
                       webkit_policy_decision_use(decision);
                     }
                     return TRUE;
                   }),
                   nullptr);
  // Returning no widget from "create" means no new view is ever made, whatever the page asks.
  g_signal_connect(w->view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);

  // owner is set before the delete-event handler, which reaches request_exit through it.
  w->owner = this;
  // A window that may not be closed ignores the request; closing the main window ends the program normally.
  g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* window = static_cast<Window*>(data);
                     if (!window->config->closable) return TRUE;
                     if (window->label != "main") return FALSE;
                     window->owner->request_exit(0);
                     return TRUE;
                   }),
                   w.get());

  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  if (config.drag_drop) {
    watch_drops(*w);
  } else {
    refuse_drops(*w);
  }

  // The page address is kOrigin followed by the configured url, so every window's page passes the
  // decide-policy check above.
  const std::string uri = std::string(kOrigin) + config.url;
  webkit_web_view_load_uri(w->view, uri.c_str());
  if (config.visible) {
    // A window visible from the start is marked as shown, so show_window never maximises it later.
    w->shown_before = true;
    gtk_widget_show(GTK_WIDGET(w->window));
  } else {
    // A hidden view still loads and runs its page: realising it gives the web process its drawing area.
    gtk_widget_realize(GTK_WIDGET(w->window));
  }
  // The Window joins windows_ only after every step has succeeded.
  windows_.push_back(std::move(w));
  return {};
}

Result<void> Desktop::set_icons() {
  // Without an icon path there is nothing to do, and that counts as success.
  if (context_.icon_path.empty()) return {};
  auto svg = pages::lookup(context_.pages, context_.icon_path);
  if (!svg) return Error::message("No se encontró el icono " + context_.icon_path + ".");
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // The SVG from the page table is rendered at 256×256.
  gdk_pixbuf_loader_set_size(loader, 256, 256);
  // close finishes decoding. When write fails, the short-circuit skips close, so the failure
  // branch closes the loader before releasing it.
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg->data()), svg->size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error);
  // The pixbuf belongs to the loader, so only the loader is released afterwards.
  GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (icon == nullptr) {
    // error can be null when decoding yields no pixbuf without reporting why, hence the fallback
    // text.
    std::string text = error != nullptr ? error->message : "el icono no se pudo leer";
    if (error != nullptr) g_error_free(error);
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return Error::message("No se pudo crear el icono de la ventana: " + text);
  }
  // Only main and splash get the icon, and a label with no window is skipped. Each window gets its
  // own copy, and gtk_window_set_icon keeps its own reference to it.
  for (const char* label : {"main", "splash"}) {
    if (Window* w = find(label)) {
      GdkPixbuf* copy = gdk_pixbuf_copy(icon);
      if (copy == nullptr) {
        g_object_unref(loader);
        return Error::message("No se pudo crear el icono de la ventana.");
      }
      gtk_window_set_icon(w->window, copy);
      g_object_unref(copy);
    }
  }
  g_object_unref(loader);
  return {};
}

// Linear search that returns the first window with this label, or null.
Desktop::Window* Desktop::find(const std::string& label) {
  for (auto& w : windows_) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

// Maps a message's content manager back to the window that sent it, since each window has its own
// manager.
Desktop::Window* Desktop::find(WebKitUserContentManager* content) {
  for (auto& w : windows_) {
    if (w->content == content) return w.get();
  }
  return nullptr;
}

void Desktop::request_exit(int code) {
  // The first call wins: request_exit(0) followed by request_exit(1) still exits with code 0.
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  // Quit once the current call has sent its reply.
  g_idle_add(+[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

bool Desktop::has_window(const std::string& label) { return find(label) != nullptr; }

Result<void> Desktop::show_window(const std::string& label) {
  Window* w = find(label);
  if (w == nullptr) return Error::message("La ventana `" + label + "` no existe.");
  // Maximising happens only on the first show, and only when the configuration asks for it.
  if (!w->shown_before && w->config->maximized) gtk_window_maximize(w->window);
  w->shown_before = true;
  gtk_widget_show(GTK_WIDGET(w->window));
  if (trace_) std::fprintf(stderr, "brenza: ventana %s mostrada\n", label.c_str());
  return {};
}

void Desktop::focus_window(const std::string& label) {
  // An unknown label is ignored. present raises the window, and keyboard focus then goes to its
  // view.
  if (Window* w = find(label)) {
    gtk_window_present(w->window);
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
  }
}

void Desktop::destroy_window(const std::string& label) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if ((*it)->label != label) continue;
    // The window's subscriptions are forgotten first, so no later event is delivered to it. An
    // unknown label does nothing.
    subscriptions_.forget(label);
    gtk_widget_destroy(GTK_WIDGET((*it)->window));
    // This drops the reference taken by ref_sink in create_window, then the content manager's, and
    // only then erases the entry.
    g_object_unref((*it)->window);
    g_object_unref((*it)->content);
    windows_.erase(it);
    return;
  }
}

// Returns false only when there is no such window. A window that does not listen gets nothing
// delivered, but the event is still traced and true is returned.
bool Desktop::emit_event(const std::string& window, const std::string& event, const std::string& payload_json) {
  Window* w = find(window);
  if (w == nullptr) return false;
  if (subscriptions_.listening(window, event)) deliver(*w, event, payload_json);
  if (trace_) {
    std::fprintf(stderr, "brenza: evento %s para %s\n", event.c_str(), window.c_str());
  }
  return true;
}

void Desktop::deliver(Window& window, const std::string& event, const std::string& payload_json) {
  // The a{sv} keys become the argument names of kDeliver, so the page sees name and payload. The
  // payload goes as JSON text for the page to parse.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  // No callback is given, so the delivery's result and any error are not seen here.
  webkit_web_view_call_async_javascript_function(window.view, kDeliver, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

void Desktop::run_page_script(const std::string& label, const std::string& body, std::function<void()> done) {
  Window* w = find(label);
  // With an unknown label neither the script nor done runs.
  if (w == nullptr) return;
  webkit_web_view_call_async_javascript_function(
      w->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        // done was moved to the heap as the callback's data. Taking it back into a unique_ptr
        // frees it once, after it has run, and an empty function is skipped.
        std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value == nullptr) {
          std::fprintf(stderr, "brenza: error del guion: %s\n", error != nullptr ? error->message : "?");
          if (error != nullptr) g_error_free(error);
        } else {
          // jsc_value_to_json gives null for undefined, so that case is printed as "undefined".
          char* json = jsc_value_to_json(value, 0);
          std::fprintf(stderr, "brenza: resultado %s\n", json != nullptr ? json : "undefined");
          g_free(json);
          g_object_unref(value);
        }
        if (*then) (*then)();
      },
      new std::function<void()>(std::move(done)));
}

WebKitWebView* Desktop::view(const std::string& label) {
  Window* w = find(label);
  return w != nullptr ? w->view : nullptr;
}

void show_fatal_message(const std::string& text) {
  // The dialog has no parent, so it works before any window exists. gtk_dialog_run blocks in its
  // own loop until OK is pressed.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kFatalTitle);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace brenza::desktop
