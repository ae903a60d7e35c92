// The application handle that the host hands to every command: the configuration, the managed states,
// the data folder, the blocking pool, and what the core may ask of the host that runs it.
#pragma once

#include <glib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "config.h"
#include "platform/data_folder.h"
#include "platform/result.h"
#include "pool.h"

namespace brenza {

namespace fs = std::filesystem;

// What the core asks of the host (the desktop windows or the loopback server). Called on the main thread.
class Shell {
 public:
  virtual ~Shell() = default;
  // Ends the event loop; the process then exits with `code`.
  virtual void request_exit(int code) = 0;
  // Delivers an event to the window labelled `window` when it listens for it; false when no such window exists.
  virtual bool emit_event(const std::string& window, const std::string& event, const std::string& payload_json) = 0;

  // Window operations of the start-up handshake.
  virtual bool has_window(const std::string& label) = 0;
  // Shows the window (maximised when its configuration says so); the error is the window system's text.
  virtual Result<void> show_window(const std::string& label) = 0;
  virtual void focus_window(const std::string& label) = 0;
  virtual void destroy_window(const std::string& label) = 0;
};

class App {
 public:
  // `main_context` is the context of the main loop (the UI thread); replies of pool jobs return there.
  App(const config::AppContext& context, Shell& shell, GMainContext* main_context = nullptr);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const config::AppContext& context() const { return context_; }
  Shell& shell() { return shell_; }
  BlockingPool& pool() { return pool_; }

  // Runs `fn` on the main thread (queued; never inline).
  void post_to_main(std::function<void()> fn);
  // Runs `fn` on the main thread and waits for it; called on the main thread itself, runs it at once.
  // Pool jobs use it for window operations; the main thread never waits for the pool.
  void run_on_main(const std::function<void()>& fn);

  // The program's per-user data folder: the portable data folder when the context's base slot is set,
  // otherwise $XDG_DATA_HOME/com.brenza.desktop (~/.local/share when unset or relative). Neither created
  // nor examined here.
  Result<fs::path> local_data_folder() const;
  // The data folder held for one command (`platform::DataFolder::hold`): reached through descriptors, every
  // folder above it changed only by the user or root, itself the user's alone; made when missing with
  // `make`, else a missing one is nothing. Everything a command writes there or trusts from there is reached
  // through the folder it returns, never through the path again.
  Result<std::optional<platform::DataFolder>> data_folder(bool make) const;

  // Managed states: registered once each at start-up, then obtained by type.
  template <class T>
  void manage(std::unique_ptr<T> value) {
    auto [it, added] = states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
    if (!added) fatal_state_error(typeid(T).name(), "registered twice");
  }
  template <class T>
  T& state() const {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) fatal_state_error(typeid(T).name(), "never registered");
    return *static_cast<T*>(it->second.get());
  }

 private:
  [[noreturn]] static void fatal_state_error(const char* type, const char* what);

  const config::AppContext& context_;
  Shell& shell_;
  GMainContext* main_context_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  BlockingPool pool_;  // last: its threads stop before the states they may use are destroyed
};

// The folder the data folder lies in when the program is installed: $XDG_DATA_HOME, or ~/.local/share
// when that is unset or relative, with the links of the system layout (/home -> /data/home) resolved,
// whether or not it exists yet. Any other link on its path is refused.
Result<fs::path> user_data_base();

}  // namespace brenza
