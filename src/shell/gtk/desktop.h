// The desktop host: the program's two GTK windows, each holding a WebKitGTK view of the program's own pages
// on the brenza:// scheme. The scheme serves the embedded pages; the pages' commands come as script messages
// on the window's own message channel, so the calling window is always the one whose view sent them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "shell/host.h"

namespace brenza::desktop {

// The origin of the pages: brenza://app/
inline constexpr const char* kOrigin = "brenza://app/";
// The folder picker's buttons.
inline constexpr const char* kPickerAccept = "_Seleccionar";
inline constexpr const char* kPickerCancel = "_Cancelar";
// The script message channel that carries the pages' commands: window.webkit.messageHandlers.brenza.
inline constexpr const char* kCallChannel = "brenza";
// The script world of the host's own in the views, out of the pages' sight: the later answers to calls are
// made in the context that a constant evaluated there is handed back in.
inline constexpr const char* kHostWorld = "brenza-host";

// Where WebKit keeps the pages' site data (local storage) and its caches.
struct DataFolders {
  std::string data;
  std::string cache;
};
// The web view's site data and cache folders, each held to the data folder's rule and made when missing
// (the site data in the data folder; the cache in Datos when portable, else in the user's cache folder);
// nothing when one of them is refused.
std::optional<DataFolders> web_view_folders(const App& app, const config::AppContext& context);

class Desktop final : public Shell {
 public:
  explicit Desktop(const config::AppContext& context);
  ~Desktop() override;

  App& app() { return *app_; }

  // Creates the windows of the configuration (splash shown, main hidden). Returns the error text on failure.
  Result<void> create_windows();
  // Sets the program icon on both windows; a failure is fatal to start-up.
  Result<void> set_icons();
  int exit_code() const { return exit_code_; }
  // Runs `body` as an async function in the window's page and writes its JSON result to the error stream,
  // then calls `done` (used by the smoke tests' hooks).
  void run_page_script(const std::string& label, const std::string& body, std::function<void()> done = {});
  // The web view of a window; null when there is no such window.
  WebKitWebView* view(const std::string& label);
  // From now on, writes the start-up steps (windows shown, events sent) to the error stream.
  void trace_steps() { trace_ = true; }
  // A handler offered each shell command before the program's own (the smoke tests' hooks add theirs); it
  // returns whether it took the call.
  void add_shell_commands(std::function<bool(CommandCall&)> handler) { extra_shell_commands_ = std::move(handler); }

  // Shell
  void request_exit(int code) override;
  bool emit_event(const std::string& window, const std::string& event, const std::string& payload_json) override;
  bool has_window(const std::string& label) override;
  Result<void> show_window(const std::string& label) override;
  void focus_window(const std::string& label) override;
  void destroy_window(const std::string& label) override;

 private:
  struct Window {
    std::string label;
    const config::WindowConfig* config = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // The view's own scripts and message channel: a message tells its window by the manager it came to.
    WebKitUserContentManager* content = nullptr;
    bool shown_before = false;
    Desktop* owner = nullptr;
  };
  // A drag over the main view.
  struct Drag {
    Desktop* owner = nullptr;
    bool inside = false;    // a drag is over the view
    bool entered = false;   // "enter" was reported
    bool dropping = false;  // the drop's data was asked for
    int x = 0, y = 0;
    guint pending_leave = 0;
  };

  // scheme.cpp
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void serve(WebKitURISchemeRequest* request);
  void serve_page(WebKitURISchemeRequest* request, const std::string& path);

  // calls.cpp
  static gboolean on_call_message(WebKitUserContentManager* content, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self);
  void serve_call(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply);
  // A call taken from a page's message and not yet answered: its reply's handle, owned here until it is
  // answered, the calling window, and the message's context only while the message's handler runs (never
  // referenced, and cleared when the handler returns).
  struct PendingCall {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    std::string window;
    ~PendingCall();
  };
  // Answers a call after its message's handler returned, in a context the engine hands over now.
  void answer_later(const std::string& window, WebKitScriptMessageReply* reply, shell::HttpReply text);
  void handle_shell_command(CommandCall&& call);
  void open_folder_picker(CommandCall&& call);

  // windows.cpp
  Result<void> create_window(const config::WindowConfig& config);
  Window* find(const std::string& label);
  Window* find(WebKitUserContentManager* content);
  void deliver(Window& window, const std::string& event, const std::string& payload_json);

  // drop.cpp
  void watch_drops(Window& window);
  void refuse_drops(Window& window);
  void emit_drag(const std::string& payload_json);

  const config::AppContext& context_;
  std::unique_ptr<App> app_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::unique_ptr<Window>> windows_;
  shell::Subscriptions subscriptions_;
  std::unique_ptr<Drag> drag_;
  int exit_code_ = 0;
  bool exiting_ = false;
  // Start-up steps are written to the error stream (only the smoke tests' hooks ask for it).
  bool trace_ = false;
  std::function<bool(CommandCall&)> extra_shell_commands_;
  // The folder the user last chose in a folder chooser: the next one opens there.
  std::string last_chosen_folder_;
};

// Shows the fatal start-up text in a message box with an OK button (a display exists).
void show_fatal_message(const std::string& text);

}  // namespace brenza::desktop
