#include "app.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/files.h"

namespace brenza {

App::App(const config::AppContext& context, Shell& shell, GMainContext* main_context)
    : context_(context), shell_(shell), main_context_(main_context ? main_context : g_main_context_default()) {}

void App::post_to_main(std::function<void()> fn) {
  // An idle source is always queued, even when called on the main thread itself.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, main_context_);
  g_source_unref(source);
}

void App::run_on_main(const std::function<void()>& fn) {
  if (g_main_context_is_owner(main_context_)) {
    fn();
    return;
  }
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  post_to_main([&] {
    fn();
    std::lock_guard lock(mutex);
    done = true;
    done_cv.notify_all();
  });
  std::unique_lock lock(mutex);
  done_cv.wait(lock, [&] { return done; });
}

Result<fs::path> App::local_data_folder() const {
  if (context_.data_base) return *context_.data_base;
  auto base = user_data_base();
  if (!base) return base.error();
  return *base / context_.identifier;
}

Result<std::optional<platform::DataFolder>> App::data_folder(bool make) const {
  auto folder = local_data_folder();
  if (!folder) return folder.error();
  return platform::DataFolder::hold(*folder, make);
}

void App::fatal_state_error(const char* type, const char* what) {
  std::fprintf(stderr, "Tarvik Brenza: managed state %s %s\n", type, what);
  std::abort();
}

Result<fs::path> user_data_base() {
  auto base = platform::user_data_home();
  if (!base) return base.error();
  // Links that only the user or root can change (/home -> /data/home, the user's ~/.local -> another disk)
  // are resolved whether or not the folder exists yet; any other link is refused, so that nothing is read
  // or written through it.
  return platform::resolve_system_links(*base);
}

}  // namespace brenza
